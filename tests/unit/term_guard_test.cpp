#include <gtest/gtest.h>

#include <sstream>

#include "term/guard.h"

namespace term {
namespace {

TEST(TerminalGuardTest, EscapesTheBytesThatDriveATerminal) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain text, tabs\tand\nline feeds", "plain text, tabs\tand\nline feeds"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
      {"cr\rback\bdel\x7f", "cr\\x0dback\\x08del\\x7f"},
      {"csi \xc2\x9b"
       "31m, nel \xc2\x85",
       "csi \\u009b31m, nel \\u0085"},
      // Not controls: U+00A0, CJK, the zero-width non-joiner that Persian writing needs, a
      // four-byte sequence.
      {"nbsp\xc2\xa0 中文 zwnj\u200c \U0001f600", "nbsp\xc2\xa0 中文 zwnj\u200c \U0001f600"},
      // Bytes that are not UTF-8, each on its own: stray, cut short, overlong, surrogate.
      {"\xff\x9b \xc2", "\\xff\\x9b \\xc2"},
      {"\xe2\x80x \xc0\xaf \xed\xa0\x80", "\\xe2\\x80x \\xc0\\xaf \\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      // The bidirectional controls, which reorder what is shown.
      {"file\u202egnp.exe", "file\\u202egnp.exe"},
      {"\u202a\u202b\u202c\u202d \u2066\u2067\u2068\u2069",
       "\\u202a\\u202b\\u202c\\u202d \\u2066\\u2067\\u2068\\u2069"},
      {"\u206a\u2060", "\u206a\u2060"},
      // Marks that change the direction of what follows, separators that break the line, and
      // characters that show as nothing; tags from U+E0000 on take the eight-digit escape.
      {"a\u200eb\u200fc\u061cd", "a\\u200eb\\u200fc\\u061cd"},
      {"line\u2028para\u2029", "line\\u2028para\\u2029"},
      {"zw\u200bsp zw\u200dj \ufeffbom", "zw\\u200bsp zw\\u200dj \\ufeffbom"},
      {"\U000e0000\U000e0041\U000e007f\U000e0080", "\\U000e0000\\U000e0041\\U000e007f\U000e0080"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeTerminalControls(c.in), c.want) << c.in;
}

TEST(TerminalGuardTest, StreamsAcrossWritesAndEscapesWhatSyncFindsUnfinished) {
  std::ostringstream sink;
  {
    TerminalGuardBuf guard(sink.rdbuf());
    std::ostream out(&guard);
    out << "a\xc2";                                 // a C1 control split between two writes
    out << "\x9b" << 'b' << '\x1b' << "c\xe2\x80";  // a bidirectional control, in pieces
    out << '\xae' << "d\xe4\xb8"
        << "\xad";  // and a character
    EXPECT_EQ(sink.str(), "a\\u009bb\\x1bc\\u202ed中");
    out << "e\xe4\xb8";
    out.flush();  // nothing completes these: not UTF-8
    EXPECT_EQ(sink.str(), "a\\u009bb\\x1bc\\u202ed中e\\xe4\\xb8");
    out << "\xc2";
  }  // and at destruction
  EXPECT_EQ(sink.str(), "a\\u009bb\\x1bc\\u202ed中e\\xe4\\xb8\\xc2");
}

}  // namespace
}  // namespace term
