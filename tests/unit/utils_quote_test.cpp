/*
 * Checks the functions that turn raw bytes into readable quoted text, along with the helpers that
 * decode and append single UTF-8 characters. Printable characters are copied, unprintable ones are
 * escaped, and bytes that are not valid UTF-8 are shown one by one, so the quoted form keeps them
 * apart from real characters. The tests share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/quote.h"

namespace {

using std::string_literals::operator""s;

// A real U+FFFD is three bytes long, so a decoded width of 1 together with this value marks an
// invalid byte.
constexpr char32_t kReplacement = 0xFFFD;

struct QuoteCase {
  std::string in;
  std::string want;
};

TEST(QuoteTest, QuotesLikeTheRuntime) {
  const std::vector<QuoteCase> cases = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"it's", R"("it's")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x01\x1f\x7f", R"("\x01\x1f\x7f")"},
      {"\0x"s, R"("\x00x")"},
      {"办公网", "\"办公网\""},
      {"é", "\"é\""},
      {"\xc2\xa0", R"("\u00a0")"},                   // no-break space is not printable
      {"\xc2\xad", R"("\u00ad")"},                   // soft hyphen
      {"\xe2\x80\x8b", R"("\u200b")"},               // zero-width space (format)
      {"\xe2\x80\xa8", R"("\u2028")"},               // line separator
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag (format, beyond the BMP)
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji stays
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // a real U+FFFD stays
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                        // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(util::Quote(c.in), c.want) << c.want;
}

TEST(QuoteTest, QuotesSingleCharacters) {
  // The roles of the two quotes are swapped here: ' is escaped and " is not. Input is a code point
  // and not a byte, so 0xC3 comes out as its two UTF-8 bytes. 0xD800 is a surrogate with no valid
  // encoding and becomes U+FFFD.
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {'z', "'z'"},         {'\'', R"('\'')"},     {'"', "'\"'"},
      {'\\', R"('\\')"},    {'\n', R"('\n')"},     {0, R"('\x00')"},
      {0xC3, "'\xc3\x83'"}, {0xA0, R"('\u00a0')"}, {0xD800, "'\xef\xbf\xbd'"},
  };
  for (const auto& [r, want] : cases) EXPECT_EQ(util::QuoteRune(r), want) << want;
}

TEST(QuoteTest, BackquotesListsWherePossible) {
  EXPECT_EQ(util::QuoteListBackquoted({}), "[]");
  EXPECT_EQ(util::QuoteListBackquoted({"frob", "a b"}), "[`frob` `a b`]");
  // The choice is made for each item: a backquote or a line feed inside forces double quotes,
  // while a tab may stay raw between backquotes.
  EXPECT_EQ(util::QuoteListBackquoted({"a`b", "x\ny", "t\tab"}), "[\"a`b\" \"x\\ny\" `t\tab`]");
  // A byte order mark and an invalid byte also rule out backquotes.
  EXPECT_EQ(util::QuoteListBackquoted({"\xef\xbb\xbf", "\xff"}), R"(["\ufeff" "\xff"])");
}

TEST(QuoteTest, QuotesProtoText) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"86\t\u00e9", "\"86\\t\u00e9\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\x01\x7f", R"("\n\r\x01\x7f")"},
      {"\xff", R"("\xff")"},
      {"\u0085", R"("\u0085")"},
      {"\u4e1c", "\"\u4e1c\""},
  };
  for (const Case& c : cases) EXPECT_EQ(util::QuoteProtoText(c.in), c.want) << c.in;
}

TEST(DecodeRuneTest, DecodesAndRejectsLikeTheRuntime) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t width;
  };
  // Invalid input has width 1 however many bytes look related: "\xe2\x82" is cut short and still
  // moves on by one byte. Only the empty input has width 0, so a decoding loop has to stop at the
  // end by itself.
  const std::vector<Case> cases = {
      {"", kReplacement, 0},
      {"a", 'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\x80", kReplacement, 1},
      {"\xe2\x82", kReplacement, 1},
      {"\xe0\x80\x80", kReplacement, 1},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
  };
  for (const Case& c : cases) {
    const util::DecodedRune d = util::DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.width, c.width) << c.in;
  }
  std::string out;
  // One character of each encoded length, 1 to 4 bytes, is added to the same string.
  for (char32_t r : {U'a', U'é', U'€', U'😀'}) util::AppendRune(out, r);
  EXPECT_EQ(out, "aé€😀");
}

}  // namespace
