#pragma once

// A zorv-manager-sandbox child process on an ephemeral port, with its log in a file.

#include <sys/types.h>

#include <string>
#include <vector>

namespace story {

// The path of the sandbox under test: $ZORV_SANDBOX_BINARY when it is set (the sanitizer run
// points it at its instrumented build), else the sandbox of this build.
std::string SandboxBinaryPath();

class SandboxProcess {
 public:
  // Starts the sandbox with `--listen 127.0.0.1:0` and `args`, and waits for the line that names
  // the address. `logPath` receives its standard error.
  SandboxProcess(const std::vector<std::string>& args, const std::string& logPath);
  ~SandboxProcess();  // stops a sandbox still running (SIGKILL)
  SandboxProcess(const SandboxProcess&) = delete;
  SandboxProcess& operator=(const SandboxProcess&) = delete;

  bool started() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  // Everything written on standard output up to and including the address line.
  const std::string& banner() const { return banner_; }
  // The log so far.
  std::string log() const;

  // Sends `signal` and waits for the process; returns its exit status, or -1 when a signal
  // ended it.
  int stop(int signal);

 private:
  pid_t pid_ = -1;
  std::string logPath_;
  std::string address_;
  std::string banner_;
};

}  // namespace story
