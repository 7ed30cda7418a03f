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
      // Not controls: U+00A0, CJK, and bytes that are not UTF-8.
      {"nbsp\xc2\xa0 中文 \xff\x9b \xc2", "nbsp\xc2\xa0 中文 \xff\x9b \xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeTerminalControls(c.in), c.want) << c.in;
}

TEST(TerminalGuardTest, StreamsAcrossWritesAndPassesAHeldByteOnAtSync) {
  std::ostringstream sink;
  {
    TerminalGuardBuf guard(sink.rdbuf());
    std::ostream out(&guard);
    out << "a\xc2";  // a C1 control split between two writes
    out << "\x9b" << 'b' << '\x1b' << "c\xc2";
    out.flush();  // a lone lead byte is passed on as it is
    EXPECT_EQ(sink.str(), "a\\u009bb\\x1bc\xc2");
    out << "\xc2";
  }  // and at destruction
  EXPECT_EQ(sink.str(), "a\\u009bb\\x1bc\xc2\xc2");
}

}  // namespace
}  // namespace term
