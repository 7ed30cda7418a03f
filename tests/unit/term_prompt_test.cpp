/*
 * Exercises line reading and the code, value and password prompts, first on pipes with a fake
 * terminal, then in forked children on a real pipe and a pseudo-terminal. In the fake setup, input
 * goes into a pipe at once or is held back until echo is off, and the tests compare the answer,
 * error text, printed output and echo events. In the pseudo-terminal tests the child prompts and
 * prints its result while the parent waits for the prompt, then for echo to go off, and only then
 * types or sends a signal. Typing earlier would let the terminal echo the password, and an earlier
 * signal would find no echo to restore.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "term/prompt.h"

namespace term {
namespace {

// A pipe whose read end serves as a prompt's input.
class Pipe {
 public:
  // Both ends are non-blocking, so a read from an empty pipe with an open write end fails with
  // EAGAIN instead of hanging the test. Once the write end is closed, the remaining bytes are read
  // first and then end of file.
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK) != 0) ADD_FAILURE() << std::strerror(errno);
    readFd = fds[0];
    writeFd = fds[1];
  }
  ~Pipe() {
    closeWrite();
    ::close(readFd);
  }
  // The whole text must fit into the pipe in one write, since nobody reads at the same time; a
  // short write fails the assertion.
  void feed(const std::string& text) {
    if (text.empty()) return;
    ASSERT_EQ(::write(writeFd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // May be called repeatedly: the descriptor is set to -1, so the destructor does not close a
  // number that may since belong to another file.
  void closeWrite() {
    if (writeFd >= 0) ::close(writeFd);
    writeFd = -1;
  }

  int readFd = -1;
  int writeFd = -1;
};

// Stands in for a terminal. Until echo is switched off the input pipe stays empty, so a read that
// does not wait for disableEcho() finds nothing (the pipe does not block) and fails.
class FakeTerminal : public Terminal {
 public:
  FakeTerminal(Pipe& pipe, std::string typed, bool terminal = true)
      : pipe_(pipe), typed_(std::move(typed)), terminal_(terminal) {}

  bool isTerminal() override { return terminal_; }
  // The event is recorded before the terminal check, so a failed attempt also leaves "echo off" in
  // the list. On failure the pipe is neither fed nor closed here.
  util::Error disableEcho() override {
    events.push_back("echo off");
    if (!terminal_) return util::Error::FromErrno(ENOTTY, "inappropriate ioctl for device");
    pipe_.feed(typed_);
    pipe_.closeWrite();
    return {};
  }
  void restoreEcho() override { events.push_back("echo on"); }

  std::vector<std::string> events;

 private:
  Pipe& pipe_;
  std::string typed_;
  bool terminal_;
};

// A console writing to a string and reading a pipe that holds `lines`. When `typed` is given the
// pipe stays open, and the fake terminal adds `typed` and closes it once echo is off.
struct PipedConsole {
  // An empty `typed` closes the pipe right after `lines`, so reads past them give end of file. The
  // later feed and close in disableEcho() then do nothing.
  explicit PipedConsole(const std::string& lines, const std::string& typed = "",
                        bool isTerminal = true)
      : terminal(pipe, typed, isTerminal) {
    pipe.feed(lines);
    if (typed.empty()) pipe.closeWrite();
  }

  // Declaration order matters, as members are initialised in this order: the reader copies the
  // pipe's descriptor, and the console is built from the reader, the stream and the terminal.
  Pipe pipe;
  LineReader reader{pipe.readFd};
  std::ostringstream out;
  FakeTerminal terminal;
  Console console{reader, out, terminal};
};

TEST(LineReaderTest, GivesOneLineAtATimeAndEOFAtTheEnd) {
  const std::string longLine(10000, 'x');  // longer than the reader's buffer
  PipedConsole piped("a\nb\r\n\n" + longLine + "\nlast");
  LineReader& reader = piped.reader;

  std::string line;
  // Only the line feed is removed: "b\r\n" comes back as "b\r", and trimming is left to the
  // prompts. An error object that tests false means success.
  for (const std::string& want : std::vector<std::string>{"a", "b\r", "", longLine}) {
    EXPECT_FALSE(reader.readLine(line));
    EXPECT_EQ(line, want);
  }
  // An unterminated last line yields both its text and EOF, so a caller that looks only at the
  // error would miss "last". The next call gives EOF and clears the string.
  util::Error err = reader.readLine(line);
  EXPECT_TRUE(isEOF(err));
  EXPECT_EQ(err.text(), "EOF");
  EXPECT_EQ(line, "last");
  EXPECT_TRUE(isEOF(reader.readLine(line)));
  EXPECT_EQ(line, "");
}

// A terminal hands over one line per read, so each read may end exactly where a line ends.
TEST(LineReaderTest, TakesLinesThatArriveOneReadAtATime) {
  Pipe pipe;
  LineReader reader(pipe.readFd);
  std::string line;
  for (const std::string want : {"old-1", "new-12", "x"}) {
    // The write end stays open, so a reader that asked for more after a complete line would get
    // EAGAIN. Going from "new-12" to "x" also shows that no old characters remain in the string.
    pipe.feed(want + "\n");
    EXPECT_FALSE(reader.readLine(line));
    EXPECT_EQ(line, want);
  }
}

TEST(LineReaderTest, ReportsReadErrorsWithTheInputName) {
  std::string line;
  // Descriptor -1 makes read() fail with EBADF. No name is passed, so the message shows the
  // default, /dev/stdin.
  LineReader closed(-1);
  util::Error err = closed.readLine(line);
  EXPECT_EQ(err.text(), "read /dev/stdin: bad file descriptor");
  EXPECT_EQ(err.sysErrno(), EBADF);
  EXPECT_FALSE(isEOF(err));

  // A directory can be opened for reading, but read() on it fails with EISDIR, which gives a read
  // error on a valid descriptor.
  int dir = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  LineReader directory(dir, "/");
  EXPECT_EQ(directory.readLine(line).text(), "read /: is a directory");
  ::close(dir);
}

// An empty `wantError` means success is expected, so {"\n", "", ""} asks for an empty answer, not
// for a failure.
struct PromptCase {
  std::string input;
  std::string want;       // the answer, when there is no error
  std::string wantError;  // the error text, when there is one
};

using PromptFn = util::Result<std::string> (*)(std::string_view, Console&);

// Checks `got` against an expected answer, or against an expected error when `wantError` is set.
void expectOutcome(const util::Result<std::string>& got, const std::string& want,
                   const std::string& wantError, const std::string& input) {
  // The ASSERT lines leave this function before `*got` or `error()` is used on the wrong kind of
  // result; the calling test carries on with its next case.
  if (wantError.empty()) {
    ASSERT_TRUE(got.ok()) << testing::PrintToString(input) << " → " << got.error().text();
    EXPECT_EQ(*got, want) << testing::PrintToString(input);
  } else {
    ASSERT_FALSE(got.ok()) << testing::PrintToString(input) << " → " << *got;
    EXPECT_EQ(got.error().text(), wantError) << testing::PrintToString(input);
  }
}

// Each case gets its own console, so unread input such as "second\n" cannot reach the next one.
// The prompt must be the entire output, also when the answer is rejected.
void checkPrompt(PromptFn prompt, const PromptCase& c) {
  PipedConsole piped(c.input);
  util::Result<std::string> got = prompt("Code: ", piped.console);
  EXPECT_EQ(piped.out.str(), "Code: ") << testing::PrintToString(c.input);
  expectOutcome(got, c.want, c.wantError, c.input);
  EXPECT_TRUE(piped.terminal.events.empty()) << "line prompts leave echo alone";
}

// Answers that promptCode and promptValue treat alike.
const PromptCase kCommonCases[] = {
    {"123456\n", "123456", ""},
    {"  12 34 \r\n", "12 34", ""},
    {"\u3000code\u00A0\n", "code", ""},
    {"AbC\n", "AbC", ""},
    {"quitx\n", "quitx", ""},
    {"q uit\n", "q uit", ""},
    {"quit\n", "", "login cancelled by user"},
    {"QUIT\n", "", "login cancelled by user"},
    {" Quit \t\n", "", "login cancelled by user"},
    {"quit", "", "error reading input: EOF"},
    {"123", "", "error reading input: EOF"},
    {"", "", "error reading input: EOF"},
    {"first\nsecond\n", "first", ""},
};

TEST(PromptCodeTest, TrimsAndChecksTheAnswer) {
  // The table fixes the order of the checks: "quit" without a line feed is an EOF error, not a
  // cancellation, so completeness is tested before the quit word. " Quit \t\n" is trimmed to
  // "Quit" and matched without regard to case, while "q uit" stays an ordinary answer.
  for (const auto& c : kCommonCases) checkPrompt(promptCode, c);
  checkPrompt(promptCode, {"\n", "", "verification code cannot be empty"});
  checkPrompt(promptCode, {" \t \r\n", "", "verification code cannot be empty"});
}

TEST(PromptValueTest, TrimsAndChecksTheAnswer) {
  for (const auto& c : kCommonCases) checkPrompt(promptValue, c);
  // The message for an empty answer differs between the two prompts, which keeps these cases out
  // of the shared table. U+2003 counts as white space, so a line holding just that is empty.
  checkPrompt(promptValue, {"\n", "", "value cannot be empty"});
  checkPrompt(promptValue, {"\u2003\n", "", "value cannot be empty"});
}

TEST(ReadTrimmedLineTest, TrimsWithoutAQuitWord) {
  // Neither the quit word nor emptiness is checked at this level: "\n" succeeds with "". A missing
  // line feed is still an error.
  const PromptCase cases[] = {
      {"quit\n", "quit", ""},
      {" QUIT \n", "QUIT", ""},
      {" 123 456\t\r\n", "123 456", ""},
      {"\n", "", ""},
      {"abc", "", "error reading input: EOF"},
  };
  for (const auto& c : cases) {
    PipedConsole piped(c.input);
    expectOutcome(readTrimmedLine(piped.console), c.want, c.wantError, c.input);
    EXPECT_EQ(piped.out.str(), "");
  }
}

// One read may take all three lines from the pipe, so the rest must stay in the shared reader for
// the following prompts. The fourth prompt finds no input, yet its text is in the output because
// it is printed before reading.
TEST(PromptTest, PromptsShareOneReaderSoPipedLinesAreNotLost) {
  PipedConsole piped("2x\nuser@example.com\n654321\n");
  util::Result<std::string> choice = readAnswer(piped.console);
  util::Result<std::string> email = promptValue("Email: ", piped.console);
  util::Result<std::string> code = promptCode("Code: ", piped.console);
  util::Result<std::string> after = promptCode("Again: ", piped.console);
  ASSERT_TRUE(choice.ok() && email.ok() && code.ok());
  EXPECT_EQ(*choice, "2x");
  EXPECT_EQ(*email, "user@example.com");
  EXPECT_EQ(*code, "654321");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().text(), "error reading input: EOF");
  EXPECT_EQ(piped.out.str(), "Email: Code: Again: ");
}

TEST(ReadPasswordTest, ReadsOneLineWithEchoOff) {
  struct Case {
    std::string typed;
    std::string want;
    std::string wantError;
  };
  const Case cases[] = {
      {"s3cret\n", "s3cret", ""},
      {"  spaced out  \n", "  spaced out  ", ""},
      {"\n", "", ""},
      {"p\u00E4ss\u4E2D\n", "p\u00E4ss\u4E2D", ""},
      {"pa\bX\r\n", "pX", ""},
      {"\b\bab\n", "ab", ""},
      {"p\u00E4\bX\n", "pX", ""},
      {"\u4E2D\u6587\b\n", "\u4E2D", ""},
      {"one\ntwo\n", "one", ""},
      {"no line feed", "no line feed", ""},
      {"", "", "EOF"},
  };
  for (const auto& c : cases) {
    PipedConsole piped("", c.typed);
    util::Result<std::string> got = readPassword("Password: ", piped.console);
    // The line feed is written by readPassword itself, since the user's own Enter is not echoed.
    // It is expected on errors too.
    EXPECT_EQ(piped.out.str(), "Password: \n") << testing::PrintToString(c.typed);
    EXPECT_EQ(piped.terminal.events, (std::vector<std::string>{"echo off", "echo on"}));
    expectOutcome(got, c.want, c.wantError, c.typed);
  }
}

// With echo still on, nothing may be read and there is nothing to restore, hence the single event.
// The following readAnswer proves that "piped" was not consumed.
TEST(ReadPasswordTest, FailsWithoutATerminalAndLeavesTheInputUnread) {
  PipedConsole piped("piped\n", "", /*isTerminal=*/false);
  util::Result<std::string> got = readPassword("Password: ", piped.console);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "inappropriate ioctl for device");
  EXPECT_EQ(piped.out.str(), "Password: \n");
  EXPECT_EQ(piped.terminal.events, std::vector<std::string>{"echo off"});

  util::Result<std::string> next = readAnswer(piped.console);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, "piped");
}

