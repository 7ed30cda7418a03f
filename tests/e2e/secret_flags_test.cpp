// Flags that carry a password or a code: an error of the parser never shows a word that may be
// one, in text or in the json error document.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "session.h"

namespace e2e {
namespace {

const std::string kSecret = "s3cret";

TEST(SecretFlagsTest, ParserErrorsNeverShowAWordASecretFlagMayHaveTaken) {
  struct Case {
    std::vector<std::string> args;  // "s3cret" is the word that must not show
    std::string error;
  };
  const Case cases[] = {
      // A "--" after a password flag given alone hands the mask on to the word after it.
      {{"auth", "login", "-u", "admin", "-p", "--", "s3cret"},
       "unknown command \"********\" for \"zorv-manager-cli auth login\""},
      {{"auth", "login", "-u", "admin", "--password", "--", "s3cret"},
       "unknown command \"********\" for \"zorv-manager-cli auth login\""},
      {{"user", "create", "-u", "alice", "-p", "--", "s3cret"},
       "unknown command \"********\" for \"zorv-manager-cli user create\""},
      // A cluster holding a secret flag's letter is hidden from that letter on.
      {{"auth", "login", "-u", "admin", "-xps3cret"}, "unknown shorthand flag: 'x' in -x********"},
      {{"user", "create", "-u", "alice", "-xps3cret"}, "unknown shorthand flag: 'x' in -x********"},
      {{"auth", "modify-password", "-xos3cret"}, "unknown shorthand flag: 'x' in -x********"},
      {{"user", "reset-pwd", "-u", "acc-1", "-xns3cret"},
       "unknown shorthand flag: 'x' in -x********"},
      {{"auth", "login-email-code", "-e", "a@example.com", "-xcs3cret"},
       "unknown shorthand flag: 'x' in -x********"},
      // The word after a password's or a code's value: the rest of a value holding a blank, or
      // the next secret with its flag left out.
      {{"auth", "modify-password", "-o", "old", "s3cret"},
       "unknown command \"********\" for \"zorv-manager-cli auth modify-password\""},
      {{"auth", "modify-password", "--old-password", "old", "--", "s3cret"},
       "unknown command \"********\" for \"zorv-manager-cli auth modify-password\""},
      {{"auth", "modify-password", "-o", "old", "-n", "new", "s3cret"},
       "unknown command \"********\" for \"zorv-manager-cli auth modify-password\""},
      {{"auth", "modify-password", "-n", "new", "-Zs3cret"},
       "unknown shorthand flag: '*' in ********"},
      {{"user", "reset-pwd", "-u", "acc-1", "--new-pwd", "new", "s3cret"},
       "unknown command \"********\" for \"zorv-manager-cli user reset-pwd\""},
      {{"auth", "bind-email", "-e", "a@example.com", "-c", "12", "s3cret"},
       "unknown command \"********\" for \"zorv-manager-cli auth bind-email\""},
      {{"auth", "bind-phone", "--country-code", "86", "--phone-number", "1380", "--code", "12",
        "--s3cret"},
       "unknown flag: ********"},
      {{"auth", "bind-totp", "--code", "12", "s3cret"},
       "unknown command \"********\" for \"zorv-manager-cli auth bind-totp\""},
      {{"auth", "login-email-code", "-e", "a@example.com", "-c", "12", "s3cret"},
       "unknown command \"********\" for \"zorv-manager-cli auth login-email-code\""},
      {{"auth", "login-phone-code", "--country-code", "86", "--phone-number", "1380", "-c", "12",
        "s3cret"},
       "unknown command \"********\" for \"zorv-manager-cli auth login-phone-code\""},
  };
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      std::vector<std::string> args = c.args;
      if (json) args.insert(args.begin(), {"--output", "json"});
      SCOPED_TRACE(::testing::PrintToString(args));
      Session s;
      const ProcessResult r = s.run(args);
      if (json) {
        const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
        EXPECT_EQ(doc, nlohmann::json({{"error", {{"description", c.error}}}})) << r.out;
      } else {
        EXPECT_EQ(r.out, c.error + "\n");
      }
      EXPECT_EQ(r.out.find(kSecret), std::string::npos);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(s.manager.Methods(), std::vector<std::string>{});
    }
  }
}

// The same lines with the value in the flag's own word, or no secret flag before the word,
// show every word as typed.
TEST(SecretFlagsTest, OtherWordsShowAsTyped) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"auth", "modify-password", "--old-password=old", "word"},
       "unknown command \"word\" for \"zorv-manager-cli auth modify-password\""},
      {{"auth", "modify-password", "-oold", "word"},
       "unknown command \"word\" for \"zorv-manager-cli auth modify-password\""},
      {{"auth", "bind-email", "-c", "12", "-e", "a@example.com", "word"},
       "unknown command \"word\" for \"zorv-manager-cli auth bind-email\""},
      {{"auth", "login", "-u", "admin", "-xuword"}, "unknown shorthand flag: 'x' in -xuword"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Session s;
    const ProcessResult r = s.run(c.args);
    EXPECT_EQ(r.out, c.error + "\n");
    EXPECT_EQ(r.exitCode, 1);
  }
}

}  // namespace
}  // namespace e2e
