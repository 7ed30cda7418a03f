/*
 * Starts a child program with a chosen stdin, collects what it writes and reports how it ended.
 * The constructor forks and sets up the descriptors; after that the parent gathers output only
 * inside pump, which expect, wait and the two SoFar methods call to fill out_ and err_. There is
 * no reader thread, so output stays in the pipe or terminal until one of them runs. wait reaps the
 * child and stores result_, which later wait calls return and the destructor checks before
 * killing.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes `bytes` unless the reader stops reading: gives up when it has closed its end (what it
// did not read is lost, as it would be for a real user) or after `patience` without progress.
void writeAll(int fd, const std::string& bytes,
              std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  size_t done = 0;
  auto lastProgress = Clock::now();
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Patience limits a stall, not the whole write: each successful write restarts the clock.
      // The 100 ms poll below lets this be checked again while the descriptor stays full.
      if (errno != EAGAIN || Clock::now() - lastProgress > patience) return;
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    done += static_cast<size_t>(n);
    lastProgress = Clock::now();
  }
}

// The child's environment: ours, with `set` applied and `unset` removed. The program's pause
// after connecting is left out unless a test sets ZORV_TEST_CONNECT_PAUSE_MS itself or unsets it.
std::vector<std::string> childEnvironment(const ProcessOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // Splitting at the first '=' keeps later ones in the value: "A=b=c" gives A the value "b=c".
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // The order matters: this default comes first, then removals, then settings, so a name in both
  // unsetEnv and env ends up set.
  env["ZORV_TEST_CONNECT_PAUSE_MS"] = "0";
  for (const std::string& name : options.unsetEnv) env.erase(name);
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// Replaces the current (child) process image; never returns.
[[noreturn]] void execChild(const std::string& program, const ProcessOptions& options,
                            const std::vector<std::string>& env) {
  // Setup failures reach the test as exit codes: 126 for the directory, 127 below for the exec.
  // _exit skips the exit handlers and stdio buffers copied from the parent.
  if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // execve does not search PATH, and a relative program path is resolved after the chdir above.
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

}  // namespace

std::string PathFromEnvironment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

std::string BinaryPath() { return PathFromEnvironment("ZORV_CLI_BINARY", ZORV_BINARY); }

Process::Process(ProcessOptions options, std::string program) : options_(std::move(options)) {
  // A child that exits without reading its input must not take the test down with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (program.empty()) program = BinaryPath();
  const std::vector<std::string> env = childEnvironment(options_);
  terminal_ = options_.stdinKind == Stdin::kTerminal;

  int errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the new program. Otherwise the child would
  // hold the write end of its own stdin and never see end of input. The dup2 copies do not inherit
  // the flag.
  if (pipe2(errPipe, O_CLOEXEC) != 0) fail("pipe");
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  int inFile = -1;
  if (!terminal_ && pipe2(outPipe, O_CLOEXEC) != 0) fail("pipe");
  if (options_.stdinKind == Stdin::kPipe && pipe2(inPipe, O_CLOEXEC) != 0) fail("pipe");
  if (options_.stdinKind == Stdin::kFile) {
    char path[] = "/tmp/e2e-stdin-XXXXXX";
    inFile = mkstemp(path);
    if (inFile < 0) fail("mkstemp");
    // The open descriptor keeps the file alive, so nothing is left in /tmp afterwards.
    unlink(path);
    writeAll(inFile, options_.input);
    // The child shares this file offset; without the rewind it would start reading at the end.
    lseek(inFile, 0, SEEK_SET);
  }

  start_ = Clock::now();
  if (terminal_) {
    int master = -1;
    pid_ = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid_ < 0) fail("forkpty");
    if (pid_ == 0) {
      // forkpty has attached all three standard streams to the terminal; this moves stderr back to
      // its own pipe.
      dup2(errPipe[1], STDERR_FILENO);
      execChild(program, options_, env);
    }
    inFd_ = outFd_ = master;
  } else {
    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
      int in = -1;
      if (options_.stdinKind == Stdin::kPipe)
        in = inPipe[0];
      else if (options_.stdinKind == Stdin::kFile)
        in = inFile;
      else
        in = open("/dev/null", O_RDONLY);
      dup2(in, STDIN_FILENO);
      dup2(outPipe[1], STDOUT_FILENO);
      dup2(errPipe[1], STDERR_FILENO);
      execChild(program, options_, env);
    }
    // While the parent holds a write end, reading the pipe can never report end of stream. The
    // same goes for errPipe below.
    close(outPipe[1]);
    outFd_ = outPipe[0];
    if (options_.stdinKind == Stdin::kPipe) {
      close(inPipe[0]);
      inFd_ = inPipe[1];
    }
    if (inFile >= 0) close(inFile);
  }
  close(errPipe[1]);
  errFd_ = errPipe[0];
  // pump reads until EAGAIN, so a blocking descriptor would hang it. A terminal's inFd_ is the
  // same descriptor as outFd_ and is covered here.
  setNonBlocking(outFd_);
  setNonBlocking(errFd_);
  if (inFd_ >= 0 && !terminal_) setNonBlocking(inFd_);

  if (options_.stdinKind == Stdin::kPipe) {
    writeAll(inFd_, options_.input, options_.timeout);
    if (!options_.keepStdinOpen) {
      close(inFd_);
      inFd_ = -1;
    }
  }
}

Process::~Process() {
  // Once result_ is set the child has been reaped, and its pid may belong to another process.
  if (!result_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {outFd_, errFd_}) {
    if (fd >= 0) close(fd);
  }
  if (inFd_ >= 0 && inFd_ != outFd_) close(inFd_);
}

// Reads whatever the child has written, waiting at most `maxWait` for something to arrive.
void Process::pump(std::chrono::milliseconds maxWait) {
  pollfd fds[2];
  int n = 0;
  if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
  if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
  // With both streams closed, sleeping keeps the loop in wait from spinning until the child exits.
  if (n == 0) {
    std::this_thread::sleep_for(maxWait);
    return;
  }
  if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(maxWait.count())) <= 0) return;
  for (int i = 0; i < n; ++i) {
    // poll also reports hang-ups that were not asked for, so any event leads to a read that can
    // discover the end of stream.
    if (fds[i].revents == 0) continue;
    const bool isOut = fds[i].fd == outFd_;
    std::string& sink = isOut ? out_ : err_;
    char buf[65536];
    while (true) {
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
      // End of stream (or EIO from a terminal whose child has gone).
      if (isOut) {
        // The terminal uses one descriptor for both directions; forgetting it here makes later
        // writes do nothing and avoids a second close.
        if (inFd_ == outFd_) inFd_ = -1;
        close(outFd_);
        outFd_ = -1;
      } else {
        close(errFd_);
        errFd_ = -1;
      }
      break;
    }
  }
}

bool Process::expect(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // Searching before checking the deadline counts text from the last pump. A match moves the
    // start past itself: with "name: ok", finding "name:" sets expectFrom_ to 5, while a failed
    // call leaves it unchanged.
    const size_t at = out_.find(text, expectFrom_);
    if (at != std::string::npos) {
      expectFrom_ = at + text.size();
      return true;
    }
    const auto now = Clock::now();
    if (now >= deadline || (outFd_ < 0 && errFd_ < 0)) return false;
    pump(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                  std::chrono::milliseconds(50)));
  }
}

void Process::send(const std::string& line) { write(line + (terminal_ ? "\r" : "\n")); }

void Process::write(const std::string& bytes) {
  if (inFd_ >= 0) writeAll(inFd_, bytes);
}

void Process::closeInput() {
  if (inFd_ < 0) return;
  if (terminal_) {
    // The descriptor stays open because the child's output is still read from it.
    writeAll(inFd_, "\x04");
  } else {
    close(inFd_);
    inFd_ = -1;
  }
}

bool Process::terminalEchoes() const {
  if (!terminal_ || outFd_ < 0) return false;
  termios t{};
  if (tcgetattr(outFd_, &t) != 0) return false;
  return (t.c_lflag & ECHO) != 0;
}

std::string Process::outputSoFar() {
  pump(std::chrono::milliseconds(0));
  return out_;
}

std::string Process::errorSoFar() {
  pump(std::chrono::milliseconds(0));
  return err_;
}

ProcessResult Process::wait() {
  if (result_) return *result_;
  // The limit runs from the child's start, not from this call: after 12 s spent in expect, the
  // default 30 s leaves 18 s.
  const auto deadline = start_ + options_.timeout;
  ProcessResult r;
  int status = 0;
  bool reaped = false;
  while (true) {
    if (!reaped) {
      // WNOHANG lets the loop keep draining output; a child blocked on a full pipe would otherwise
      // never exit.
      const pid_t w = waitpid(pid_, &status, WNOHANG);
      reaped = w == pid_;
    }
    // A terminal reports end of output only once the child is gone; pipes may outlive it (a
    // grandchild holding them), so stop reading once the child is reaped and the pipes are dry.
    if (reaped) {
      pump(std::chrono::milliseconds(20));
      pump(std::chrono::milliseconds(0));
      break;
    }
    if (Clock::now() >= deadline) {
      r.timedOut = true;
      kill(pid_, SIGKILL);
      // This wait may block because SIGKILL cannot be caught. It also fills in status, which is
      // decoded below.
      waitpid(pid_, &status, 0);
      reaped = true;
      pump(std::chrono::milliseconds(0));
      break;
    }
    pump(std::chrono::milliseconds(20));
  }
  r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = out_;
  r.err = err_;
  result_ = r;
  return r;
}

ProcessResult Run(const ProcessOptions& options, const std::string& program) {
  Process p(options, program);
  return p.wait();
}

ProcessResult RunCli(const std::vector<std::string>& args, const std::string& home) {
  ProcessOptions options;
  options.args = args;
  if (!home.empty()) {
    options.env["HOME"] = home;
    // XDG_CONFIG_HOME takes precedence over the default under HOME, so an inherited value could
    // lead the program outside `home`.
    options.unsetEnv.push_back("XDG_CONFIG_HOME");
  }
  return Run(options);
}

TempDir::TempDir() {
  char templ[] = "/tmp/zorv-e2e-XXXXXX";
  // mkdtemp replaces the X characters in place, so templ then holds the real name.
  if (mkdtemp(templ) == nullptr) fail("mkdtemp");
  path_ = templ;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing, which would end the program from a
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  const std::string full = file(name);
  const int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("open " + full);
  writeAll(fd, content);
  close(fd);
  return full;
}

}  // namespace e2e
