#include <gtest/gtest.h>

#include <string>

#include "term/width.h"

namespace term {
namespace {

TEST(RuneWidthTest, FollowsCategoryThenEastAsianWidth) {
  struct Case {
    char32_t rune;
    int width;
  };
  const Case cases[] = {
      // Non-spacing marks, enclosing marks and format characters take no cell.
      {U'\u0301', 0},      // COMBINING ACUTE ACCENT (Mn)
      {U'\u20DD', 0},      // COMBINING ENCLOSING CIRCLE (Me)
      {U'\u200B', 0},      // ZERO WIDTH SPACE (Cf)
      {U'\u00AD', 0},      // SOFT HYPHEN (Cf)
      {U'\u200D', 0},      // ZERO WIDTH JOINER (Cf)
      {U'\uFE0F', 0},      // VARIATION SELECTOR-16 (Mn)
      {U'\U000E0001', 0},  // LANGUAGE TAG (Cf)
      {U'\u3099', 0},      // a combining mark that is East Asian Wide: the category wins
      // Wide and fullwidth characters take two.
      {U'\u4E2D', 2},
      {U'\uAC00', 2},
      {U'\uFF21', 2},
      {U'\u3000', 2},
      {U'\U0001F600', 2},
      {U'\U00020000', 2},
      // Everything else takes one: narrow, halfwidth, ambiguous, neutral, controls, unassigned.
      {U'a', 1},
      {U' ', 1},
      {U'\u00E9', 1},
      {U'\uFF71', 1},
      {U'\u00B1', 1},
      {U'\t', 1},
      {U'\x1B', 1},
      {U'\0', 1},
      {U'\x7F', 1},
      {U'\u0085', 1},
      {U'\uFFFD', 1},
      {U'\u1160', 1},
      {U'\u0378', 1},
      {U'\U0010FFFF', 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runeWidth(c.rune), c.width) << "U+" << std::hex << static_cast<uint32_t>(c.rune);
  }
}

TEST(DisplayWidthTest, SumsRuneWidthsWithOneCellPerInvalidByte) {
  const std::pair<std::string, int> cases[] = {
      {"", 0},
      {"abc", 3},
      {"\u4E2D\u6587", 4},
      {"e\u0301", 1},
      {"a\u200Bb", 2},
      {"\xFF", 1},
      {"\xE4\xB8", 2},
      {"\u4E2D\xE4\xB8"
       "A",
       5},
      {"\t\x1B", 2},
  };
  for (const auto& [text, width] : cases) {
    EXPECT_EQ(displayWidth(text), width) << testing::PrintToString(text);
  }
}

TEST(PadStringTest, PadsToDisplayWidthAndNeverCuts) {
  struct Case {
    std::string in;
    int width;
    std::string want;
  };
  const Case cases[] = {
      {"\u4E2D\u6587", 6, "\u4E2D\u6587  "},
      {"abcdef", 3, "abcdef"},
      {"abc", 3, "abc"},
      {"", 2, "  "},
      {"e\u0301", 3, "e\u0301  "},
      {"\xFF", 2, "\xFF "},
      {"ab", 0, "ab"},
      {"ab", -4, "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(padString(c.in, c.width), c.want) << testing::PrintToString(c.in) << " " << c.width;
  }
}

}  // namespace
}  // namespace term
