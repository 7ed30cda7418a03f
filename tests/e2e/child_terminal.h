#pragma once

// The pseudo-terminal of a program under test, seen from the test: its settings are those of the
// program's own end, which the runner's end does not share.

#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// The processes whose parent is this test: the program under test, started on a terminal.
inline std::vector<pid_t> children() {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold blanks, so read after its closing parenthesis.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid())
      out.push_back(pid);
  }
  ::closedir(proc);
  return out;
}

// The terminal of the program under test, opened once more from this test so that its settings
// can still be read after the program has ended (the runner lets go of its own end then).
class ChildTerminal {
 public:
  // Call while the program runs, alone, on its terminal.
  ChildTerminal() {
    const std::vector<pid_t> pids = children();
    if (pids.size() != 1) return;
    pid_ = pids[0];
    fd_ = ::open(("/proc/" + std::to_string(pid_) + "/fd/0").c_str(), O_RDWR | O_NOCTTY);
  }
  ~ChildTerminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  ChildTerminal(const ChildTerminal&) = delete;
  ChildTerminal& operator=(const ChildTerminal&) = delete;

  bool opened() const { return fd_ >= 0; }
  pid_t pid() const { return pid_; }

  bool echoes() const {
    termios t{};
    return tcgetattr(fd_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }

  // Waits until echo is off; false when that never happens. The prompt is written just before
  // echo goes off, so seeing the prompt is not enough.
  bool waitForEchoOff() const {
    using namespace std::chrono_literals;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
      if (!echoes()) return true;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

}  // namespace e2e
