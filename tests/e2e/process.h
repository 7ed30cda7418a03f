#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// How the child's standard input is provided.
enum class Stdin {
  kNull,      // /dev/null
  kFile,      // a temporary file holding ProcessOptions::input
  kPipe,      // a pipe; ProcessOptions::input is written to it, then it is closed
  kTerminal,  // a pseudo-terminal, which is also the child's stdout (stderr stays a pipe)
};

struct ProcessOptions {
  std::vector<std::string> args;           // after the program name
  std::map<std::string, std::string> env;  // set or replaced on top of this process's environment
  std::vector<std::string> unsetEnv;       // removed from the environment
  Stdin stdinKind = Stdin::kNull;
  std::string input;           // for kFile and kPipe
  bool keepStdinOpen = false;  // kPipe: leave the pipe open after `input` (see send, closeInput)
  std::string workingDir;      // empty: this process's
  std::chrono::milliseconds timeout{30000};  // the child is killed after this long
};

struct ProcessResult {
  std::string out;    // stdout (with a terminal: everything written to it, "\r\n" line ends)
  std::string err;    // stderr
  int exitCode = -1;  // -1 when the child was killed by a signal
  int signal = 0;     // the signal that ended it, 0 otherwise
  bool timedOut = false;
  std::chrono::milliseconds elapsed{0};
};

// A child process of the program under test (or of any executable), with its output collected
// as it is written.
class Process {
 public:
  // Starts `program` (the binary under test when empty) with `options`.
  explicit Process(ProcessOptions options, std::string program = "");
  ~Process();  // kills a child still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // With a terminal: waits until the text `text` appears in what the child has written since
  // the last successful expect, up to `timeout`. True when it appeared.
  bool expect(const std::string& text,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Types `line` and a carriage return on the terminal (or writes `line` + "\n" to a pipe).
  void send(const std::string& line);
  // Writes raw bytes to the child's stdin (terminal or pipe).
  void write(const std::string& bytes);
  // Closes the child's stdin pipe (end of input). With a terminal, sends end-of-file (Ctrl-D).
  void closeInput();
  // Whether the terminal currently echoes what is typed (its termios ECHO flag).
  bool terminalEchoes() const;
  // Everything written on stdout / stderr so far.
  std::string outputSoFar();
  std::string errorSoFar();

  // Waits for the child to end (killing it at the timeout) and returns what it did.
  ProcessResult wait();

 private:
  void pump(std::chrono::milliseconds maxWait);

  ProcessOptions options_;
  pid_t pid_ = -1;
  int inFd_ = -1;   // our end of the child's stdin (pipe or terminal master)
  int outFd_ = -1;  // our end of the child's stdout (pipe or terminal master)
  int errFd_ = -1;  // our end of the child's stderr pipe
  bool terminal_ = false;
  std::string out_, err_;
  size_t expectFrom_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::optional<ProcessResult> result_;
};

// Runs `program` (the binary under test when empty) to its end.
ProcessResult Run(const ProcessOptions& options, const std::string& program = "");
// The binary under test with these arguments, stdin from /dev/null, and HOME set to `home`
// when it is not empty.
ProcessResult RunCli(const std::vector<std::string>& args, const std::string& home = "");

// A temporary directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `path()/name`.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `content` to `path()/name` and returns the full path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// The path of the binary under test: $ZORV_CLI_BINARY when it is set (the sanitizer run points it
// at its instrumented build), else the program of this build.
std::string BinaryPath();

// The value of the environment variable `name` when it is set and not empty, else `fallback`.
std::string PathFromEnvironment(const char* name, const std::string& fallback);

}  // namespace e2e
