/*
 * Checks two conversions behind the subscription commands: a trial unit word into its numeric
 * code, and a set of provider flags into an optional protobuf message. The second uses the first
 * for its unit field, so an unknown word becomes code 0 there as well. Both tests walk tables of
 * inputs and compare the exact code, message text or error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/subscription.h"

namespace cmd {
namespace {

TEST(TrialUnitCodeTest, LowerCasesTheWholeWordFirst) {
  struct Case {
    std::string word;
    int32_t want;
  };
  // Lower-casing follows Unicode, not just ASCII. The whole word must then match: a plural, a
  // leading space, an abbreviation or an invalid byte all give 0.
  const Case cases[] = {
      {"day", 1},
      {"Day", 1},
      {"DAY", 1},
      {"wEeK", 2},
      {"WEE\u212A", 2},  // KELVIN SIGN lower-cases to k
      {"Month", 3},
      {"MONTH", 3},
      {"year", 4},
      {"", 0},
      {"days", 0},
      {" day", 0},
      {"d", 0},
      {"\xff"
       "day",
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trialUnitCode(c.word), c.want) << c.word;
  }
}

TEST(ProviderFlagsTest, ToProto) {
  struct Case {
    std::string name;
    providerFlags flags;
    std::string want;  // the product's one-line text; "absent" for none; else the error
  };
  // Presence is judged by the flags as given, not by their coded values. Unit "hour" becomes 0,
  // which protobuf does not print, so the message exists but its text is empty, unlike "absent".
  const Case cases[] = {
      {"nothing given", {}, "absent"},
      {"a zero trial and empty lists are nothing", {"", 0, "", {}, {}}, "absent"},
      {"a negative trial length is something", {"", -1, "", {}, {}}, "trial_num: -1"},
      {"an unknown trial unit is something, coded 0", {"", 0, "hour", {}, {}}, ""},
      {"an empty price entry",
       {"", 0, "", {""}, {}},
       R"(price "" must be written as <type>=<priceId>)"},
      {"every field",
       {"p", 2, "Week", {"m=1", "=2", "y="}, {"old=a=b"}},
       R"(product_id: "p" trial_num: 2 trial_unit: 2 prices { price_id: "1" type: "m" } )"
       R"(prices { price_id: "2" } prices { type: "y" } archived { price_id: "a=b" type: "old" })"},
      {"the first bad price wins over a bad archived one",
       {"", 0, "", {"ok=1", "bad", "worse"}, {"alsobad"}},
       R"(price "bad" must be written as <type>=<priceId>)"},
      {"escapes in the entry",
       {"", 0, "", {}, {"tab\there \"q\""}},
       R"(archived price "tab\there \"q\"" must be written as <type>=<priceId>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.flags.toProto();
    if (!got.ok()) {
      EXPECT_EQ(got.error().text(), c.want);
      continue;
    }
    EXPECT_EQ(*got ? (*got)->ShortDebugString() : "absent", c.want);
  }
}

}  // namespace
}  // namespace cmd
