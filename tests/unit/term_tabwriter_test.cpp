/*
 * Checks how TabWriter lines up tab-ended cells and when its text reaches the stream. The table of
 * cases goes through render(), which feeds the writes to one writer and flushes once. The other
 * tests keep the stream at hand to look at it before a flush, across several flushes and after the
 * writer is destroyed, because text comes out only on flush().
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "term/tabwriter.h"

namespace term {
namespace {

// Each element is one write() call and may end anywhere, even inside a character. Without the
// flush the result would be empty.
std::string render(const std::vector<std::string>& writes) {
  std::ostringstream out;
  TabWriter w(out);
  for (const auto& text : writes) w.write(text);
  w.flush();
  return out.str();
}

TEST(TabWriterTest, AlignsColumnBlocks) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::string want;
  };
  // A cell is text ended by a tab, and a column block is a run of neighbouring lines that have
  // that cell; its width is the longest cell plus two. In "second column only where the line has
  // it", "longer" makes the first column 6 + 2 = 8, so "a" gets seven spaces, while "b" is alone
  // in its block and gets two. In the last case "ccc" has no line feed after its tab, so it
  // neither widens the column nor gets padding.
  const Case cases[] = {
      {"nothing", {}, ""},
      {"two columns", {"NAME\tID\n", "ab\t1234\n"}, "NAME  ID\nab    1234\n"},
      {"lines without tabs are not cells", {"hello\n", "world\n"}, "hello\nworld\n"},
      {"width in code points, not display cells",
       {"\u4E2D\u6587\tx\n", "abc\ty\n"},
       "\u4E2D\u6587   x\nabc  y\n"},
      {"combining mark counts one", {"e\u0301\tx\n", "ab\ty\n"}, "e\u0301  x\nab  y\n"},
      {"invalid bytes count one each", {"\xFF\xFE\tx\n", "ab\ty\n"}, "\xFF\xFE  x\nab  y\n"},
      {"column of empty cells is two wide", {"\tA\n", "\tB\n"}, "  A\n  B\n"},
      {"trailing tab pads the last cell", {"a\tb\t\n", "ccc\td\t\n"}, "a    b  \nccc  d  \n"},
      {"text after the last tab is never padded",
       {"a\tshort\n", "bb\ta much longer text\n"},
       "a   short\nbb  a much longer text\n"},
      {"a line without tabs separates two tables",
       {"a\tb\n", "---\n", "longer\tc\n"},
       "a  b\n---\nlonger  c\n"},
      {"an empty line separates two tables",
       {"a\tb\n", "\n", "longer\tc\n"},
       "a  b\n\nlonger  c\n"},
      {"second column only where the line has it",
       {"a\tb\tc\n", "longer\td\n"},
       "a       b  c\nlonger  d\n"},
      {"second column blocks split by a line without that column",
       {"a\tb\tc\n", "aa\tbbbbbb\n", "aaa\tbb\tc\n"},
       "a    b  c\naa   bbbbbb\naaa  bb  c\n"},
      {"inner blocks stay inside the outer block",
       {"x\ty\tz\n", "q\n", "\tlongword\tw\n"},
       "x  y  z\nq\n  longword  w\n"},
      {"header, underline and rows",
       {"ID\tName\tEmail\n", "--\t----\t-----\n", "1\tAlice\ta@x\n", "22\tBob\tb@y\n"},
       "ID  Name   Email\n--  ----   -----\n1   Alice  a@x\n22  Bob    b@y\n"},
      {"carriage return is ordinary text", {"a\r\tb\n", "cc\td\n"}, "a\r  b\ncc  d\n"},
      {"writes need not follow lines",
       {"NA", "ME\tI", "D\nab\t12", "34\n"},
       "NAME  ID\nab    1234\n"},
      {"a character split across writes",
       {"\xE4\xB8", "\xAD\tx\n", "abc\ty\n"},
       "\u4E2D    x\nabc  y\n"},
      {"last line without a line feed", {"a\tb\n", "cc\td"}, "a   b\ncc  d"},
      {"unfinished last line ending in a tab has no cell after it",
       {"a\tb\n", "ccc\t"},
       "a  b\nccc"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.writes), c.want) << c.name;
}

TEST(TabWriterTest, WritesNothingBeforeFlush) {
  std::ostringstream out;
  TabWriter w(out);
  w << "a\tb\n"
    << "\n"
    << "plain line\n";
  // Finished lines are held back too, even those without a tab that need no alignment.
  EXPECT_EQ(out.str(), "");
  w.flush();
  EXPECT_EQ(out.str(), "a  b\n\nplain line\n");
}

TEST(TabWriterTest, EachFlushAlignsOnlyWhatCameSinceTheLast) {
  std::ostringstream out;
  TabWriter w(out);
  w.write("a\tb\n");
  w.flush();
  // Nothing is pending here, so a second flush must add nothing. The later "long" also cannot
  // widen "a", whose line has already been written.
  w.flush();
  w.write("long\tc\n");
  w.flush();
  out << "footer\n";
  EXPECT_EQ(out.str(), "a  b\nlong  c\nfooter\n");
}

TEST(TabWriterTest, DropsWhatWasNeverFlushed) {
  std::ostringstream out;
  {
    // The inner block destroys the writer before the check, so this also shows that its destructor
    // does not flush.
    TabWriter w(out);
    w.write("a\tb\n");
  }
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace term
