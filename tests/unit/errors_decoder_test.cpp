/*
 * Checks how error text received from a call becomes a structured record and then a single line
 * for the user. parse() decides whether a message is structured, the handler completes the record
 * or wraps plain text in a new one, and GetGRPCErrorDesc() formats the outcome. Errors that carry
 * no call status take a different path in the last two steps: the handler still decodes their
 * text, while the description leaves them as they are.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <regex>
#include <string>

#include "errors/decoder.h"
#include "errors/description.h"

namespace errors {
namespace {

// Accepts lower-case version 4 UUIDs only: the third group starts with 4 and the fourth with 8, 9,
// a or b. The whole string must match, and the pattern is compiled once.
bool IsTraceID(const std::string& id) {
  static const std::regex form(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, form);
}

struct ParseCase {
  std::string message;
  std::optional<std::string> wantCode;  // nullopt: not a structured error
};

TEST(ParseTest, RecognisesStructuredErrorsOnly) {
  // An object counts as structured when code, chain or trace_id ends up non-null, even if empty; a
  // reason alone is not enough. A later null cancels an earlier value, as in
  // {"code":"c","code":null}. One field of the wrong type, or text after the object, rejects the
  // whole message.
  const ParseCase cases[] = {
      {R"({"code":"c"})", "c"},
      {" \n\t{\"code\":\"c\"}\r\n ", "c"},
      {"\u00a0\u3000{\"code\":\"c\"}\u2028", "c"},
      {R"({"CODE":"c"})", "c"},
      {R"({"code":""})", ""},
      {R"({"chain":[]})", ""},
      {R"({"chain":["p"]})", ""},
      {R"({"trace_id":"t"})", ""},
      {R"({"code":null,"trace_id":"t"})", ""},
      {R"({"code":"\ud800"})", "\uFFFD"},
      {R"({"reason":"r"})", std::nullopt},
      {R"({"code":null,"chain":null,"trace_id":null,"reason":"r"})", std::nullopt},
      {R"({"code":"c","code":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"code":5})", std::nullopt},
      {R"({"chain":"p"})", std::nullopt},
      {R"({"code":"c","meta":5})", std::nullopt},
      {R"({"code":"c","reason":["r"]})", std::nullopt},
      {R"({"code":"c"} trailing)", std::nullopt},
      {R"({"code":"c")", std::nullopt},
      {R"([{"code":"c"}])", std::nullopt},
      {R"(x{"code":"c"})", std::nullopt},
      {"", std::nullopt},
      {" \n ", std::nullopt},
      {"plain failure", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    std::optional<Error> got = parse(c.message);
    // Both sides must agree on presence before either optional is dereferenced below.
    ASSERT_EQ(got.has_value(), c.wantCode.has_value()) << c.message;
    if (got) {
      EXPECT_EQ(got->Code, *c.wantCode) << c.message;
    }
  }
}

TEST(ParseTest, ReturnsTheWholeRecordUnadopted) {
  // parse() only reads: the chain stays {"p"} with no local service appended, and the trace stays
  // as sent.
  std::optional<Error> got =
      parse(R"({"code":"c","meta":{"k":"v"},"reason":"r","chain":["p"],"trace_id":"t"})");
  ASSERT_TRUE(got);
  EXPECT_EQ(
      *got,
      (Error{.Code = "c", .Meta = {{"k", "v"}}, .Reason = "r", .Chain = {"p"}, .TraceID = "t"}));
}

TEST(DecoderTest, ServiceIsZorv) { EXPECT_EQ(errHandler().service(), "zorv"); }

TEST(DecoderTest, AdoptFillsWhatIsMissing) {
  struct Case {
    Error in;
    std::string wantCode;
    std::vector<std::string> wantChain;
    std::string wantTrace;  // "" means a new identifier
  };
  // The service name is appended unless it is already last. Only the last entry is compared, so
  // {"zorv", "p"} becomes {"zorv", "p", "zorv"}, recording a second pass. A code or trace that is
  // already set is kept.
  const Case cases[] = {
      {{}, "shared.system.internal", {"zorv"}, ""},
      {{.Code = "c", .Chain = {"p"}, .TraceID = "t"}, "c", {"p", "zorv"}, "t"},
      {{.Code = "c", .Chain = {"p", "zorv"}, .TraceID = "t"}, "c", {"p", "zorv"}, "t"},
      {{.Code = "c", .Chain = {"zorv", "p"}, .TraceID = "t"}, "c", {"zorv", "p", "zorv"}, "t"},
  };
  for (const Case& c : cases) {
    Error e = errHandler().FromError(c.in);
    EXPECT_EQ(e.Code, c.wantCode);
    EXPECT_EQ(e.Chain, c.wantChain);
    if (c.wantTrace.empty()) {
      EXPECT_TRUE(IsTraceID(e.TraceID)) << e.TraceID;
    } else {
      EXPECT_EQ(e.TraceID, c.wantTrace);
    }
  }
}

TEST(DecoderTest, FromErrorStringMakesAnInternalErrorOfPlainText) {
  // Plain text is kept exactly, outer spaces included. The JSON sample has only a reason, so it is
  // not structured and becomes the reason as a whole.
  const std::string texts[] = {"boom", "  spaced out \n", "", R"({"reason":"r"})"};
  for (const std::string& text : texts) {
    Error e = errHandler().FromErrorString(text);
    EXPECT_EQ(e.Code, "shared.system.internal");
    EXPECT_EQ(e.Reason, text);
    EXPECT_EQ(e.Chain, std::vector<std::string>{"zorv"});
    EXPECT_TRUE(IsTraceID(e.TraceID)) << e.TraceID;
    EXPECT_TRUE(e.Meta.empty());
  }
  // Two calls with the same text still get different identifiers, so the trace is not derived from
  // the message.
  EXPECT_NE(errHandler().FromErrorString("x").TraceID, errHandler().FromErrorString("x").TraceID);
}

TEST(DecoderTest, FromErrorStringAdoptsAStructuredError) {
  // Being structured does not guarantee a code: the empty one is replaced by the internal code,
  // while reason and chain come from the message.
  Error e = errHandler().FromErrorString(R"( {"code":"","reason":"r","chain":["p"]} )");
  EXPECT_EQ(e.Code, "shared.system.internal");
  EXPECT_EQ(e.Reason, "r");
  EXPECT_EQ(e.Chain, (std::vector<std::string>{"p", "zorv"}));
  EXPECT_TRUE(IsTraceID(e.TraceID));
}

TEST(DecoderTest, DecodeGRPCErrorReadsTheStatusMessageOfACall) {
  // An error object that holds no error converts to false, and the handler returns an empty
  // optional for it rather than inventing a record.
  EXPECT_FALSE(errHandler().DecodeGRPCError(util::Error()));
  EXPECT_FALSE(errHandler().FromError(util::Error()));

  // The message has no chain, so the local service becomes its first and only entry. Status 16 is
  // gRPC's UNAUTHENTICATED, and it does not affect the decoded code.
  std::optional<Error> call = errHandler().DecodeGRPCError(
      util::Error::FromRpc(16, R"({"code":"shared.auth.access_token_expired","trace_id":"t"})"));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->Code, "shared.auth.access_token_expired");
  EXPECT_EQ(call->TraceID, "t");
  EXPECT_EQ(call->Chain, std::vector<std::string>{"zorv"});

  // The status message, not the runtime's "rpc error: code = …" text, becomes the reason.
  std::optional<Error> plainCall = errHandler().DecodeGRPCError(util::Error::FromRpc(14, "down"));
  ASSERT_TRUE(plainCall);
  EXPECT_EQ(plainCall->Code, "shared.system.internal");
  EXPECT_EQ(plainCall->Reason, "down");

  // Without a call status the error's own text is decoded.
  std::optional<Error> local = errHandler().DecodeGRPCError(util::Error::New(R"({"code":"c"})"));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->Code, "c");
  std::optional<Error> plainLocal = errHandler().DecodeGRPCError(util::Error::New("disk full"));
  ASSERT_TRUE(plainLocal);
  EXPECT_EQ(plainLocal->Reason, "disk full");
}

struct DescCase {
  util::Error in;
  std::string want;
};

TEST(GetGRPCErrorDescTest, DescribesACallInOneLine) {
  const std::string kLogin =
      "invalid token. Please run 'zorv-manager-cli auth login' to authenticate";
  const std::string kExpired =
      "token expired. Please run 'zorv-manager-cli auth login' to re-authenticate";
  // Metadata is printed in key order, and chain and trace are left out. Plain messages are trimmed
  // before they are compared with the known token texts, but a structured reason is not, so "
  // invalid token" inside JSON gets no login hint. The comparison is exact and case-sensitive, and
  // a longer text that merely starts with "invalid token" stays as it is.
  const DescCase cases[] = {
      {util::Error::FromRpc(3, R"({"code":"C","meta":{"b":"x","a":"y"},"reason":"R"})"),
       "C {a=y,b=x}: R"},
      {util::Error::FromRpc(3, R"({"code":"C"})"), "C"},
      {util::Error::FromRpc(3, R"({"code":"","trace_id":"t"})"), "shared.system.internal"},
      {util::Error::FromRpc(3, R"({"code":"","reason":"R","chain":[]})"),
       "shared.system.internal: R"},
      {util::Error::FromRpc(3, R"({"code":"C","chain":["p","q"],"trace_id":"T"})"), "C"},
      {util::Error::FromRpc(16, R"({"code":"C","reason":"invalid token"})"), "C: " + kLogin},
      {util::Error::FromRpc(16, R"({"code":"C","reason":"user login token has expired"})"),
       "C: " + kExpired},
      {util::Error::FromRpc(
           16, R"({"code":"C","reason":"authentication token has expired, login to renew"})"),
       "C: " + kExpired},
      {util::Error::FromRpc(16, R"({"code":"C","reason":" invalid token"})"), "C:  invalid token"},
      {util::Error::FromRpc(16, " \n{\"code\":\"C\",\"reason\":\"R\"}\n"), "C: R"},
      {util::Error::FromRpc(16, "invalid token"), kLogin},
      {util::Error::FromRpc(16, "  user login token has expired\n"), kExpired},
      {util::Error::FromRpc(16, "\tauthentication token has expired, login to renew "), kExpired},
      {util::Error::FromRpc(16, "invalid token: signature mismatch"),
       "invalid token: signature mismatch"},
      {util::Error::FromRpc(16, "Invalid token"), "Invalid token"},
      {util::Error::FromRpc(13, "  {\"reason\":\"r\"}  "), R"({"reason":"r"})"},
      {util::Error::FromRpc(13, R"({"code":5,"reason":"r"})"), R"({"code":5,"reason":"r"})"},
      {util::Error::FromRpc(14, " connection refused "), "connection refused"},
      {util::Error::FromRpc(4, " connection refused "), "connection refused"},
      {util::Error::FromRpc(2, ""), ""},
  };
  for (const DescCase& c : cases) {
    util::Error got = GetGRPCErrorDesc(c.in);
    // The result must still count as an error even when its text is empty, as with status 2 and no
    // message.
    EXPECT_TRUE(got) << c.in.rpc()->message;
    EXPECT_EQ(got.text(), c.want) << c.in.rpc()->message;
    // The description is a plain error without the call status, so describing it again would leave
    // it unchanged.
    EXPECT_FALSE(got.rpc()) << c.in.rpc()->message;
  }
}

TEST(GetGRPCErrorDescTest, LeavesOtherErrorsUnchanged) {
  EXPECT_FALSE(GetGRPCErrorDesc(util::Error()));

  util::Error local = util::Error::FromErrno(ENOENT, "open /x: no such file or directory");
  // Wrapping adds a prefix but keeps the errno, and the description step must not lose it, or
  // callers could no longer recognise a missing file.
  util::Error got = GetGRPCErrorDesc(local.Wrap("failed to read: "));
  EXPECT_EQ(got.text(), "failed to read: open /x: no such file or directory");
  EXPECT_TRUE(got.IsNotExist());

  const std::string structuredText = R"({"code":"C","reason":"invalid token"})";
  // Without a call status even well-formed structured text is not decoded and "invalid token" gets
  // no hint. DecodeGRPCError() differs, since it does decode such local text.
  EXPECT_EQ(GetGRPCErrorDesc(util::Error::New(structuredText)).text(), structuredText);
  EXPECT_EQ(GetGRPCErrorDesc(util::Error::New("invalid token")).text(), "invalid token");
}

}  // namespace
}  // namespace errors