// The reader gets a bad descriptor while the fake terminal works, so the failure comes after echo
// is off and must still lead to "echo on".
TEST(ReadPasswordTest, RestoresEchoWhenTheReadFails) {
  Pipe pipe;
  LineReader reader(-1);
  std::ostringstream out;
  FakeTerminal terminal(pipe, "");
  Console console{reader, out, terminal};

  util::Result<std::string> got = readPassword("Password: ", console);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "read /dev/stdin: bad file descriptor");
  EXPECT_EQ(out.str(), "Password: \n");
  EXPECT_EQ(terminal.events, (std::vector<std::string>{"echo off", "echo on"}));
}

TEST(StdConsoleTest, ReadPasswordOnStandardInputThatIsNoTerminal) {
  // Run in a child whose standard input is an empty pipe, so the real terminal code is used.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int outFds[2];
  ASSERT_EQ(::pipe(outFds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(fds[0], STDIN_FILENO);
    ::dup2(outFds[1], STDOUT_FILENO);
    ::close(fds[1]);
    // Without a console argument the prompt uses the process's standard streams, which here are
    // the two pipes.
    util::Result<std::string> got = readPassword("Password: ");
    // The flush is required because _exit() does not flush std::cout. Exit status 3 would tell the
    // parent that the pipe was taken for a terminal.
    std::cout << (got.ok() ? "ok" : got.error().text()) << std::flush;
    ::_exit(stdConsole().terminal.isTerminal() ? 3 : 0);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  ::close(outFds[1]);
  std::string output;
  char buf[256];
  // End of file arrives only when every copy of the write end is closed, which is why the parent
  // closed its own. Reading before waitpid() keeps the child from blocking on a full pipe.
  for (ssize_t n; (n = ::read(outFds[0], buf, sizeof buf)) > 0;) output.append(buf, n);
  ::close(outFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(output, "Password: \ninappropriate ioctl for device");
}

// The real terminal, through a pseudo-terminal: the child reads a password on its standard
// input; the parent plays the user.
class PtyPasswordTest : public testing::Test {
 protected:
  // forkpty() returns in both processes. The child goes into runChild(), which does not return, so
  // it cannot run the remaining tests a second time.
  void SetUp() override {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    ASSERT_GE(pid_, 0) << std::strerror(errno);
    if (pid_ == 0) runChild();
  }
  // Cleans up when a failed assertion leaves the child running. A child already reaped is skipped,
  // because its process number may have been reused.
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Set by a test before SetUp runs the child.
  static inline bool ignoreSigint = false;

  [[noreturn]] static void runChild() {
    if (ignoreSigint) ::signal(SIGINT, SIG_IGN);
    util::Result<std::string> got = readPassword("Password: ");
    // Passing no new action makes sigaction() a pure query, showing which SIGINT handling is in
    // force after the prompt.
    struct sigaction after {};
    ::sigaction(SIGINT, nullptr, &after);
    std::cout << "got [" << (got.ok() ? *got : got.error().text()) << "]"
              << (after.sa_handler == SIG_IGN ? " ignored" : "") << "\n"
              << std::flush;
    ::_exit(0);
  }

  // Reads the child's terminal output until it contains `want` (or the child's side closes).
  std::string readUntil(const std::string& want) {
    // The result may run past `want`, and those bytes are gone for later calls. On Linux, read()
    // on the master fails once the child's side is closed, which ends the loop.
    std::string text;
    char buf[256];
    while (text.find(want) == std::string::npos) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, n);
    }
    return text;
  }

  // Waits (a few seconds at most) until the child has switched echo off.
  bool echoTurnsOff() {
    // 500 tries of 10 ms make about 5 seconds. Polling is needed because seeing the prompt does
    // not prove that echo is already off.
    for (int i = 0; i < 500; ++i) {
      if (!echoOn()) return true;
      ::usleep(10000);
    }
    return false;
  }

  // Both ends of a pseudo-terminal share one set of attributes, so the master shows what the child
  // set, even after the child has ended.
  bool echoOn() {
    struct termios state;
    EXPECT_EQ(::tcgetattr(master_, &state), 0);
    return (state.c_lflag & ECHO) != 0;
  }

  // Gives the raw status for the WIF macros and marks the child as reaped for TearDown().
  int wait() {
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    reaped_ = true;
    return status;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

TEST_F(PtyPasswordTest, ReadsWithoutEchoAndRestoresEcho) {
  EXPECT_EQ(readUntil("Password: "), "Password: ");
  ASSERT_TRUE(echoTurnsOff());
  ASSERT_EQ(::write(master_, "hunter2\n", 8), 8);
  std::string rest = readUntil("]");
  // The child prints the password itself inside the brackets, so the search is for the echoed
  // form, where the terminal turns the line feed into "\r\n".
  EXPECT_EQ(rest.find("hunter2\r\n"), std::string::npos) << "the password was echoed: " << rest;
  EXPECT_NE(rest.find("got [hunter2]"), std::string::npos) << rest;
  EXPECT_TRUE(WIFEXITED(wait()));
  EXPECT_TRUE(echoOn());
}

TEST_F(PtyPasswordTest, TerminationDuringThePromptRestoresEchoThenTerminates) {
  EXPECT_EQ(readUntil("Password: "), "Password: ");
  ASSERT_TRUE(echoTurnsOff());
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  int status = wait();
  // The child must die from the signal itself; restoring echo and then exiting normally would fail
  // here.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(echoOn());
}

TEST_F(PtyPasswordTest, InterruptKeyRestoresEcho) {
  EXPECT_EQ(readUntil("Password: "), "Password: ");
  ASSERT_TRUE(echoTurnsOff());
  // The terminal turns byte 3 into SIGINT only while its signal keys are enabled, so this also
  // requires that switching echo off leaves them on.
  ASSERT_EQ(::write(master_, "\x03", 1), 1);  // Ctrl-C: SIGINT from the terminal
  int status = wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(echoOn());
}

class PtyIgnoredSigintTest : public PtyPasswordTest {
 protected:
  void SetUp() override {
    // The flag must be set before the fork, as the child works on its own copy. Resetting it
    // afterwards keeps later tests in this process on the default handling.
    ignoreSigint = true;
    PtyPasswordTest::SetUp();
    ignoreSigint = false;
  }
};

TEST_F(PtyIgnoredSigintTest, AnIgnoredInterruptStaysIgnored) {
  EXPECT_EQ(readUntil("Password: "), "Password: ");
  ASSERT_TRUE(echoTurnsOff());
  // The signal arrives during the prompt, when a handler installed despite SIG_IGN would end the
  // child. It must instead go on to read "pw".
  ASSERT_EQ(::kill(pid_, SIGINT), 0);
  ASSERT_EQ(::write(master_, "pw\n", 3), 3);
  std::string rest = readUntil("]");
  EXPECT_NE(rest.find("got [pw] ignored"), std::string::npos) << rest;
  EXPECT_TRUE(WIFEXITED(wait()));
  EXPECT_TRUE(echoOn());
}

}  // namespace
}  // namespace term
