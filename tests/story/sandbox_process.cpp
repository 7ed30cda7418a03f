/*
 * Launches the sandbox as a child process, learns its port from the address line it prints, and
 * ends it by signal. The constructor does the whole start-up: it forks, redirects the child's
 * streams, then reads the pipe until address_ is filled or time runs out. It throws nothing when
 * that fails but leaves address_ empty, so callers check started() first. stop() and the
 * destructor share pid_, where -1 means there is no child left to wait for.
 */
#include "sandbox_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "process.h"

namespace story {

std::string SandboxBinaryPath() {
  return e2e::PathFromEnvironment("ZORV_SANDBOX_BINARY", ZORV_SANDBOX_BINARY);
}

SandboxProcess::SandboxProcess(const std::vector<std::string>& args, const std::string& logPath)
    : logPath_(logPath) {
  int out[2];
  if (pipe(out) != 0) return;
  std::vector<std::string> argv = {SandboxBinaryPath(), "--listen", "127.0.0.1:0"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(log, 2);
    close(out[0]);
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  // The parent drops its own write end so that read() reports end of file when the child exits
  // early, instead of the loop waiting out the deadline.
  close(out[1]);
  // The address line comes first; the rest of stdout (a generated password) follows at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string buffer;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[512];
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    const std::string prefix = "listening on ";
    const size_t at = buffer.find(prefix);
    // The newline must have arrived too: a read may stop inside the address, and half a port
    // number would look complete.
    const size_t end = at == std::string::npos ? std::string::npos : buffer.find('\n', at);
    if (end != std::string::npos) {
      address_ = buffer.substr(at + prefix.size(), end - at - prefix.size());
      break;
    }
  }
  // Give the rest of the banner a moment, then stop reading.
  pollfd p{out[0], POLLIN, 0};
  while (poll(&p, 1, 50) > 0) {
    char chunk[512];
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  banner_ = buffer;
  close(out[0]);
}

SandboxProcess::~SandboxProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string SandboxProcess::log() const {
  std::ifstream in(logPath_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int SandboxProcess::stop(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Forgetting the pid keeps the destructor from signalling a process already waited for.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace story
