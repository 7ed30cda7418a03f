// The login, logout and token commands, with answers piped on standard input.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

const std::string kTokenPath = ".config/zorv-manager-cli/tokens.json";
const std::string kSessionFile = R"({"access_token":"access-1","refresh_token":"refresh-1"})";
const std::string kNewTokenFile = R"({"access_token":"access-2","refresh_token":"refresh-2"})";

pb::Auth::FlowInitResult initResult(pb::Auth::LoginFlowState state) {
  pb::Auth::FlowInitResult r;
  r.set_state(state);
  r.set_flow_token("flow-1");
  return r;
}

pb::Auth::FlowResult authenticated() {
  pb::Auth::FlowResult r;
  r.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  r.mutable_token()->set_access_token("access-2");
  r.mutable_token()->set_refresh_token("refresh-2");
  return r;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A session whose command reads `input` from a pipe.
ProcessResult runPiped(const Session& s, std::vector<std::string> args, std::string input = "") {
  ProcessOptions o = s.options(std::move(args));
  o.stdinKind = Stdin::kPipe;
  o.input = std::move(input);
  return Run(o);
}

// The flow calls of a login carry no token and no deadline; the connection's probe is not one.
void expectPlainContext(const Session& s) {
  for (const RecordedCall& c : s.manager.Calls()) {
    if (c.method == kProbeMethod) continue;
    SCOPED_TRACE(c.method);
    EXPECT_FALSE(c.hasAuthorization());
    EXPECT_TRUE(std::isinf(c.deadlineSeconds()));
  }
}

// The methods called after the connection's probe, in order.
std::vector<std::string> commandMethods(const Session& s) {
  std::vector<std::string> out;
  for (const std::string& m : s.manager.Methods())
    if (m != kProbeMethod) out.push_back(m);
  return out;
}

TEST(AuthLoginTest, IdentifierRulesComeBeforeAnyPromptOrCall) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string none =
      "must provide exactly one of: username (-u), email (-e), or phone number (--country-code "
      "and --phone-number)\n";
  const std::string multiple =
      "must provide exactly one of: username, email, or phone number, not multiple\n";
  const std::string halfPhone = "phone login requires both --country-code and --phone-number\n";
  const Case cases[] = {
      {{"auth", "login"}, none},
      {{"auth", "login", "--password=x"}, none},
      {{"auth", "login", "-u", "admin", "-e", "a@example.com"}, multiple},
      {{"auth", "login", "-e", "a@example.com", "--country-code", "86"}, multiple},
      {{"auth", "login", "-u", "admin", "--phone-number", "13800138000"}, multiple},
      {{"auth", "login", "--country-code", "86"}, halfPhone},
      {{"auth", "login", "--phone-number", "13800138000", "-p"}, halfPhone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Session s;
    // A line on stdin: had the password been asked for, it would have been read.
    ProcessResult r = runPiped(s, c.args, "secret\n");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(commandMethods(s), std::vector<std::string>{});
  }
}

TEST(AuthLoginTest, PasswordPromptNeedsATerminal) {
  Session s;
  ProcessResult r = runPiped(s, {"auth", "login", "-u", "admin", "--password"}, "secret\n");
  EXPECT_EQ(r.out, "Password: \ninappropriate ioctl for device\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(commandMethods(s), std::vector<std::string>{});
  EXPECT_EQ(fileText(s.home.file(kTokenPath)), kSessionFile);
}

TEST(AuthLoginTest, PasswordLogins) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    pb::Auth::LoginFlowState initState;
    std::string wantInit;  // FlowInitReq without device_info
    std::vector<std::string> wantMethods;
    std::string out;
  };
  const std::vector<std::string> direct = {"AuthFlowInit", "AuthFlowVerify"};
  const Case cases[] = {
      {"user name",
       {"auth", "login", "-u", "admin", "--password=s3cret"},
       pb::Auth::LOGIN_FLOW_VERIFY_REQUIRED,
       "method: CREDENTIAL_USERNAME_PASSWORD username: \"admin\"",
       direct,
       "Successfully logged in as admin\n"},
      {"phone with a plus sign",
       {"auth", "login", "--country-code", "+86", "--phone-number", "13800138000", "-ps3cret"},
       pb::Auth::LOGIN_FLOW_VERIFY_REQUIRED,
       "method: CREDENTIAL_PHONE_PASSWORD phone { country_code: \"86\" number: \"13800138000\" }",
       direct,
       "Successfully logged in as +86 13800138000\n"},
      {"e-mail, challenge first",
       {"auth", "login", "--email", "a@example.com", "--password=s3cret"},
       pb::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED,
       "method: CREDENTIAL_EMAIL_PASSWORD email: \"a@example.com\"",
       {"AuthFlowInit", "AuthFlowGetChallenge", "AuthFlowVerify"},
       "Successfully logged in as a@example.com\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.manager.Reply("AuthFlowInit", initResult(c.initState));
    s.manager.Reply("AuthFlowVerify", authenticated());
    ProcessResult r = runPiped(s, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(commandMethods(s), c.wantMethods);
    expectPlainContext(s);

    auto inits = s.requests<pb::Auth::FlowInitReq>("AuthFlowInit");
    ASSERT_EQ(inits.size(), 1u);
    const pb::Device::Info device = inits[0].device_info();
    EXPECT_EQ(device.os(), "linux");
    EXPECT_EQ(device.model(), "manager-cli");
    EXPECT_EQ(device.category(), 7);
    EXPECT_EQ(device.type(), 4);
    EXPECT_EQ(device.language(), 1);
    EXPECT_FALSE(device.name().empty());
    EXPECT_FALSE(device.version().empty());
    inits[0].clear_device_info();
    EXPECT_EQ(textOf(inits[0]), c.wantInit);

    for (auto& challenge : s.requests<pb::Auth::FlowChallengeReq>("AuthFlowGetChallenge"))
      EXPECT_EQ(textOf(challenge), "flow_token: \"flow-1\"");
    auto verifies = s.requests<pb::Auth::FlowVerifyReq>("AuthFlowVerify");
    ASSERT_EQ(verifies.size(), 1u);
    EXPECT_EQ(textOf(verifies[0]), "flow_token: \"flow-1\" password: \"s3cret\"");
    EXPECT_EQ(fileText(s.home.file(kTokenPath)), kNewTokenFile);
  }
}

TEST(AuthLoginTest, FailuresLeaveTheTokenFileAlone) {
  struct Case {
    std::string name;
    std::function<void(FakeManager&)> script;
    std::string out;
  };
  pb::Auth::FlowResult noToken;
  noToken.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  const std::string notFound = std::string(kNotFoundText) + "\n";
  const Case cases[] = {
      {"init refused",
       [](FakeManager& m) { m.Fail("AuthFlowInit", grpc::StatusCode::NOT_FOUND, kNotFoundStatus); },
       "login failed: " + notFound},
      {"challenge refused",
       [](FakeManager& m) {
         m.Reply("AuthFlowInit", initResult(pb::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED));
         m.Fail("AuthFlowGetChallenge", grpc::StatusCode::NOT_FOUND, kNotFoundStatus);
       },
       "failed to get login challenge: " + notFound},
      {"password refused",
       [](FakeManager& m) {
         m.Fail("AuthFlowVerify", grpc::StatusCode::UNAUTHENTICATED, " wrong password \n");
       },
       "login failed: wrong password\n"},
      {"authenticated without tokens",
       [noToken](FakeManager& m) { m.Reply("AuthFlowVerify", noToken); },
       "login succeeded but no token received\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    c.script(s.manager);
    ProcessResult r = runPiped(s, {"auth", "login", "-u", "admin", "--password=s3cret"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(fileText(s.home.file(kTokenPath)), kSessionFile);
  }
}

TEST(AuthLoginTest, CodeLogins) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    pb::Auth::LoginFlowState initState;
    std::string disclosedCode;
    std::string input;
    std::string wantInit;  // FlowInitReq without device_info
    std::vector<std::string> wantMethods;
    std::string wantCode;  // sent with AuthFlowVerify
    std::string out;
    int exit = 0;
  };
  const std::string emailInit = "method: CREDENTIAL_EMAIL_CODE email: \"a@example.com\"";
  const std::string phoneInit =
      "method: CREDENTIAL_PHONE_CODE phone { country_code: \"86\" number: \"13800138000\" }";
  const std::vector<std::string> emailArgs = {"auth", "login-email-code", "-e", "a@example.com"};
  const std::vector<std::string> sendAndVerify = {"AuthFlowInit", "AuthFlowGetChallenge",
                                                  "AuthFlowVerify"};
  const std::vector<std::string> initOnly = {"AuthFlowInit"};
  const std::string emailSent =
      "Sending verification code to email: a@example.com\n"
      "Verification code has been sent to a@example.com\n";
  const std::string prompt = "Enter verification code: ";
  const Case cases[] = {
      {"e-mail, code given",
       {"auth", "login-email-code", "-e", "a@example.com", "--code", "C1"},
       pb::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED,
       "",
       "",
       emailInit,
       {"AuthFlowInit", "AuthFlowVerify"},
       "C1",
       "Successfully logged in with email: a@example.com\n"},
      {"e-mail, code sent and typed", emailArgs, pb::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED, "",
       "  123456 \nnext\n", emailInit, sendAndVerify, "123456",
       emailSent + prompt + "Successfully logged in with email: a@example.com\n"},
      {"e-mail, code disclosed", emailArgs, pb::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED, "654321",
       "654321\n", emailInit, sendAndVerify, "654321",
       emailSent + "Verification code: 654321\n" + prompt +
           "Successfully logged in with email: a@example.com\n"},
      {"e-mail, no challenge wanted",
       emailArgs,
       pb::Auth::LOGIN_FLOW_VERIFY_REQUIRED,
       "",
       "AbC\n",
       emailInit,
       {"AuthFlowInit", "AuthFlowVerify"},
       "AbC",
       prompt + "Successfully logged in with email: a@example.com\n"},
      {"quit", emailArgs, pb::Auth::LOGIN_FLOW_VERIFY_REQUIRED, "", "QUIT\n123\n", emailInit,
       initOnly, "", prompt + "login cancelled by user\n", 1},
      {"empty line", emailArgs, pb::Auth::LOGIN_FLOW_VERIFY_REQUIRED, "", " \t\n123\n", emailInit,
       initOnly, "", prompt + "verification code cannot be empty\n", 1},
      {"end of input", emailArgs, pb::Auth::LOGIN_FLOW_VERIFY_REQUIRED, "", "123", emailInit,
       initOnly, "", prompt + "error reading input: EOF\n", 1},
      {"phone, plus signs removed",
       {"auth", "login-phone-code", "--country-code", "++86", "--phone-number", "13800138000"},
       pb::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED,
       "",
       "9\n",
       phoneInit,
       sendAndVerify,
       "9",
       "Sending verification code to phone: +86 13800138000\n"
       "Verification code has been sent to +86 13800138000\n" +
           prompt + "Successfully logged in with phone: +86 13800138000\n"},
      {"phone, code given",
       {"auth", "login-phone-code", "--country-code", "86", "--phone-number", "13800138000", "-c",
        "77"},
       pb::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED,
       "",
       "",
       phoneInit,
       {"AuthFlowInit", "AuthFlowVerify"},
       "77",
       "Successfully logged in with phone: +86 13800138000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.manager.Reply("AuthFlowInit", initResult(c.initState));
    pb::Auth::FlowChallengeResult challenge;
    challenge.set_code(c.disclosedCode);
    s.manager.Reply("AuthFlowGetChallenge", challenge);
    s.manager.Reply("AuthFlowVerify", authenticated());
    ProcessResult r = runPiped(s, c.args, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, c.exit);
    EXPECT_EQ(commandMethods(s), c.wantMethods);
    expectPlainContext(s);

    auto inits = s.requests<pb::Auth::FlowInitReq>("AuthFlowInit");
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].device_info().model(), "manager-cli");
    inits[0].clear_device_info();
    EXPECT_EQ(textOf(inits[0]), c.wantInit);
    for (auto& req : s.requests<pb::Auth::FlowChallengeReq>("AuthFlowGetChallenge"))
      EXPECT_EQ(textOf(req), "flow_token: \"flow-1\"");
    for (auto& req : s.requests<pb::Auth::FlowVerifyReq>("AuthFlowVerify"))
      EXPECT_EQ(textOf(req), "flow_token: \"flow-1\" code: \"" + c.wantCode + "\"");
    EXPECT_EQ(fileText(s.home.file(kTokenPath)), c.exit == 0 ? kNewTokenFile : kSessionFile);
  }
}

TEST(AuthLoginTest, CodeLoginFailures) {
  Session s;
  s.manager.Reply("AuthFlowInit", initResult(pb::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED));
  s.manager.Fail("AuthFlowGetChallenge", grpc::StatusCode::NOT_FOUND, kNotFoundStatus);
  ProcessResult r = runPiped(s, {"auth", "login-email-code", "-e", "a@example.com"}, "1\n");
  EXPECT_EQ(r.out,
            "Sending verification code to email: a@example.com\n"
            "failed to send verification code: " +
                std::string(kNotFoundText) + "\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(commandMethods(s), (std::vector<std::string>{"AuthFlowInit", "AuthFlowGetChallenge"}));
}

TEST(AuthLoginTest, CodeLoginsRequireTheirFlags) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"auth", "login-email-code"}, "required flag(s) \"email\" not set\n"},
      {{"auth", "login-phone-code", "--country-code", "86"},
       "required flag(s) \"phone-number\" not set\n"},
      {{"auth", "login-phone-code"},
       "required flag(s) \"country-code\", \"phone-number\" not set\n"},
  };
  for (const auto& [args, out] : cases) {
    Session s;
    ProcessResult r = runPiped(s, args);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(commandMethods(s), std::vector<std::string>{});
  }
}

