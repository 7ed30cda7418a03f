/*
 * Prints a question, takes one line through the console's reader and turns the raw line into an
 * answer or an error. Visible answers are trimmed, checked for cancellation and then for
 * emptiness, each step built on the one before. Hidden input instead switches echo off around the
 * read and edits the raw bytes itself. The saved terminal state and signal dispositions are global
 * because a signal handler can reach nothing else, so only one echo-off period can be active at a
 * time.
 */
#include "term/prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "utils/text.h"

namespace term {
namespace {

constexpr std::string_view kEOF = "EOF";

// Terminal state for the signal handlers: what to put back, and the dispositions replaced.
struct termios savedState;
constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Entry i here and in handlerInstalled belongs to entry i of kRestoringSignals.
struct sigaction previousActions[std::size(kRestoringSignals)];
bool handlerInstalled[std::size(kRestoringSignals)];

extern "C" void restoreTerminalAndRaise(int sig) {
  tcsetattr(STDIN_FILENO, TCSANOW, &savedState);
  // The default disposition must be back before the raise, or the signal would enter this handler
  // again instead of ending the process.
  signal(sig, SIG_DFL);
  raise(sig);  // blocked until the handler returns, then takes the default action
}

// The terminal on standard input.
class StdinTerminal final : public Terminal {
 public:
  bool isTerminal() override { return term::isTerminal(STDIN_FILENO); }

  util::Error disableEcho() override {
    struct termios state;
    if (tcgetattr(STDIN_FILENO, &state) != 0) {
      int err = errno;
      return util::Error::FromErrno(err, util::ErrnoText(err));
    }
    savedState = state;
    // The state is saved before the handlers exist, and the handlers exist before echo goes off.
    // In another order a signal could restore an unset state or leave the terminal silent.
    installHandlers();
    state.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Line mode lets the terminal deliver whole lines, ISIG keeps the interrupt keys working, and
    // ICRNL turns the Enter key's carriage return into the line feed readLine waits for.
    state.c_lflag |= ICANON | ISIG;
    state.c_iflag |= ICRNL;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &state) != 0) {
      int err = errno;
      removeHandlers();
      return util::Error::FromErrno(err, util::ErrnoText(err));
    }
    return {};
  }

  void restoreEcho() override {
    // The terminal is restored while the handlers are still in place, so a signal arriving in
    // between finds it covered.
    tcsetattr(STDIN_FILENO, TCSANOW, &savedState);
    removeHandlers();
  }

 private:
  // A signal the process ignores stays ignored.
  static void installHandlers() {
    struct sigaction action {};
    action.sa_handler = restoreTerminalAndRaise;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kRestoringSignals); ++i) {
      handlerInstalled[i] = false;
      // With no new action given, this only queries the current disposition, which is needed both
      // for the ignore check and for putting it back later.
      if (sigaction(kRestoringSignals[i], nullptr, &previousActions[i]) != 0) continue;
      if (previousActions[i].sa_handler == SIG_IGN) continue;
      handlerInstalled[i] = sigaction(kRestoringSignals[i], &action, nullptr) == 0;
    }
  }

  static void removeHandlers() {
    for (size_t i = 0; i < std::size(kRestoringSignals); ++i) {
      if (handlerInstalled[i]) sigaction(kRestoringSignals[i], &previousActions[i], nullptr);
      handlerInstalled[i] = false;
    }
  }
};

// Puts the terminal back however the read ends.
class EchoOff {
 public:
  explicit EchoOff(Terminal& terminal) : terminal_(terminal) {}
  ~EchoOff() {
    if (active_) terminal_.restoreEcho();
  }
  util::Error start() {
    util::Error err = terminal_.disableEcho();
    // Stays false when switching echo off failed, so the destructor does not apply a state that
    // was never saved.
    active_ = !err;
    return err;
  }

 private:
  Terminal& terminal_;
  bool active_ = false;
};

