// The value kinds' text rules on their own: integers, booleans, and the comma list's CSV record.
#include <gtest/gtest.h>

#include <limits>

#include "cli/csv.h"
#include "cli/number.h"
#include "cli/value.h"

namespace {

// The bits argument sets the range, not the syntax. At 32 bits 0x7fffffff still fits and
// 0x80000000 does not, yet -0X80000000 does, because the negative side reaches one further than
// the positive.
TEST(NumberTest, SignedIntegers) {
  struct Case {
    std::string in;
    int bits;
    int64_t want;
    std::string err;  // empty when it parses
  };
  // The prefix picks the base: 0b1_0 is binary 10, so 2, and 0_7 is octal 7. An underscore may
  // follow a prefix or stand between digits but not end the text, so 1_ fails. 09 fails because 9
  // is no octal digit. The long row ending in z reports a range error rather than bad syntax, as
  // the digits overflow before the letter is reached.
  const std::vector<Case> cases = {
      {"0", 64, 0, ""},
      {"-0", 64, 0, ""},
      {"+42", 32, 42, ""},
      {"0x7fffffff", 32, 2147483647, ""},
      {"-0X80000000", 32, -2147483648LL, ""},
      {"0b1_0", 64, 2, ""},
      {"0o_7", 64, 7, ""},
      {"0_7", 64, 7, ""},
      {"-9223372036854775808", 64, std::numeric_limits<int64_t>::min(), ""},
      {"0x80000000", 32, 0, "strconv.ParseInt: parsing \"0x80000000\": value out of range"},
      {"9223372036854775808", 64, 0,
       "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"", 64, 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"-", 64, 0, "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {"1_", 64, 0, "strconv.ParseInt: parsing \"1_\": invalid syntax"},
      {"0x", 64, 0, "strconv.ParseInt: parsing \"0x\": invalid syntax"},
      {"09", 64, 0, "strconv.ParseInt: parsing \"09\": invalid syntax"},
      {"1 ", 64, 0, "strconv.ParseInt: parsing \"1 \": invalid syntax"},
      {"١", 64, 0, "strconv.ParseInt: parsing \"١\": invalid syntax"},
      {"99999999999999999999z", 64, 0,
       "strconv.ParseInt: parsing \"99999999999999999999z\": value out of range"},
  };
  for (const Case& c : cases) {
    // In rows with an error text the wanted number is a filler 0 and is not compared.
    const util::Result<int64_t> got = cli::ParseInt(c.in, c.bits);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      // Stops the test here, since asking a successful result for its error on the next line would
      // make no sense.
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().text(), c.err);
    }
  }
}

// A sign is a syntax error even where the value would fit, as with +1 and -0. The largest 32-bit
// value, 4294967295, parses, and one more is out of range.
TEST(NumberTest, UnsignedIntegersRefuseSigns) {
  EXPECT_EQ(*cli::ParseUint("18446744073709551615", 64), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(*cli::ParseUint("0xffffffff", 32), 4294967295u);
  EXPECT_EQ(cli::ParseUint("0x100000000", 32).error().text(),
            "strconv.ParseUint: parsing \"0x100000000\": value out of range");
  EXPECT_EQ(cli::ParseUint("+1", 64).error().text(),
            "strconv.ParseUint: parsing \"+1\": invalid syntax");
  EXPECT_EQ(cli::ParseUint("-0", 64).error().text(),
            "strconv.ParseUint: parsing \"-0\": invalid syntax");
}

TEST(NumberTest, Booleans) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*cli::ParseBool(yes));
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_FALSE(*cli::ParseBool(no));
  // Letter case matters beyond the listed spellings, so tRUE fails although TRUE, true and True
  // pass. Spaces are not trimmed.
  for (const char* bad : {"", "yes", "tRUE", " true"}) {
    EXPECT_EQ(cli::ParseBool(bad).error().text(),
              "strconv.ParseBool: parsing \"" + std::string(bad) + "\": invalid syntax");
  }
}