TEST(AuthLogoutTest, ClearsTheTokenFileOnlyAfterTheManagerAccepted) {
  Session s;
  ProcessResult r = s.run({"auth", "logout"});
  EXPECT_EQ(r.out, "Successfully logged out\n");
  EXPECT_EQ(r.exitCode, 0);
  auto calls = s.manager.Calls("AuthLogout");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].authorization(), std::vector<std::string>{kSessionAccessToken});
  EXPECT_GT(calls[0].deadlineSeconds(), 8.0);
  EXPECT_EQ(fileText(s.home.file(kTokenPath)), "<missing>");
}

TEST(AuthLogoutTest, RefusedLogoutKeepsTheTokenFile) {
  Session s;
  // An expired token is not refreshed for a logout.
  s.manager.Fail("AuthLogout", grpc::StatusCode::UNAUTHENTICATED,
                 R"({"code":"shared.auth.access_token_expired","reason":"expired","chain":["x"],)"
                 R"("trace_id":"t"})");
  ProcessResult r = s.run({"auth", "logout"});
  EXPECT_EQ(r.out, "logout failed: shared.auth.access_token_expired: expired\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(commandMethods(s), std::vector<std::string>{"AuthLogout"});
  EXPECT_EQ(fileText(s.home.file(kTokenPath)), kSessionFile);
}

TEST(AuthLogoutTest, TokenFileThatCannotBeRemovedIsOnlyReported) {
  Session s;
  const std::string path = s.home.file(kTokenPath);
  ASSERT_EQ(std::remove(path.c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  ProcessResult r = s.run({"auth", "logout"});
  EXPECT_EQ(r.out, "token clear failed refusing to clear tokens from directory " + path +
                       "\nSuccessfully logged out\n");
  EXPECT_EQ(r.exitCode, 0);
}

TEST(AuthRefreshTokenTest, SavesTheNewPair) {
  Session s;
  pb::Auth::Tokens fresh;
  fresh.set_access_token("access-2");
  fresh.set_refresh_token("refresh-2");
  s.manager.Reply("AuthRefreshToken", fresh);
  ProcessResult r = s.run({"auth", "refresh-token"});
  EXPECT_EQ(r.out, "Successfully refreshed tokens\n");
  EXPECT_EQ(r.exitCode, 0);
  auto reqs = s.requests<pb::Auth::Tokens>("AuthRefreshToken");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(textOf(reqs[0]), "access_token: \"access-1\" refresh_token: \"refresh-1\"");
  expectPlainContext(s);
  EXPECT_EQ(fileText(s.home.file(kTokenPath)), kNewTokenFile);
}

TEST(AuthRefreshTokenTest, Failures) {
  {
    SCOPED_TRACE("refused");
    Session s;
    s.manager.Fail("AuthRefreshToken", grpc::StatusCode::UNAUTHENTICATED, kNotFoundStatus);
    ProcessResult r = s.run({"auth", "refresh-token"});
    EXPECT_EQ(r.out, "failed to refresh token: " + std::string(kNotFoundText) + "\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(fileText(s.home.file(kTokenPath)), kSessionFile);
  }
  {
    SCOPED_TRACE("no token file");
    Session s;
    ASSERT_EQ(std::remove(s.home.file(kTokenPath).c_str()), 0);
    ProcessResult r = s.run({"auth", "refresh-token"});
    EXPECT_EQ(r.out, "token file not found. Please login first: zorv-manager-cli auth login\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(commandMethods(s), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace e2e
