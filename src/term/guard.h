#pragma once

// Output that reaches a terminal. Names, messages and feedback written by end users travel
// through the program's listings byte for byte; on a terminal, some bytes are commands to it
// (retitle the window, move the cursor, hide lines, write the clipboard). While a standard
// stream is a terminal, those bytes are shown escaped instead; output to a pipe or a file is
// never changed.

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace term {

// `text` with everything that drives a terminal or misleads its reader written as an escape:
// the C0 controls but line feed and tab, and DEL, as \xNN ("\x1b", "\x7f"); the C1 controls
// U+0080 to U+009F, encoded in UTF-8, as \u00NN ("\u009b"); bytes that are not valid UTF-8 as
// \xNN ("\x9b", which an 8-bit terminal takes for a control); and, as \uNNNN ("\u202e") or
// \UNNNNNNNN ("\U000e0041"), the characters that reorder what is shown or show as nothing: the
// bidirectional controls U+202A to U+202E and U+2066 to U+2069, the direction marks U+200E,
// U+200F and U+061C, the line and paragraph separators U+2028 and U+2029, the zero-width space
// U+200B and joiner U+200D, U+FEFF, and the tag characters U+E0000 to U+E007F. Everything else
// is kept as it is.
std::string escapeTerminalControls(std::string_view text);

// Whether `r` changes the order in which the text around it is shown: the bidirectional
// controls U+202A to U+202E and U+2066 to U+2069, and the direction marks U+200E, U+200F and
// U+061C.
bool isBidiControl(char32_t r);

// A stream buffer that escapes, as escapeTerminalControls does, what is written through it
// and passes the result to `dest`. It holds back the start of a UTF-8 sequence split between
// two writes (at most three bytes); sync() and destruction pass such bytes on escaped, as the
// invalid UTF-8 they are when nothing completes them.
class TerminalGuardBuf : public std::streambuf {
 public:
  explicit TerminalGuardBuf(std::streambuf* dest) : dest_(dest) {}
  ~TerminalGuardBuf() override;
  TerminalGuardBuf(const TerminalGuardBuf&) = delete;
  TerminalGuardBuf& operator=(const TerminalGuardBuf&) = delete;

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void put(std::string_view text);
  void releasePending();

  std::streambuf* dest_;
  std::string pending_;  // the start of a UTF-8 sequence held back
};

// Puts a TerminalGuardBuf in front of std::cout and std::cerr, each only when its file
// descriptor (1, 2) is a terminal, for the rest of the process. Everything the program writes
// to those streams, its prompts included, then passes the guard; the program's own texts hold
// no such bytes and pass unchanged.
void guardTerminalOutput();

}  // namespace term
