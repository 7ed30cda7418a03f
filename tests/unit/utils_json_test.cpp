/*
 * Checks writing JSON strings, parsing documents and decoding them into variables. ParseJSON
 * yields a Result, and its tests cover what it accepts, what it refuses and what its errors may
 * say. The Decode functions take a parsed document, store into variables of the caller and return
 * an Error that is empty on success. For objects the caller supplies one callback for each member
 * name.
 */
#include <gtest/gtest.h>

#include <string>

#include "utils/json.h"

namespace util {
namespace {

struct EncodeCase {
  std::string in;
  std::string want;
};

TEST(AppendJSONStringTest, EscapesAsThePeersEncoderDoes) {
  const EncodeCase cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/", "\"\x7f/\""},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"é ü 中文 😀", "\"é ü 中文 😀\""},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"cut \xe2\x82", R"("cut \ufffd\ufffd")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
      {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
  };
  for (const EncodeCase& c : cases) {
    // Starting with some text shows that the function appends and leaves what is already there.
    std::string out = "prefix:";
    AppendJSONString(out, c.in);
    EXPECT_EQ(out, "prefix:" + c.want) << "input: " << c.in;
  }
}

struct LenientCase {
  std::string doc;
  std::string wantValue;  // the value of member "v"
};

TEST(ParseJSONTest, ReadsStringsAsThePeersDecoderDoes) {
  const LenientCase cases[] = {
      {R"({"v":"plain"})", "plain"},
      {"{\"v\":\"a\xff"
       "b\"}",
       "a\uFFFDb"},
      {"{\"v\":\"\xed\xa0\x80\"}", "\uFFFD\uFFFD\uFFFD"},
      {R"({"v":"\ud800x"})", "\uFFFDx"},
      {R"({"v":"\udc00"})", "\uFFFD"},
      {R"({"v":"\ud800\u0041"})", "\uFFFDA"},
      {R"({"v":"\ud83d\ude00"})", "😀"},
      {R"({"v":"\ud800\ud83d\ude00"})", "\uFFFD😀"},
      {R"({"v":"\\ud800"})", "\\ud800"},
      {R"({"v":"\"\ud800"})", "\"\uFFFD"},
      {R"({"w":"\\","v":"\u00e9\u003c"})", "é<"},
      {R"({"big":1e400,"neg":-1E+400,"long":[1)" + std::string(400, '0') + R"(],"v":"1e400"})",
       "1e400"},
  };
  for (const LenientCase& c : cases) {
    util::Result<JSON> doc = ParseJSON(c.doc);
    ASSERT_TRUE(doc.ok()) << c.doc << ": " << doc.error().text();
    EXPECT_EQ((*doc)["v"].get<std::string>(), c.wantValue) << c.doc;
  }
}

TEST(ParseJSONTest, RefusesWhatThePeersDecoderRefuses) {
  // The last three entries guard the tolerance for huge numbers: a leading zero, a fraction after
  // the exponent and a lone minus sign are still syntax errors. A byte order mark, a raw tab
  // inside a string and anything but white space after the document are refused too.
  const std::string cases[] = {
      "",
      "   ",
      "{",
      R"({"v":1} x)",
      R"({"v":01})",
      "{\"v\":\"tab\tinside\"}",
      R"({"v":"\x"})",
      "\xEF\xBB\xBF{}",
      "{\"v\":1}\xff",
      R"({"v":01e400})",
      R"({"v":1e400.5})",
      R"({"v":-})",
  };
  for (const std::string& c : cases) {
    EXPECT_FALSE(ParseJSON(c).ok()) << c;
  }
}

TEST(ParseJSONTest, ErrorsNeverQuoteTheInput) {
  // The marker stands where parsing breaks off or in the token being read, which a parser would
  // tend to quote. The last document also imitates the wording of a parser message, closing quote
  // and "; expected" included, so searching a message for that phrase could stop inside the input.
  const std::string cases[] = {
      R"({"access_token":"SECRETVALUE)",
      R"({"access_token":SECRETVALUE})",
      R"({SECRETVALUE:1})",
      R"({"a":"b" SECRETVALUE})",
      "SECRETVALUE",
      R"({"a":tSECRETVALUE'; expected 'x})",
  };
  for (const std::string& c : cases) {
    util::Result<JSON> doc = ParseJSON(c);
    ASSERT_FALSE(doc.ok()) << c;
    const std::string& text = doc.error().text();
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("json.exception"), std::string::npos) << text;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("parse error at line 1, column ", 0), 0u) << text;
  }
}

