// Whole runs of a program measured through the peak_rss launcher (bench/peak_rss.c), which
// waits for it with wait4 and reports its exit status, wall time, CPU time and peak resident
// size. The launcher is needed because a child's peak resident size starts from what its parent
// had mapped, and a benchmark that holds large replies would be counted in it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Usage {
  int status = -1;  // the program's exit status; -1 when it could not be run or measured
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user + system
  double peakMiB = 0;
};

// Runs `program` with `args` in `dir`, under the environment `env` ("NAME=value" words),
// through the launcher at `launcher`. The program's standard input and output are /dev/null.
inline Usage spawnAndWait(const std::string& launcher, const std::string& program,
                          const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::string& dir) {
  std::vector<std::string> words = {launcher, dir, program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> envWords = env;
  std::vector<char*> envp;
  for (auto& e : envWords) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  Usage u;
  if (::pipe(out) != 0) return u;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string report;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) report.append(buf, n);
  ::close(out[0]);
  if (!started) return u;
  int launcherStatus = 0;
  ::waitpid(pid, &launcherStatus, 0);
  long peakKiB = 0;
  if (std::sscanf(report.c_str(), "%d %lf %lf %ld", &u.status, &u.wallSeconds, &u.cpuSeconds,
                  &peakKiB) != 4) {
    u.status = -1;
  }
  u.peakMiB = static_cast<double>(peakKiB) / 1024.0;
  return u;
}

}  // namespace bench
