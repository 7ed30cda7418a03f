/*
 * Checks helpers for UTF-8 text, system error texts and time stamps. The text functions accept
 * invalid bytes, and the cases fix how such bytes are counted, kept or replaced. Only the time
 * stamp test touches process state: ScopedTimeZone sets TZ for one case and restores it before the
 * next, so the cases do not affect one another.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "utils/text.h"

namespace util {
namespace {

TEST(RuneCountTest, CountsEachInvalidByteOnce) {
  // Code points are counted, not screen cells, so a combining mark adds one. The first two bytes
  // of a cut three-byte character count one each, which with the "A" makes 3.
  const std::pair<std::string, int> cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xE4\xB8\xAD\xE6\x96\x87", 2},
      {"e\xCC\x81", 2},
      {"\xE4\xB8"
       "A",
       3},
      {"\xFF\xFE", 2},
      {"a\xF0\x9F\x98\x80z", 3},
  };
  for (const auto& [in, count] : cases) EXPECT_EQ(RuneCount(in), count) << in;
}

TEST(TrimSpaceTest, TrimsUnicodeWhiteSpaceAtBothEnds) {
  // Trimming from the end has to recognise whole characters. In the last case the first three
  // bytes are U+3000 and are removed, but the two after them are a cut sequence and stay. In the
  // same way a lone \x85 stays, while U+0085, encoded in two bytes, is trimmed.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {" \t\n\v\f\rabc \r\n", "abc"},
      {"  a b  ", "a b"},
      {"\u0085x\u00A0", "x"},
      {"\u1680a\u3000", "a"},
      {"\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200Ax\u2028\u2029", "x"},
      {"\u202Fy\u205F", "y"},
      // Not white space: zero width space, BOM, and stray bytes that merely look like
      // the tail of U+00A0 or U+0085.
      {"\u200Bz\u200B", "\u200Bz\u200B"},
      {"\uFEFFz", "\uFEFFz"},
      {"\xA0z\xA0", "\xA0z\xA0"},
      {" \x85", "\x85"},
      {"\xFF ", "\xFF"},
      {" x\xC2", "x\xC2"},
      {"\xE3\x80\x80\xE3\x80", "\xE3\x80"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(TrimSpace(in), want) << testing::PrintToString(in);
  }
}

TEST(IsSpaceTest, MatchesUnicodeWhiteSpaceList) {
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(IsSpace(r)) << static_cast<uint32_t>(r);
  }
  // Invisible is not the same as white space: the zero-width characters, U+180E and the control
  // character U+001C are not in the list.
  for (char32_t r : {U'a', U'\0', U'\x1C', U'\u00AD', U'\u180E', U'\u200B', U'\u200D', U'\u2060',
                     U'\uFEFF', U'\uFFFD'}) {
    EXPECT_FALSE(IsSpace(r)) << static_cast<uint32_t>(r);
  }
}

TEST(ToLowerTest, MapsEachCodePointToItsSimpleLowerCase) {
  // The length in bytes may change either way: \xFF grows into the three bytes of U+FFFD, and
  // U+0130 shrinks from two bytes to one.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"MONTH", "month"},
      {"Month 1", "month 1"},
      {"\u00C0\u00C9\u00CE", "\u00E0\u00E9\u00EE"},
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3"},  // no final-sigma rule
      {"\u0130", "i"},                               // one code point in, one out
      {"\uFF21\uFF22", "\uFF41\uFF42"},
      {"Stra\u00DFe", "stra\u00DFe"},
      {"\u00C4BC\xFF", "\u00E4bc\uFFFD"},
      {"\u4E2D\u6587", "\u4E2D\u6587"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ToLower(in), want) << in;
}

TEST(EqualFoldTest, ComparesUnderSimpleCaseFolding) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Characters are compared one to one, so the sharp s does not equal "SS". An invalid byte is
  // read as U+FFFD and therefore equals a real one. Both forms of the small sigma fold together
  // with the capital.
  const Case cases[] = {
      {"", "", true},
      {"quit", "quit", true},
      {"quit", "QUIT", true},
      {"QuIt", "qUiT", true},
      {"quit", "quit ", false},
      {"quit", "qui", false},
      {"quit", "quiz", false},
      {"s", "\u017F", true},  // long s
      {"k", "\u212A", true},  // Kelvin sign
      {"\u03A3", "\u03C2", true},
      {"\u00E9", "\u00C9", true},
      {"stra\u00DFe", "STRASSE", false},
      {"\u0130", "i", false},
      {"\xFF", "\uFFFD", true},
      {"\u00E9", "e", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    // The result must not depend on the order of the arguments.
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(PadTest, PadsToAWidthInCodePoints) {
  struct Case {
    std::string in;
    int width;
    std::string right, left;
  };
  // Two ideographs at width 4 get two spaces, although they already fill four cells on a screen. A
  // width that is negative or smaller than the text leaves it uncut.
  const Case cases[] = {
      {"ab", 5, "ab   ", "   ab"},
      {"", 2, "  ", "  "},
      {"\u4E2D\u6587", 4, "\u4E2D\u6587  ", "  \u4E2D\u6587"},
      {"e\xCC\x81", 3, "e\xCC\x81 ", " e\xCC\x81"},
      {"\xFF\xFE", 3, "\xFF\xFE ", " \xFF\xFE"},
      {"abcdef", 3, "abcdef", "abcdef"},
      {"abc", 3, "abc", "abc"},
      {"abc", -1, "abc", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PadRight(c.in, c.width), c.right) << c.in;
    EXPECT_EQ(PadLeft(c.in, c.width), c.left) << c.in;
  }
}

TEST(ErrnoTextTest, GivesTheSystemTextInLowerCase) {
  // The wording is that of the Linux C library, which begins these texts with a capital letter.
  EXPECT_EQ(ErrnoText(ENOTTY), "inappropriate ioctl for device");
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EIO), "input/output error");
  EXPECT_EQ(ErrnoText(EBADF), "bad file descriptor");
}

// Sets the process's time zone for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The old value is copied because the pointer from getenv may no longer be valid after setenv.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // tzset makes the C library read TZ again. The setting holds for the whole process, so no
    // other thread should use local time meanwhile.
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      // Without TZ the system's default zone applies, so a variable that was not there has to be
      // removed again and not given a value.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at the start.
  std::optional<std::string> old_;
};

TEST(FormatRFC3339Test, WritesLocalTimeWithWholeSecondsAndOffset) {
  struct Case {
    const char* tz;
    std::time_t t;
    std::string want;
  };
  // The sign in TZ runs against the one in the output: "XST-8" lies 8 hours east, so 22:13:20 UTC
  // becomes 06:13:20+08:00 on the next day. The NST zone is 3:30 behind UTC, but its July date
  // falls in summer time and shows -02:30. "Z" is written only for an offset of exactly zero.
  const Case cases[] = {
      {"UTC0", 1700000000, "2023-11-14T22:13:20Z"},
      {"UTC0", 1700003600, "2023-11-14T23:13:20Z"},
      {"UTC0", 0, "1970-01-01T00:00:00Z"},
      {"UTC0", -1, "1969-12-31T23:59:59Z"},
      {"XST-8", 1700000000, "2023-11-15T06:13:20+08:00"},
      {"YST+5:30", 1700000000, "2023-11-14T16:43:20-05:30"},
      {"NST+3:30NDT,M3.2.0,M11.1.0", 1690000000, "2023-07-22T01:56:40-02:30"},
      // An offset of whole seconds is not zero, but has no minutes to show.
      {"ZZZ-0:00:30", 1700000000, "2023-11-14T22:13:50+00:00"},
      {"UTC0", 253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(FormatRFC3339(c.t), c.want) << c.tz << " " << c.t;
  }
}

}  // namespace
}  // namespace util