TEST(ParseJSONTest, KeepsWhatTheParserExpected) {
  // Columns count from 1, so the unquoted key after the brace is at column 2. The kind of fault
  // and the expected token stay in the text; what was read does not.
  util::Result<JSON> doc = ParseJSON(R"({SECRETVALUE:1})");
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().text(),
            "parse error at line 1, column 2: syntax error while parsing object key - invalid "
            "literal; expected string literal");
}

TEST(JSONKeyMatchesTest, MatchesFieldNamesInAnyLetterCase) {
  struct Case {
    std::string key;
    std::string name;
    bool want;
  };
  // Besides ASCII case, the long s matches "s" and the dotless i matches "i", so lengths in bytes
  // may differ: "reaſon" has 7 bytes against 6. The Kelvin sign U+212A does not match "k", nor
  // does a fullwidth letter match its ASCII form.
  const Case cases[] = {
      {"code", "code", true},
      {"CODE", "code", true},
      {"cOdE", "code", true},
      {"reaſon", "reason", true},
      {"chaın", "chain", true},
      {"TRACE_ID", "trace_id", true},
      {"access_token", "access_token", true},
      {"cod", "code", false},
      {"codes", "code", false},
      {"", "code", false},
      {"trace-id", "trace_id", false},
      {"ｃode", "code", false},
      {"\xff"
       "ode",
       "code", false},
      {"\xc5\xbf", "s", true},
      {"K", "k", true},
      {"\u212a", "k", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JSONKeyMatches(c.key, c.name), c.want) << c.key << " vs " << c.name;
  }
}

TEST(DecodeJSONObjectTest, ReadsMembersInDocumentOrderAndChecksTypes) {
  struct Case {
    std::string doc;
    std::string wantError;  // "" for success
    std::string wantName;
    std::vector<std::string> wantList;
  };
  // Members are applied in document order, so "NAME" followed by "name" leaves "second". A null
  // keeps the old string but empties a list, and a null inside a list becomes an empty entry. A
  // document that is null acts like an object without members. Members with no callback are
  // skipped, and a list that does not occur keeps its content.
  const Case cases[] = {
      {R"({"name":"n","list":["a",null,"b"],"other":{"x":[1]}})", "", "n", {"a", "", "b"}},
      {R"({"NAME":"first","name":"second"})", "", "second", {"keep"}},
      {R"({"name":null,"list":null})", "", "old", {}},
      {"null", "", "old", {"keep"}},
      {R"({"name":5})", "json: cannot unmarshal number into field name of type string", "", {}},
      {R"({"name":true})", "json: cannot unmarshal bool into field name of type string", "", {}},
      {R"({"list":"a"})",
       "json: cannot unmarshal string into field list of type list of strings",
       "",
       {}},
      {R"({"list":[{}]})", "json: cannot unmarshal object into field list of type string", "", {}},
      {R"([1])", "json: cannot unmarshal array into an object", "", {}},
      {R"("s")", "json: cannot unmarshal string into an object", "", {}},
  };
  for (const Case& c : cases) {
    util::Result<JSON> doc = ParseJSON(c.doc);
    ASSERT_TRUE(doc.ok()) << c.doc;
    std::string name = "old";
    std::vector<std::string> list = {"keep"};
    // The callbacks write straight into name and list. Each passes its field name again because
    // the decoder needs it for the error text.
    util::Error err = DecodeJSONObject(
        *doc, {{"name", [&](const JSON& v) { return DecodeJSONString(v, "name", name); }},
               {"list", [&](const JSON& v) { return DecodeJSONStringList(v, "list", list); }}});
    EXPECT_EQ(err.text(), c.wantError) << c.doc;
    // After an error the variables are not compared, so the empty wantName and wantList of those
    // cases mean nothing.
    if (c.wantError.empty()) {
      EXPECT_EQ(name, c.wantName) << c.doc;
      EXPECT_EQ(list, c.wantList) << c.doc;
    }
  }
}

TEST(DecodeJSONStringMapTest, AddsEntriesAndReadsNullAsEmpty) {
  util::Result<JSON> doc = ParseJSON(R"({"b":"x","a":null})");
  ASSERT_TRUE(doc.ok());
  std::map<std::string, std::string> m = {{"c", "kept"}};
  EXPECT_FALSE(DecodeJSONStringMap(*doc, "meta", m));
  // Decoding adds to the map without clearing it, so "c" survives, and the null member "a" is
  // stored as empty text.
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", ""}, {"b", "x"}, {"c", "kept"}}));

  util::Result<JSON> bad = ParseJSON(R"({"a":["x"]})");
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(DecodeJSONStringMap(*bad, "meta", m).text(),
            "json: cannot unmarshal array into field meta of type string");
}

}  // namespace
}  // namespace util
