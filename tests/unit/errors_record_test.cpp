/*
 * Checks the error record itself: its JSON form in both directions, its one-line text, its origin
 * and the identifiers made for it. Writing and reading are tested apart against literal JSON and
 * then together in a round trip, so a mistake shared by both sides cannot hide. The one-line text
 * here includes chain and trace, so it is fuller than what a user is shown for a failed call.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "errors/error.h"

namespace errors {
namespace {

struct MarshalCase {
  Error record;
  std::string want;
};

TEST(ErrorMarshalJSONTest, WritesKeysInOrderAndLeavesOutEmptyMetaAndReason) {
  const MarshalCase cases[] = {
      {{}, R"({"code":"","chain":null,"trace_id":""})"},
      {{.Code = "c"}, R"({"code":"c","chain":null,"trace_id":""})"},
      {{.Code = "c", .Meta = {{"b", "x"}, {"a", "y"}, {"B", "z"}}},
       R"({"code":"c","meta":{"B":"z","a":"y","b":"x"},"chain":null,"trace_id":""})"},
      {{.Code = "c", .Reason = "r", .Chain = {"p", "q"}, .TraceID = "t"},
       R"({"code":"c","reason":"r","chain":["p","q"],"trace_id":"t"})"},
      {{.Code = "a<b", .Meta = {{"k&", "v>"}}, .Reason = "say \"no\"\n", .Chain = {"é"}},
       R"({"code":"a\u003cb","meta":{"k\u0026":"v\u003e"},"reason":"say \"no\"\n","chain":["é"],"trace_id":""})"},
  };
  for (const MarshalCase& c : cases) {
    EXPECT_EQ(c.record.MarshalJSON(), c.want);
    EXPECT_EQ(c.record.Marshal(), c.want);
  }
}

TEST(ErrorUnmarshalJSONTest, RoundTripsEveryField) {
  // The values include quotes, angle brackets and a U+2028 line separator, which must come back
  // unchanged whether or not they are escaped in between.
  const Error original{.Code = "shared.x",
                       .Meta = {{"id", "42"}, {"name", "a \"b\" <c>"}},
                       .Reason = "line\u2028two",
                       .Chain = {"svc", "zorv"},
                       .TraceID = "0f8fad5b-d9cb-469f-a165-70867728950e"};
  Error decoded;
  ASSERT_FALSE(decoded.UnmarshalJSON(original.MarshalJSON()));
  EXPECT_EQ(decoded, original);
}

struct UnmarshalCase {
  std::string json;
  bool ok;
  Error want;
};

TEST(ErrorUnmarshalJSONTest, ReadsAsThePeersDecoderDoes) {
  // Keys match in any letter case and unknown ones are skipped, even with a number too large for a
  // double. A null gives an empty value, also inside a map or list, but a wrong type fails the
  // whole read.
  const UnmarshalCase cases[] = {
      {R"({"code":"c","meta":{"b":"1","a":"2"},"reason":"r","chain":["p"],"trace_id":"t"})",
       true,
       {.Code = "c",
        .Meta = {{"a", "2"}, {"b", "1"}},
        .Reason = "r",
        .Chain = {"p"},
        .TraceID = "t"}},
      {R"({"CODE":"c","Reason":"r","TRACE_ID":"t","Chain":["p"]})",
       true,
       {.Code = "c", .Reason = "r", .Chain = {"p"}, .TraceID = "t"}},
      {R"({"code":null,"meta":null,"reason":null,"chain":null,"trace_id":null})", true, {}},
      {R"({"meta":{"a":null},"chain":[null,"x"]})",
       true,
       {.Meta = {{"a", ""}}, .Chain = {"", "x"}}},
      {R"({"code":"c","extra":{"nested":[1,2,{"x":null}]},"n":1e400})", true, {.Code = "c"}},
      {"null", true, {}},
      {R"({})", true, {}},
      {R"({"code":5})", false, {}},
      {R"({"meta":{"a":1}})", false, {}},
      {R"({"meta":[]})", false, {}},
      {R"({"chain":"p"})", false, {}},
      {R"({"chain":[1]})", false, {}},
      {R"({"trace_id":{}})", false, {}},
      {R"(["code"])", false, {}},
      {R"({"code":"c")", false, {}},
      {R"({"code":"c"}{})", false, {}},
  };
  for (const UnmarshalCase& c : cases) {
    // Starting from a filled record shows two rules: success replaces every field, so "null"
    // clears it, and failure leaves the old record untouched.
    const Error before{.Code = "before", .Chain = {"old"}};
    Error e = before;
    util::Error err = e.UnmarshalJSON(c.json);
    EXPECT_EQ(!err, c.ok) << c.json << ": " << err.text();
    EXPECT_EQ(e, c.ok ? c.want : before) << c.json;
  }
}

TEST(ErrorTextTest, JoinsThePartsThatAreSet) {
  // Metadata, chain and trace follow the code in that order, and the reason comes last after a
  // colon. A missing part takes its separator with it.
  const MarshalCase cases[] = {
      {{.Code = "C", .Reason = "R", .Chain = {"p", "q"}, .TraceID = "T"}, "C [p>q] trace=T: R"},
      {{.Code = "C"}, "C"},
      {{}, ""},
      {{.Code = "C", .Meta = {{"b", "x"}, {"a", "y"}}}, "C {a=y,b=x}"},
      {{.Code = "C", .Meta = {{"k", "v"}}, .Reason = "R", .Chain = {"p"}, .TraceID = "T"},
       "C {k=v} [p] trace=T: R"},
      {{.Code = "C", .Reason = "R"}, "C: R"},
      {{.Code = "C", .TraceID = "T"}, "C trace=T"},
  };
  for (const MarshalCase& c : cases) EXPECT_EQ(c.record.text(), c.want);
}

TEST(ErrorOriginTest, IsTheFirstService) {
  EXPECT_EQ(Error{}.Origin(), "");
  EXPECT_EQ((Error{.Chain = {"first", "second"}}).Origin(), "first");
}

TEST(NewTraceIDTest, IsARandomVersion4UUID) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  // Version 4 leaves 122 random bits, so a repeat within 1000 identifiers would point to a broken
  // generator rather than chance.
  for (int i = 0; i < 1000; ++i) {
    const std::string id = NewTraceID();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace errors