TEST(CsvTest, FirstRecordOfAValue) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a", {"a"}, ""},
      {",", {"", ""}, ""},
      {"a,,b", {"a", "", "b"}, ""},
      {" a , b ", {" a ", " b "}, ""},
      {"\"a,b\",c", {"a,b", "c"}, ""},
      {"\"a\"\"b\"", {"a\"b"}, ""},
      {"\"a\nb\",c\nd", {"a\nb", "c"}, ""},
      {"\n\r\na,b", {"a", "b"}, ""},
      {"a\r\nb", {"a"}, ""},
      {"a\r", {"a"}, ""},
      {"\"a\r\nb\"", {"a\nb"}, ""},
      {"\"\"", {""}, ""},
      {"a\"b", {}, "parse error on line 1, column 2: bare \" in non-quoted-field"},
      {"x,y\"", {}, "parse error on line 1, column 4: bare \" in non-quoted-field"},
      {"é\"", {}, "parse error on line 1, column 3: bare \" in non-quoted-field"},
      {"\"ab", {}, "parse error on line 1, column 4: extraneous or missing \" in quoted-field"},
      {"\"a\"b", {}, "parse error on line 1, column 3: extraneous or missing \" in quoted-field"},
      {"\"a\nb",
       {},
       "record on line 1; parse error on line 2, column 2: extraneous or missing \" in "
       "quoted-field"},
      {"\n\"a\"x", {}, "parse error on line 2, column 3: extraneous or missing \" in quoted-field"},
      {"\n", {}, "EOF"},
      {"\r\n\n", {}, "EOF"},
  };
  for (const Case& c : cases) {
    const util::Result<std::vector<std::string>> got = cli::ReadCsvRecord(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got.ok()) << c.in;
      // The whole text is compared, so line and column numbers are part of the contract.
      EXPECT_EQ(got.error().text(), c.err) << c.in;
    }
  }
}

TEST(ValueTest, ListsReplaceTheirDefaultOnceThenAccumulate) {
  std::vector<std::string> slice;
  auto sliceValue = cli::NewStringSliceValue(&slice, {"default"});
  EXPECT_EQ(sliceValue->String(), "[default]");
  // Set returns an error that converts to false on success, so EXPECT_FALSE means the value was
  // accepted. The empty text still replaces the default, but adds no element.
  EXPECT_FALSE(sliceValue->Set(""));
  EXPECT_TRUE(slice.empty());
  // The default is already gone, so this call and the next append: two elements from the first,
  // one from the second.
  EXPECT_FALSE(sliceValue->Set("a,\"b,c\""));
  EXPECT_FALSE(sliceValue->Set("d"));
  EXPECT_EQ(slice, (std::vector<std::string>{"a", "b,c", "d"}));
  // String quotes an element again when it holds a comma, which keeps "b,c" distinct from two
  // elements.
  EXPECT_EQ(sliceValue->String(), "[a,\"b,c\",d]");
  EXPECT_TRUE(sliceValue->Set("\"x"));
  EXPECT_EQ(slice.size(), 3u);  // a failed value changes nothing

  std::vector<std::string> array;
  auto arrayValue = cli::NewStringArrayValue(&array, {"default"});
  // The array kind takes each value whole: the comma does not split, and an empty value adds an
  // empty element where the slice kind added none.
  EXPECT_FALSE(arrayValue->Set("a,b"));
  EXPECT_FALSE(arrayValue->Set(""));
  EXPECT_EQ(array, (std::vector<std::string>{"a,b", ""}));

  std::vector<int32_t> ints;
  auto intsValue = cli::NewInt32SliceValue(&ints, {7});
  // Elements follow the integer rules above, prefixes included, so 0x10 becomes 16.
  EXPECT_FALSE(intsValue->Set("1,0x10"));
  EXPECT_FALSE(intsValue->Set("-3"));
  EXPECT_EQ(ints, (std::vector<int32_t>{1, 16, -3}));
  // The middle element is empty and fails. The 4 before it parsed, yet it must not reach the list,
  // so the size below stays 3.
  EXPECT_EQ(intsValue->Set("4,,5").text(), "strconv.ParseInt: parsing \"\": invalid syntax");
  EXPECT_EQ(ints.size(), 3u);
}

}  // namespace