util::Result<std::string> readHiddenLine(Console& console) {
  std::string raw;
  {
    // The inner block limits the echo-off period to the read; the early returns also pass through
    // the destructor.
    EchoOff echoOff(console.terminal);
    if (util::Error err = echoOff.start()) return err;
    // End of input after some text counts as a finished line, while end of input with nothing
    // typed is returned as the error.
    if (util::Error err = console.in.readLine(raw); err && !(isEOF(err) && !raw.empty())) {
      return err;
    }
  }
  std::string line;
  for (char c : raw) {
    if (c == '\b') {
      // Removes the whole last character, not just its last byte.
      while (!line.empty()) {
        const auto last = static_cast<unsigned char>(line.back());
        line.pop_back();
        // Continuation bytes have the form 10xxxxxx. For C3 A9 the loop removes A9, goes on,
        // removes C3 and stops.
        if ((last & 0xC0) != 0x80) break;
      }
    } else if (c != '\r') {
      line += c;
    }
  }
  return line;
}

void printPrompt(std::string_view prompt, std::ostream& out) {
  out << prompt;
  out.flush();
}

util::Result<std::string> promptNonEmpty(std::string_view prompt, const char* emptyMessage,
                                         Console& console) {
  printPrompt(prompt, console.out);
  util::Result<std::string> answer = readAnswer(console);
  // A read error or cancellation passes through unchanged. A line of white space was already
  // trimmed to nothing, so it counts as empty.
  if (answer.ok() && answer->empty()) return util::Error::New(emptyMessage);
  return answer;
}

}  // namespace

util::Error LineReader::readLine(std::string& line) {
  line.clear();
  for (;;) {
    if (pos_ < end_) {
      const char* start = buf_ + pos_;
      const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
      if (newline) {
        line.append(start, newline);
        // Steps past the line feed: with "ab\ncd" buffered from 0, the line is "ab", pos_ becomes
        // 3 and "cd" waits for the next call.
        pos_ += newline - start + 1;
        return {};
      }
      // No line feed yet: the text is kept and the buffer refilled, so a line may be longer than
      // the buffer.
      line.append(start, end_ - pos_);
      pos_ = end_ = 0;
    }
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n > 0) {
      pos_ = 0;
      end_ = static_cast<size_t>(n);
    } else if (n == 0) {
      return util::Error::New(std::string(kEOF));
    } else if (errno != EINTR) {
      int err = errno;
      return util::Error::FromErrno(err, "read " + name_ + ": " + util::ErrnoText(err));
    }
  }
}

// The errno check keeps a failed read from being taken for the end of input.
bool isEOF(const util::Error& err) { return err && err.sysErrno() == 0 && err.text() == kEOF; }

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

Console& stdConsole() {
  static LineReader reader(STDIN_FILENO);
  static StdinTerminal terminal;
  // A stream of its own on standard output's buffer, so that prompts can be sent elsewhere
  // while standard output carries something else.
  static std::ostream out(std::cout.rdbuf());
  // Console holds only references, so the objects behind it are static as well.
  static Console console{reader, out, terminal};
  return console;
}

util::Result<std::string> readPassword(std::string_view prompt, Console& console) {
  printPrompt(prompt, console.out);
  util::Result<std::string> password = readHiddenLine(console);
  // With echo off the user's Enter does not move the cursor, so the line is ended here.
  console.out << '\n';
  console.out.flush();
  return password;
}

util::Result<std::string> readTrimmedLine(Console& console) {
  std::string line;
  if (util::Error err = console.in.readLine(line)) return err.Wrap("error reading input: ");
  return util::TrimSpace(line);
}

util::Result<std::string> readAnswer(Console& console) {
  util::Result<std::string> answer = readTrimmedLine(console);
  // The answer is already trimmed, so " QUIT " cancels too.
  if (answer.ok() && util::EqualFold(*answer, "quit")) {
    return util::Error::New("login cancelled by user");
  }
  return answer;
}

util::Result<std::string> promptCode(std::string_view prompt, Console& console) {
  return promptNonEmpty(prompt, "verification code cannot be empty", console);
}

util::Result<std::string> promptValue(std::string_view prompt, Console& console) {
  return promptNonEmpty(prompt, "value cannot be empty", console);
}

}  // namespace term
