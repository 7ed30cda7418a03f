// Display names, sites, exit scopes and lists without repeats, as the network and service-node
// commands read and write them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/shared/network_fields.h"

namespace cmd {
namespace {

struct NamesCase {
  std::string name;
  std::vector<std::string> entries;
  displayNameMap want;
  std::string wantErr;  // empty: no error
};

// The ASSERT macros return from this helper only, so a failing case ends here while the caller's
// loop goes on to the next one. They also keep error() from being read on a success and *got from
// being read on a failure.
void expectNames(const util::Result<displayNameMap>& got, const NamesCase& c) {
  SCOPED_TRACE(c.name);
  if (!c.wantErr.empty()) {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.wantErr);
    return;
  }
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, c.want);
}

TEST(NetworkFieldsTest, DisplayNamesSkipBlankEntriesAndKeepSpaces) {
  // Splitting is at the first "=", so "en==x=" gives language "en" and name "=x=". One malformed
  // entry fails the whole list: "zh=x" before it yields no partial map. The message escapes the
  // control byte as \x01 but leaves the Chinese text readable.
  const NamesCase cases[] = {
      {"none", {}, {}, ""},
      {"blank entries, Unicode spaces included",
       {"", "  ", "\t", "\xE3\x80\x80", "\xC2\xA0"},
       {},
       ""},
      {"split at the first =, nothing trimmed",
       {" zh = 办公网 ", "en==x=", "=nameless", "empty="},
       {{" zh ", " 办公网 "}, {"en", "=x="}, {"", "nameless"}, {"empty", ""}},
       ""},
      {"a later entry replaces an earlier one", {"zh=x", "zh=y"}, {{"zh", "y"}}, ""},
      {"an entry without =",
       {"zh=x", "办公网\x01"},
       {},
       "invalid --display-name entry \"办公网\\x01\": expected language=name"},
  };
  for (const NamesCase& c : cases) expectNames(parseDisplayNames(c.entries), c);
}

TEST(NetworkFieldsTest, StrictDisplayNamesTrimAndRefuseBlankEntries) {
  // Trimming comes before the language is used as a key, so " en =Osaka" replaces "en=Tokyo".
  // Blank entries, which the lenient parser skips, are errors here, and the message quotes the
  // entry untrimmed.
  const NamesCase cases[] = {
      {"none", {}, {}, ""},
      {"language and name trimmed of Unicode spaces",
       {"\xE3\x80\x80zh = 东京节点\xC2\xA0", "en=Tokyo", " en =Osaka"},
       {{"zh", "东京节点"}, {"en", "Osaka"}},
       ""},
      {"an empty entry", {""}, {}, "--display-name \"\" is not language=name"},
      {"a blank entry", {"zh=x", " \t"}, {}, "--display-name \" \\t\" is not language=name"},
  };
  for (const NamesCase& c : cases) expectNames(parseDisplayNamesStrict(c.entries), c);
}

TEST(NetworkFieldsTest, Sites) {
  auto sites = parseSites({" printer = 192.168.1.37 ", "nas=", "=10.0.0.1", "a=b=c"});
  ASSERT_TRUE(sites.ok());
  std::vector<std::pair<std::string, std::string>> got;
  // Copying into pairs lets the whole list be compared at once, order included, without needing an
  // equality operator on site.
  for (const site& s : *sites) got.emplace_back(s.name, s.address);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"printer", "192.168.1.37"}, {"nas", ""}, {"", "10.0.0.1"}, {"a", "b=c"}}));

  // Both "printer" and "x" lack "=", and the error names the first of them.
  auto bad = parseSites({"nas=1", "printer", "x"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "--proxy-site \"printer\" is not name=address");
}

TEST(NetworkFieldsTest, DisplayNamesTextIsInByteOrderOfTheLanguage) {
  EXPECT_EQ(displayNamesText(displayNameMap{}), "");
  EXPECT_EQ(displayNamesText(displayNameMap{{"zh", "东京"}, {"en", "Tokyo"}}), "en=Tokyo,zh=东京");
  // Upper case sorts before lower case, a prefix before its extensions.
  EXPECT_EQ(displayNamesText(displayNameMap{{"zh-TW", "b"}, {"zh", "a"}, {"EN", "c"}}),
            "EN=c,zh=a,zh-TW=b");
}

TEST(NetworkFieldsTest, WithoutRepeatsKeepsFirstOccurrences) {
  using texts = std::vector<std::string>;
  EXPECT_EQ(withoutRepeats(texts{}), texts{});
  EXPECT_EQ(withoutRepeats(texts{"b", "a", "b", "", "a", ""}), (texts{"b", "a", ""}));
  // A long list, past the point where repeats are looked up by hashing.
  texts many, want;
  // The values run 0 to 24 and then 0 to 14, so the last 15 of the 40 entries are repeats and 25
  // remain in their original order.
  for (int i = 0; i < 40; ++i) many.push_back(std::to_string(i % 25));
  for (int i = 0; i < 25; ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(withoutRepeats(many), want);
}

TEST(NetworkFieldsTest, ExitScopeIsPrefixesThenDomains) {
  using texts = std::vector<std::string>;
  EXPECT_EQ(exitScope(texts{"0.0.0.0/0", "::/0"}, texts{"example.com"}),
            (texts{"0.0.0.0/0", "::/0", "example.com"}));
  EXPECT_EQ(exitScope(texts{}, texts{}), texts{});
}

}  // namespace
}  // namespace cmd
