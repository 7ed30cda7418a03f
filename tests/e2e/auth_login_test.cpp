// The login, logout and token commands and the login flow they drive, with answers piped on
// standard input.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include "manager/web-manager/api.grpc.pb.h"
#include "qr_scan.h"
#include "session.h"
#include "token_file.h"
#include "utils/text.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;
using Script = std::function<void(FakeManager&)>;

// Path of the token file, relative to the session's home directory; the tests turn it into a real
// path with `s.home.file`.
const std::string kTokenPath = ".config/zorv-manager-cli/tokens.json";
// Text of the token file as a new session has it. Failing commands are checked against it byte for
// byte, so even a rewrite with the same tokens in another layout would show.
const std::string kSessionFile = R"({"access_token":"access-1","refresh_token":"refresh-1"})";

// The token file after a login that saved access-2/refresh-2.
std::string newTokenFile(const Session& s) {
  // The expected text is built from the session's own manager, so it has to be made for each
  // session and cannot be a shared constant.
  return savedTokens(s.manager, "access-2", "refresh-2");
}

// "flow-1" marks the first factor of a login. Results for the steps after it carry "mfa-1" instead
// (see `inState`), so the text of a recorded request shows which answer its flow token was taken
// from.
pb::Auth::FlowInitResult initResult(pb::Auth::LoginFlowState state) {
  pb::Auth::FlowInitResult r;
  r.set_state(state);
  r.set_flow_token("flow-1");
  return r;
}

// The final answer of a successful flow. Its pair differs from the access-1/refresh-1 a session
// starts with, so a token file that was written can be told from one left alone.
pb::Auth::FlowResult authenticated() {
  pb::Auth::FlowResult r;
  r.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  r.mutable_token()->set_access_token("access-2");
  r.mutable_token()->set_refresh_token("refresh-2");
  return r;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  // A file that cannot be opened gets a marker of its own, which keeps it apart from an empty
  // file, whose text is "". The logout test relies on this to see that the file is gone.
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A session whose command reads `input` from a pipe.
ProcessResult runPiped(const Session& s, std::vector<std::string> args, std::string input = "") {
  // With the default empty `input` the command meets the end of its input at the first read, so a
  // prompt fails with an EOF error instead of waiting for an answer.
  ProcessOptions o = s.options(std::move(args));
  o.stdinKind = Stdin::kPipe;
  o.input = std::move(input);
  return Run(o);
}

// The flow calls of a login carry no token and no deadline; the connection's probe is not one.
void expectPlainContext(const Session& s) {
  // This looks at the calls that were recorded and passes when there are none. Callers check which
  // calls were made separately.
  for (const RecordedCall& c : s.manager.Calls()) {
    if (c.method == kProbeMethod) continue;
    SCOPED_TRACE(c.method);
    // A login runs before there are valid tokens, yet the session does have a token file. This
    // shows that its old access token is not attached to the flow calls.
    EXPECT_FALSE(c.hasAuthorization());
    // A call made without a deadline is recorded with an infinite one.
    EXPECT_TRUE(std::isinf(c.deadlineSeconds()));
  }
}

// The methods called after the connection's probe, in order.
std::vector<std::string> commandMethods(const Session& s) {
  // An empty result means that the command made no call of its own; it says nothing about whether
  // the program connected.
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
  // The expected texts are compared with standard output, because that is where the program prints
  // its errors.
  const std::string none =
      "must provide exactly one of: username (-u), email (-e), or phone number (--country-code "
      "and --phone-number)\n";
  const std::string multiple =
      "must provide exactly one of: username, email, or phone number, not multiple\n";
  const std::string halfPhone = "phone login requires both --country-code and --phone-number\n";
  // The order of the rules shows where two of them apply. An e-mail address with only
  // `--country-code 86` is also half a phone number, but the answer is `multiple`, so counting the
  // kinds of identifier comes before checking that the phone number is complete. The last case
  // ends in a bare `-p`, which would ask for a password, and still gets the identifier error.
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
    // Each case gets a new session, so the calls recorded for one case cannot be mistaken for
    // those of the next.
    Session s;
    // A line on stdin: had the password been asked for, it would have been read.
    ProcessResult r = runPiped(s, c.args, "secret\n");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(commandMethods(s), std::vector<std::string>{});
  }
}

// A word after a password flag given alone was probably meant as the password: an error about
// it shows ******** for the word and '*' for a character of it; every other word shows as typed.
TEST(AuthLoginTest, AWordAfterAPasswordFlagNeverShowsInAnError) {
  struct Case {
    std::vector<std::string> after;  // the words after the command and its password flag
    std::string out;                 // with %s for the command path
  };
  // The mask goes by position, not by what the word looks like: a real flag such as `-u` is hidden
  // too when it directly follows the password flag. In `-Zhunter2` the unknown shorthand is Z, the
  // first character of a possible password, so it shows as '*' and the whole word as ********.
  // With `--username=bob hunter2` the word in the hidden position is `--username=bob`, which
  // parses without an error, so `hunter2` comes second and is shown.
  const Case cases[] = {
      {{"hunter2"}, "unknown command \"********\" for \"%s\"\n"},
      {{"-Zhunter2"}, "unknown shorthand flag: '*' in ********\n"},
      {{"--hunter2"}, "unknown flag: ********\n"},
      {{"---hunter2"}, "bad flag syntax: ********\n"},
      {{"-u"}, "flag needs an argument: '*' in ********\n"},
      {{"--username"}, "flag needs an argument: ********\n"},
      {{"--help=hunter2"},
       "invalid argument \"********\" for \"-h, --help\" flag: strconv.ParseBool: parsing "
       "\"********\": invalid syntax\n"},
      // Only the one word is hidden.
      {{"hunter2", "--bogus"}, "unknown flag: --bogus\n"},
      {{"--username=bob", "hunter2"}, "unknown command \"hunter2\" for \"%s\"\n"},
  };
  // Both commands take a password flag that may stand alone, and both must hide the word after it.
  // The user name is already given, so the error comes from the words appended below.
  const std::vector<std::vector<std::string>> commands = {
      {"auth", "login", "-u", "admin"},
      {"user", "create", "-u", "alice"},
  };
  // Two commands, two spellings of the flag and nine endings make 36 runs, each with its own
  // session.
  for (const auto& command : commands) {
    const std::string path = "zorv-manager-cli " + command[0] + " " + command[1];
    for (const char* flag : {"--password", "-p"}) {
      for (const Case& c : cases) {
        std::vector<std::string> args = command;
        args.push_back(flag);
        args.insert(args.end(), c.after.begin(), c.after.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        Session s;
        const ProcessResult r = s.run(args);
        std::string want = c.out;
        // Only some of the messages name the command. Where "%s" is absent `find` gives npos and
        // the text stays as it is; otherwise its two characters are replaced, giving for example
        // `for "zorv-manager-cli user create"`.
        if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, path);
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exitCode, 1);
        // The command line is rejected while it is parsed, so nothing may have reached the
        // manager.
        EXPECT_EQ(commandMethods(s), std::vector<std::string>{});
      }
    }
  }
  // A value attached to the flag is no word of its own, and the next word shows as typed.
  Session s;
  // Here the flag has its value after '=', so `hunter2` cannot have been meant as the password and
  // the message may show it.
  const ProcessResult r = s.run({"auth", "login", "-u", "admin", "--password=pw", "hunter2"});
  EXPECT_EQ(r.out, "unknown command \"hunter2\" for \"zorv-manager-cli auth login\"\n");
}

// A password flag without a value asks on the terminal. With a pipe as standard input the prompt
// is printed and reading then fails, so the piped line "secret" is not taken as the password.
// Scripts have `--password-stdin` for that.
TEST(AuthLoginTest, PasswordPromptNeedsATerminal) {
  Session s;
  ProcessResult r = runPiped(s, {"auth", "login", "-u", "admin", "--password"}, "secret\n");
  // The line end after the prompt is printed even though the read failed, so the error starts on a
  // line of its own.
  EXPECT_EQ(r.out, "Password: \ninappropriate ioctl for device\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(commandMethods(s), std::vector<std::string>{});
  EXPECT_EQ(fileText(s.home.file(kTokenPath)), kSessionFile);
}

// Each case runs a whole login and checks the printed text, the order of the calls, the content of
// each request and the saved file. The state in the answer to AuthFlowInit decides the path:
// VERIFY_REQUIRED goes straight to AuthFlowVerify, while CHALLENGE_REQUIRED puts
// AuthFlowGetChallenge in between, even for a password.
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
  // The phone case separates what is sent from what is shown: `+86` goes out as country code "86",
  // and the success line puts one plus sign back. It also covers the password attached to the
  // short flag, where `-ps3cret` means "s3cret".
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
    // The answers have to be in place before the command runs, since the program calls the manager
    // while `runPiped` is waiting for it.
    s.manager.Reply("AuthFlowInit", initResult(c.initState));
    s.manager.Reply("AuthFlowVerify", authenticated());
    ProcessResult r = runPiped(s, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(commandMethods(s), c.wantMethods);
    expectPlainContext(s);

    auto inits = s.requests<pb::Auth::FlowInitReq>("AuthFlowInit");
    // A fatal check, because the lines below index element 0. If it fails, it ends the whole test
    // and the remaining cases do not run.
    ASSERT_EQ(inits.size(), 1u);
    // This is a copy, so its fields stay readable after `clear_device_info` below has emptied the
    // request's own.
    const pb::Device::Info device = inits[0].device_info();
    EXPECT_EQ(device.os(), "linux");
    EXPECT_EQ(device.model(), "manager-cli");
    EXPECT_EQ(device.category(), 7);
    EXPECT_EQ(device.type(), 4);
    EXPECT_EQ(device.language(), 1);
    // The device name and the version are not fixed values here, so they are only required to be
    // present.
    EXPECT_FALSE(device.name().empty());
    EXPECT_FALSE(device.version().empty());
    // With the device taken out, the rest of the request can be compared as one text, which also
    // catches a field that was set but not expected.
    inits[0].clear_device_info();
    EXPECT_EQ(textOf(inits[0]), c.wantInit);

    // The loop runs zero times for logins without a challenge. That the call was made when it
    // should be is covered by `wantMethods`.
    for (auto& challenge : s.requests<pb::Auth::FlowChallengeReq>("AuthFlowGetChallenge"))
      EXPECT_EQ(textOf(challenge), "flow_token: \"flow-1\"");
    auto verifies = s.requests<pb::Auth::FlowVerifyReq>("AuthFlowVerify");
    ASSERT_EQ(verifies.size(), 1u);
    // The flow token comes from the answer to AuthFlowInit, which ties the two calls together. The
    // exact text also shows that no `code` is sent along with a password.
    EXPECT_EQ(textOf(verifies[0]), "flow_token: \"flow-1\" password: \"s3cret\"");
    EXPECT_EQ(fileText(s.home.file(kTokenPath)), newTokenFile(s));
  }
}

// --password-stdin: the first line of standard input is the password, for scripts that must not
// put it in their arguments.
TEST(AuthLoginTest, PasswordFromStandardInput) {
  struct Case {
    std::string name;
    std::vector<std::string> extra;  // after "auth login -u admin --password-stdin"
    std::string input;
    std::string wantOut;
    std::optional<std::string> wantPassword;  // nullopt: no login call
  };
  // The flags count as set by being given at all, so this error comes before standard input
  // matters. The short form `-p` is reported under its long name.
  const std::string exclusive =
      "if any flags in the group [password password-stdin] are set none of the others can be; "
      "[password password-stdin] were all set\n";
  // Only the line end is removed: "pw\r\n" gives "pw", and "s3 cret\nnext\n" gives "s3 cret" with
  // its inner space. The end of input may stand in for the line end, so "pw" alone is accepted,
  // unlike at the prompt for a verification code, where a last line without a line feed is an
  // error. An empty first line is an empty password; the program does not go on to "second".
  const Case cases[] = {
      {"a line", {}, "pw\n", "Successfully logged in as admin\n", "pw"},
      {"a line and more", {}, "s3 cret\nnext\n", "Successfully logged in as admin\n", "s3 cret"},
      {"a carriage return before the line feed",
       {},
       "pw\r\n",
       "Successfully logged in as admin\n",
       "pw"},
      {"no line end", {}, "pw", "Successfully logged in as admin\n", "pw"},
      {"an empty line", {}, "\nsecond\n", "password is empty\n", std::nullopt},
      {"no input", {}, "", "password is empty\n", std::nullopt},
      {"with --password too", {"--password=pw"}, "pw\n", exclusive, std::nullopt},
      {"with -p too", {"-ppw"}, "pw\n", exclusive, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    // The login is scripted for the failing cases as well. If one of them went on to call the
    // manager, the login would succeed and the checks below would show it.
    s.manager.Reply("AuthFlowInit", initResult(pb::Auth::LOGIN_FLOW_VERIFY_REQUIRED));
    s.manager.Reply("AuthFlowVerify", authenticated());
    std::vector<std::string> args = {"auth", "login", "-u", "admin", "--password-stdin"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProcessResult r = runPiped(s, args, c.input);
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.err, "");
    // The optional is tested for having a value, so cases with an expected password must exit with
    // 0 and the others with 1.
    EXPECT_EQ(r.exitCode, c.wantPassword ? 0 : 1);
    if (!c.wantPassword) {
      EXPECT_EQ(commandMethods(s), std::vector<std::string>{});
      EXPECT_EQ(fileText(s.home.file(kTokenPath)), kSessionFile);
      // The checks after this need a recorded login and read `*c.wantPassword`, which has no value
      // for these cases.
      continue;
    }
    auto verifies = s.requests<pb::Auth::FlowVerifyReq>("AuthFlowVerify");
    ASSERT_EQ(verifies.size(), 1u);
    EXPECT_EQ(verifies[0].password(), *c.wantPassword);
    EXPECT_EQ(fileText(s.home.file(kTokenPath)), newTokenFile(s));
  }
}

// What is typed on a terminal would be shown: the flag reads a pipe or a file only.
TEST(AuthLoginTest, PasswordFromStandardInputIsNeverReadFromATerminal) {
  Session s;
  ProcessOptions o = s.options({"auth", "login", "-u", "admin", "--password-stdin"});
  o.stdinKind = Stdin::kTerminal;
  const ProcessResult r = Run(o);
  // The line ends in "\r\n" because this run goes through a terminal, which turns a line feed into
  // that pair. Runs on a pipe show the bare "\n".
  EXPECT_EQ(r.out,
            "--password-stdin reads the password from a pipe or a file, not from a terminal\r\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(commandMethods(s), std::vector<std::string>{});
}

// Each case stops the flow at a different step, and the message names that step. Tokens are
// written only after a complete success, so the old pair must still be in the file afterwards.
TEST(AuthLoginTest, FailuresLeaveTheTokenFileAlone) {
  struct Case {
    std::string name;
    std::function<void(FakeManager&)> script;
    std::string out;
  };
  // The state says the login succeeded, but the token message is left unset. The program has to
  // treat that as a failure and not save an empty pair over the old one.
  pb::Auth::FlowResult noToken;
  noToken.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  const std::string notFound = std::string(kNotFoundText) + "\n";
  // Steps that a case does not script get the fake manager's own answer; "password refused" sets
  // up only the last call. Its status message is plain text and not JSON, and is printed with the
  // surrounding white space removed: " wrong password \n" becomes "wrong password".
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

// Logins with a code that was sent by e-mail or phone. When a challenge is required and no code
// was given, the program has one sent and then asks for it. A code on the command line skips both
// the sending and the prompt.
TEST(AuthLoginTest, CodeLogins) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    pb::Auth::LoginFlowState initState;
    // A code that the manager itself returns with the challenge. When it is not empty the program
    // prints it in a line of its own before the prompt; when it is empty there is no such line.
    std::string disclosedCode;
    std::string input;
    std::string wantInit;  // FlowInitReq without device_info
    std::vector<std::string> wantMethods;
    std::string wantCode;  // sent with AuthFlowVerify
    std::string out;
    // The default lets the successful cases leave this out; only the failing ones give a 1.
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
  // The prompt has no line end, and piped input is not echoed. The next message therefore follows
  // directly on the same line in every expected text.
  const std::string prompt = "Enter verification code: ";
  // With `--code` there is no AuthFlowGetChallenge even though the state asks for one, as the user
  // already holds a code. A typed code is trimmed but keeps its case: "  123456 \n" is sent as
  // "123456" and "AbC" as it is. "QUIT" cancels in any case, " \t\n" counts as empty, and neither
  // leads to a second prompt, so the "123" after them stays unread. "123" without a line feed is
  // an end of input and is not sent.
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
    // The challenge is scripted for every case, including those that must not ask for it;
    // `wantMethods` shows whether it was used.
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
    // Cases that stop at the prompt make no such call, so the loop is empty for them and
    // `wantCode` stays "".
    for (auto& req : s.requests<pb::Auth::FlowVerifyReq>("AuthFlowVerify"))
      EXPECT_EQ(textOf(req), "flow_token: \"flow-1\" code: \"" + c.wantCode + "\"");
    // The exit code also decides what must be on disk: the new pair after 0, the untouched old one
    // after anything else.
    EXPECT_EQ(fileText(s.home.file(kTokenPath)), c.exit == 0 ? newTokenFile(s) : kSessionFile);
  }
}

// The line about sending is printed before the call and "has been sent" only after it was
// accepted, so a refusal shows the first without the second. The program does not go on to the
// prompt, so the "1" on standard input is not used.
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

// Missing flags are reported together in one message, and only the missing ones are named. The
// check comes before any call.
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

// Unlike the login calls, a logout acts for the signed-in user, so it carries the session's access
// token and has a deadline.
TEST(AuthLogoutTest, ClearsTheTokenFileOnlyAfterTheManagerAccepted) {
  Session s;
  ProcessResult r = s.run({"auth", "logout"});
  EXPECT_EQ(r.out, "Successfully logged out\n");
  EXPECT_EQ(r.exitCode, 0);
  auto calls = s.manager.Calls("AuthLogout");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].authorization(), std::vector<std::string>{kSessionAccessToken});
  // The recorded value is the time left when the call arrived, so the bound is a little loose to
  // allow for a slow start.
  EXPECT_GT(calls[0].deadlineSeconds(), 8.0);
  EXPECT_EQ(fileText(s.home.file(kTokenPath)), "<missing>");
}

// The file is kept when the manager refuses, so the tokens stay available for another try.
TEST(AuthLogoutTest, RefusedLogoutKeepsTheTokenFile) {
  Session s;
  // An expired token is not refreshed for a logout.
  s.manager.Fail("AuthLogout", grpc::StatusCode::UNAUTHENTICATED,
                 R"({"code":"shared.auth.access_token_expired","reason":"expired","chain":["x"],)"
                 R"("trace_id":"t"})");
  ProcessResult r = s.run({"auth", "logout"});
  EXPECT_EQ(r.out, "logout failed: shared.auth.access_token_expired: expired\n");
  EXPECT_EQ(r.exitCode, 1);
  // A single AuthLogout and nothing else: neither a refresh nor a second attempt.
  EXPECT_EQ(commandMethods(s), std::vector<std::string>{"AuthLogout"});
  EXPECT_EQ(fileText(s.home.file(kTokenPath)), kSessionFile);
}

// By the time the file is cleared the manager has already accepted the logout, so a failure to
// clear it is printed before the success line and the exit code stays 0.
TEST(AuthLogoutTest, TokenFileThatCannotBeRemovedIsOnlyReported) {
  Session s;
  const std::string path = s.home.file(kTokenPath);
  // The file has to go first, because `mkdir` fails on a name that exists. With a directory in its
  // place the program cannot remove it as a token file.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  ProcessResult r = s.run({"auth", "logout"});
  EXPECT_EQ(r.out, "token clear failed refusing to clear tokens from directory " + path +
                       "\nSuccessfully logged out\n");
  EXPECT_EQ(r.exitCode, 0);
}

// The old pair travels in the request body, and the new pair from the answer replaces it in the
// file.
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
  // This also covers the use of `calls[0]` below, since both lists hold the calls to the same
  // method.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(textOf(reqs[0]), "access_token: \"access-1\" refresh_token: \"refresh-1\"");
  // No token in the metadata; the call deadline, as the call is made under the token file's lock.
  const auto calls = s.manager.Calls("AuthRefreshToken");
  EXPECT_FALSE(calls[0].hasAuthorization());
  // The two bounds enclose a deadline of about ten seconds. The lower one allows for time lost on
  // the way, and the upper one fails if no deadline was set, because that is recorded as infinite.
  EXPECT_GT(calls[0].deadlineSeconds(), 9.0);
  EXPECT_LE(calls[0].deadlineSeconds(), 10.5);
  EXPECT_EQ(fileText(s.home.file(kTokenPath)), newTokenFile(s));
}

// Each block has its own session and trace, so the two failures do not affect each other.
TEST(AuthRefreshTokenTest, Failures) {
  {
    SCOPED_TRACE("refused");
    Session s;
    // The status code and the message differ on purpose: the printed text comes from the message,
    // not from the gRPC code.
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
    // Without a file there is no refresh token to send, so the command ends before it calls the
    // manager.
    EXPECT_EQ(commandMethods(s), std::vector<std::string>{});
  }
}

// The login flow after the first factor, driven through `auth login`.

const std::string kSuccess = "Successfully logged in as admin\n";
// A wrong code as the manager reports it. The program prints `code` and `reason` from it, which
// gives the first line of `kRetry`.
const char* kWrongCodeStatus =
    R"({"code":"shared.auth.mfa.code_invalid","reason":"wrong code","chain":["a"],"trace_id":"t"})";
// What follows the name of the failed step, as in "MFA verification failed: " or "TOTP setup
// failed: ". After it the same prompt comes again.
const std::string kRetry =
    "shared.auth.mfa.code_invalid: wrong code\nPlease try again or type 'quit' to cancel\n";
const std::string kCodePrompt = "Enter verification code (or 'quit' to cancel): ";
// Used only while TOTP is being enrolled. Verifying a TOTP factor that already exists asks with
// `kCodePrompt`.
const std::string kTotpPrompt =
    "Enter the verification code from your authenticator app (or 'quit' to cancel): ";
// Printed once above and once below the QR code, which lets the test cut the code out of the
// output.
const std::string kRule = "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━";
// This heading and the next come only when the manager offers at least one factor. With an empty
// list the error stands alone.
const std::string kVerifyHeading = "Your account is protected by MFA.\n";
const std::string kSetupHeading = "Your account requires MFA setup before login can complete.\n";

// Takes an int so that a test can also send a number the enum has no name for, such as 42.
pb::Auth::FlowResult inState(int state) {
  pb::Auth::FlowResult r;
  r.set_state(static_cast<pb::Auth::LoginFlowState>(state));
  r.set_flow_token("mfa-1");
  return r;
}

// State 2 offering these factors, each with its masked target.
pb::Auth::FlowResult verifying(std::vector<std::pair<pb::Auth::MfaMethod, std::string>> factors) {
  pb::Auth::FlowResult r = inState(pb::Auth::LOGIN_FLOW_MFA_VERIFY);
  for (const auto& [method, target] : factors) {
    // The order in which factors are added is the order of the menu, so the first pair becomes
    // choice 1. An empty target leaves out the part in parentheses.
    pb::Auth::MfaMethodInfo* info = r.add_available_mfa_methods();
    info->set_method(method);
    info->set_masked_target(target);
  }
  return r;
}

// State 3 offering these factors for enrolment.
pb::Auth::FlowResult enrolling(std::vector<int> methods) {
  pb::Auth::FlowResult r = inState(pb::Auth::LOGIN_FLOW_MFA_SETUP);
  // The cast lets a case offer a method without a name, such as 7, to see how the program reports
  // it.
  for (int m : methods) r.add_available_setup_methods(static_cast<pb::Auth::MfaMethod>(m));
  return r;
}

// Sets up one failure. Results for a method are used in the order they were added, so a `Reply`
// after this makes the first code fail and the second succeed.
void wrongCode(FakeManager& m, const char* method) {
  m.Fail(method, grpc::StatusCode::INVALID_ARGUMENT, kWrongCodeStatus);
}

// `auth login` whose password is accepted with `first`; the rest of the flow reads `input`.
ProcessResult loginInto(Session& s, const pb::Auth::FlowResult& first, const std::string& input) {
  // Answers for the later steps must already be set when this is called, since the command runs to
  // its end inside it. AuthFlowInit is left to the fake manager's own answer, which leads to the
  // password check without a challenge.
  s.manager.Reply("AuthFlowVerify", first);
  return runPiped(s, {"auth", "login", "-u", "admin", "--password=pw"}, input);
}

// `M` must be the request type that belongs to `method`. The texts come in the order of the calls,
// and an empty list means the method was not called.
template <class M>
std::vector<std::string> requestTexts(const Session& s, const char* method) {
  std::vector<std::string> out;
  for (const M& m : s.requests<M>(method)) out.push_back(textOf(m));
  return out;
}

// One run of the flow after the password. Empty lists are checked too: they state that the calls
// must not have been made.
struct FlowCase {
  std::string name;
  pb::Auth::FlowResult first;
  // May be null when the case ends before any call that needs a special answer.
  Script script;
  std::string input;
  std::vector<std::string> wantChallenges;  // FlowChallengeReq texts
  std::vector<std::string> wantSetups;      // FlowMfaSetupInitReq texts
  std::vector<std::string> wantCodes;       // FlowMfaReq texts, verification and confirmation
  std::string out;
  int exit = 0;
};

// It uses only non-fatal checks, so one failing case does not keep the others from running, and
// the trace names the case in each failure.
void runFlowCase(const FlowCase& c) {
  SCOPED_TRACE(c.name);
  Session s;
  // Calling an empty `std::function` throws, so cases without a script are skipped here.
  if (c.script) c.script(s.manager);
  ProcessResult r = loginInto(s, c.first, c.input);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, c.exit);
  EXPECT_EQ(requestTexts<pb::Auth::FlowChallengeReq>(s, "AuthFlowGetChallenge"), c.wantChallenges);
  EXPECT_EQ(requestTexts<pb::Auth::FlowMfaSetupInitReq>(s, "AuthFlowMfaSetupInitiate"),
            c.wantSetups);
  // The codes sent for verification are listed first and those for confirming an enrolment after
  // them, whatever order they were typed in. A case that uses both must give `wantCodes` in that
  // order.
  std::vector<std::string> codes = requestTexts<pb::Auth::FlowMfaReq>(s, "AuthFlowMfaVerify");
  for (const std::string& t : requestTexts<pb::Auth::FlowMfaReq>(s, "AuthFlowMfaSetupConfirm"))
    codes.push_back(t);
  EXPECT_EQ(codes, c.wantCodes);
  expectPlainContext(s);
  // Tokens are saved after success only.
  EXPECT_EQ(fileText(s.home.file(kTokenPath)), c.exit == 0 ? newTokenFile(s) : kSessionFile);
}

// Expected text of a request that sends a code; verification and confirmation of an enrolment
// share it.
std::string code(const std::string& c) { return "flow_token: \"mfa-1\" code: \"" + c + "\""; }
std::string challenge(const std::string& method) {
  return "flow_token: \"mfa-1\" mfa_method: " + method;
}

// The manager accepted the password but wants a second factor. A single factor is used at once
// with a "Using ..." line; several bring up a menu. In both cases the challenge is requested
// before the code is asked for.
TEST(LoginFlowTest, VerifiesASecondFactor) {
  // The numbers follow the order of `three` below, and only the factor with a masked target shows
  // one.
  const std::string menu =
      "Please select a method:\n"
      "  1. TOTP\n"
      "  2. Email (a***@example.com)\n"
      "  3. SMS\n";
  const std::string ask = "Enter your choice (1-3) or 'quit' to cancel: ";
  const std::string invalid = "Invalid choice. Please enter a number between 1 and 3.\n";
  const auto three = verifying({{pb::Auth::MFA_METHOD_TOTP, ""},
                                {pb::Auth::MFA_METHOD_EMAIL, "a***@example.com"},
                                {pb::Auth::MFA_METHOD_SMS, ""}});
  const auto totp = verifying({{pb::Auth::MFA_METHOD_TOTP, ""}});
  // A wrong code brings back the prompt but no new challenge, so two codes stand against one
  // challenge. TOTP asks for a challenge too, but has no "has been sent" line, as the app makes
  // the code. At the menu 0 and 9 are out of range and "abc" has no number, so each asks again;
  // "2x" is read as 2 and picks Email. An empty code or the end of input ends the login instead of
  // asking again.
  const FlowCase cases[] = {
      {"one factor, a wrong code then the right one, one challenge",
       totp,
       [](FakeManager& m) {
         wrongCode(m, "AuthFlowMfaVerify");
         m.Reply("AuthFlowMfaVerify", authenticated());
       },
       "000000\n 111111 \n",
       {challenge("MFA_METHOD_TOTP")},
       {},
       {code("000000"), code("111111")},
       kVerifyHeading + "Using TOTP for verification.\n" + kCodePrompt +
           "MFA verification failed: " + kRetry + kCodePrompt + kSuccess},
      {"one e-mail factor with its masked target, the code disclosed",
       verifying({{pb::Auth::MFA_METHOD_EMAIL, "a***@example.com"}}),
       [](FakeManager& m) {
         pb::Auth::FlowChallengeResult sent;
         sent.set_code("4242");
         m.Reply("AuthFlowGetChallenge", sent);
         m.Reply("AuthFlowMfaVerify", authenticated());
       },
       "4242\n",
       {challenge("MFA_METHOD_EMAIL")},
       {},
       {code("4242")},
       kVerifyHeading + "Using Email (a***@example.com) for verification.\n" +
           "A verification code has been sent.\nVerification code: 4242\n" + kCodePrompt +
           kSuccess},
      {"menu: 0, 9 and abc ask again, 2x picks the second",
       three,
       [](FakeManager& m) { m.Reply("AuthFlowMfaVerify", authenticated()); },
       "0\n9\nabc\n2x\n7\n",
       {challenge("MFA_METHOD_EMAIL")},
       {},
       {code("7")},
       kVerifyHeading + menu + ask + invalid + ask + invalid + ask + invalid + ask +
           "Selected: Email (a***@example.com)\nA verification code has been sent.\n" +
           kCodePrompt + kSuccess},
      {"menu: SMS",
       three,
       [](FakeManager& m) { m.Reply("AuthFlowMfaVerify", authenticated()); },
       "3\n8\n",
       {challenge("MFA_METHOD_SMS")},
       {},
       {code("8")},
       kVerifyHeading + menu + ask + "Selected: SMS\nA verification code has been sent.\n" +
           kCodePrompt + kSuccess},
      {"quit at the menu",
       three,
       nullptr,
       "Quit\n",
       {},
       {},
       {},
       kVerifyHeading + menu + ask + "login cancelled by user\n",
       1},
      {"quit after a wrong code",
       totp,
       [](FakeManager& m) { wrongCode(m, "AuthFlowMfaVerify"); },
       "1\nquit\n",
       {challenge("MFA_METHOD_TOTP")},
       {},
       {code("1")},
       kVerifyHeading + "Using TOTP for verification.\n" + kCodePrompt +
           "MFA verification failed: " + kRetry + kCodePrompt + "login cancelled by user\n",
       1},
      {"empty code",
       totp,
       nullptr,
       "\n1\n",
       {challenge("MFA_METHOD_TOTP")},
       {},
       {},
       kVerifyHeading + "Using TOTP for verification.\n" + kCodePrompt +
           "verification code cannot be empty\n",
       1},
      {"end of input",
       totp,
       nullptr,
       "",
       {challenge("MFA_METHOD_TOTP")},
       {},
       {},
       kVerifyHeading + "Using TOTP for verification.\n" + kCodePrompt +
           "error reading input: EOF\n",
       1},
      {"no factor offered",
       verifying({}),
       nullptr,
       "1\n",
       {},
       {},
       {},
       "MFA verification required but no MFA methods are available\n",
       1},
      {"challenge refused",
       totp,
       [](FakeManager& m) {
         // The refusal comes after the factor was chosen and before the prompt, so the "1" on
         // standard input is not sent and no codes are expected.
         m.Fail("AuthFlowGetChallenge", grpc::StatusCode::NOT_FOUND, kNotFoundStatus);
       },
       "1\n",
       {challenge("MFA_METHOD_TOTP")},
       {},
       {},
       kVerifyHeading + "Using TOTP for verification.\nfailed to prepare MFA verification: " +
           kNotFoundText + "\n",
       1},
  };
  for (const FlowCase& c : cases) runFlowCase(c);
}

// The account has no factor yet, so the program asks for the address or number to bind, has a code
// sent to it and confirms it. AuthFlowMfaSetupInitiate does the sending, so no challenge is
// requested.
TEST(LoginFlowTest, EnrolsAnEmailOrSmsFactor) {
  // The menu has no masked targets, since nothing is bound yet. It includes the question, because
  // these cases answer it correctly the first time.
  const std::string menu =
      "Please select a method:\n"
      "  1. TOTP\n"
      "  2. Email\n"
      "  3. SMS\n"
      "Enter your choice (1-3) or 'quit' to cancel: ";
  const std::string emailPrompt = "Enter the email address to bind for MFA (or 'quit' to cancel): ";
  const std::string countryPrompt = "Enter the phone country code, e.g. 1 (or 'quit' to cancel): ";
  const std::string numberPrompt = "Enter the phone number (or 'quit' to cancel): ";
  const auto three = enrolling({1, 2, 3});
  const FlowCase cases[] = {
      {"e-mail from the menu, code disclosed, a wrong code then the right one",
       three,
       [](FakeManager& m) {
         pb::Auth::FlowMfaSetupInitResult sent;
         sent.set_code("999");
         m.Reply("AuthFlowMfaSetupInitiate", sent);
         // The order matters: this failure answers "111" and the reply below answers "999". The
         // enrolment is started only once for both.
         wrongCode(m, "AuthFlowMfaSetupConfirm");
         m.Reply("AuthFlowMfaSetupConfirm", authenticated());
       },
       "2\n a@example.com \n111\n999\n",
       {},
       {"flow_token: \"mfa-1\" method: MFA_METHOD_EMAIL email: \"a@example.com\""},
       {code("111"), code("999")},
       kSetupHeading + menu + "Selected: Email\n" + emailPrompt +
           "A verification code has been sent.\nVerification code: 999\n" + kCodePrompt +
           "MFA setup failed: " + kRetry + kCodePrompt + kSuccess},
      {"SMS, the only factor, plus signs removed",
       enrolling({3}),
       [](FakeManager& m) { m.Reply("AuthFlowMfaSetupConfirm", authenticated()); },
       "++44\n7700900123\n5\n",
       {},
       {"flow_token: \"mfa-1\" method: MFA_METHOD_SMS phone { country_code: \"44\" number: "
        "\"7700900123\" }"},
       {code("5")},
       kSetupHeading + "Using SMS for verification.\n" + countryPrompt + numberPrompt +
           "A verification code has been sent.\n" + kCodePrompt + kSuccess},
      {"quit at the address",
       three,
       nullptr,
       "2\nQUIT\n",
       {},
       {},
       {},
       kSetupHeading + menu + "Selected: Email\n" + emailPrompt + "login cancelled by user\n",
       1},
      {"empty phone number",
       three,
       nullptr,
       "3\n1\n\n",
       {},
       {},
       {},
       kSetupHeading + menu + "Selected: SMS\n" + countryPrompt + numberPrompt +
           "value cannot be empty\n",
       1},
      {"code not sent",
       enrolling({2}),
       [](FakeManager& m) {
         m.Fail("AuthFlowMfaSetupInitiate", grpc::StatusCode::NOT_FOUND, kNotFoundStatus);
       },
       "a@example.com\n",
       {},
       {"flow_token: \"mfa-1\" method: MFA_METHOD_EMAIL email: "
        "\"a@example.com\""},
       {},
       kSetupHeading + "Using Email for verification.\n" + emailPrompt +
           "failed to send verification code: " + kNotFoundText + "\n",
       1},
      {"a factor the program cannot enrol",
       enrolling({7}),
       nullptr,
       "",
       {},
       {},
       {},
       kSetupHeading + "Using Method(7) for verification.\nunsupported MFA setup method: "
                       "Method(7)\n",
       1},
      {"no factor offered",
       enrolling({}),
       nullptr,
       "",
       {},
       {},
       {},
       "MFA setup required but no setup methods are available\n",
       1},
      {"TOTP refused",
       enrolling({1}),
       [](FakeManager& m) {
         // TOTP needs no address, so the request goes out directly with only the method, and its
         // failure has a message of its own.
         m.Fail("AuthFlowMfaSetupInitiate", grpc::StatusCode::NOT_FOUND, kNotFoundStatus);
       },
       "",
       {},
       {"flow_token: \"mfa-1\" method: MFA_METHOD_TOTP"},
       {},
       kSetupHeading +
           "Using TOTP for verification.\nfailed to initiate TOTP setup: " + kNotFoundText + "\n",
       1},
  };
  for (const FlowCase& c : cases) runFlowCase(c);
}

// The answer to each step is handled like the first one, so the program goes on from state to
// state until it is authenticated or fails.
TEST(LoginFlowTest, FollowsTheManagerThroughSeveralStates) {
  // Enrolment first, then the manager asks for the new factor to be verified.
  pb::Auth::FlowResult afterSetup = verifying({{pb::Auth::MFA_METHOD_SMS, "+44 ****0123"}});
  // The country code and number are read first, then "5" confirms the enrolment and "6" answers
  // the verification. `wantCodes` still lists "6" first, because `runFlowCase` puts the
  // verification codes before the confirmations. The one challenge belongs to the verification
  // step.
  runFlowCase({"setup then verify",
               enrolling({3}),
               [afterSetup](FakeManager& m) {
                 m.Reply("AuthFlowMfaSetupConfirm", afterSetup);
                 m.Reply("AuthFlowMfaVerify", authenticated());
               },
               "44\n7700900123\n5\n6\n",
               {challenge("MFA_METHOD_SMS")},
               {"flow_token: \"mfa-1\" method: MFA_METHOD_SMS phone { country_code: \"44\" "
                "number: \"7700900123\" }"},
               {code("6"), code("5")},
               kSetupHeading + "Using SMS for verification.\n" +
                   "Enter the phone country code, e.g. 1 (or 'quit' to cancel): " +
                   "Enter the phone number (or 'quit' to cancel): " +
                   "A verification code has been sent.\n" + kCodePrompt + kVerifyHeading +
                   "Using SMS (+44 ****0123) for verification.\n" +
                   "A verification code has been sent.\n" + kCodePrompt + kSuccess});
}

// States 4 and 5 are normal answers to AuthFlowInit but not to an accepted password. They and
// unknown numbers must end the login with an error and must not loop or save tokens. A state
// without a name is shown as its number.
TEST(LoginFlowTest, UnexpectedStatesAreNamed) {
  const std::pair<int, std::string> cases[] = {
      {0, "LOGIN_FLOW_UNSPECIFIED"},
      {4, "LOGIN_FLOW_CHALLENGE_REQUIRED"},
      {5, "LOGIN_FLOW_VERIFY_REQUIRED"},
      {42, "42"},
  };
  for (const auto& [state, name] : cases) {
    runFlowCase({"state " + std::to_string(state),
                 inState(state),
                 nullptr,
                 "",
                 {},
                 {},
                 {},
                 "unexpected login flow state: " + name + "\n",
                 1});
  }
}

TEST(LoginFlowTest, EnrolsTotpWithAScannableCode) {
  // The printed code is read back with an outside tool; without it the whole test is skipped
  // rather than failed.
  if (!haveZbarimg()) GTEST_SKIP() << "zbarimg is not installed";
  struct Case {
    std::string name;
    std::string issuer, secret;
    std::string wantUri;
    std::string issuerLine;
  };
  // Sixteen characters repeated six times, 96 in all. The longer URI needs a larger QR code than
  // the short secret does.
  const std::string longSecret =
      "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
      "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  // An empty issuer falls back to ZORV in the URI, both as label and as parameter, but not in the
  // printed text, which then has no issuer line. The space in "Acme Corp" stays a plain space in
  // the URI.
  const Case cases[] = {
      {"empty issuer: ZORV twice, no Issuer line", "", "JBFHX9CSUMMI2IFV",
       "otpauth://totp/ZORV?secret=JBFHX9CSUMMI2IFV&issuer=ZORV", ""},
      {"issuer given, long secret, nothing escaped", "Acme Corp", longSecret,
       "otpauth://totp/Acme Corp?secret=" + longSecret + "&issuer=Acme Corp",
       "Issuer: Acme Corp\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    pb::Auth::FlowMfaSetupInitResult setup;
    setup.set_totp_issuer(c.issuer);
    setup.set_totp_secret(c.secret);
    s.manager.Reply("AuthFlowMfaSetupInitiate", setup);
    wrongCode(s.manager, "AuthFlowMfaSetupConfirm");
    s.manager.Reply("AuthFlowMfaSetupConfirm", authenticated());
    ProcessResult r = loginInto(s, enrolling({1}), "1\n2\n");
    EXPECT_EQ(r.exitCode, 0);

    const std::string before = kSetupHeading + "Using TOTP for verification.\n" +
                               "\nScan this TOTP secret with your authenticator app:\n" +
                               c.issuerLine + "Secret: " + c.secret + "\n" +
                               "\nQR Code (scan with your authenticator app):\n" + kRule + "\n";
    // The second prompt follows the error directly, so a wrong code does not print the QR code
    // again.
    const std::string after =
        kRule + "\n" + kTotpPrompt + "TOTP setup failed: " + kRetry + kTotpPrompt + kSuccess;
    // The cuts below subtract these sizes from an unsigned length. Stopping here keeps a short
    // output from wrapping around or making `substr` throw.
    ASSERT_GT(r.out.size(), before.size() + after.size()) << r.out;
    EXPECT_EQ(r.out.substr(0, before.size()), before);
    EXPECT_EQ(r.out.substr(r.out.size() - after.size()), after);
    // The code, then an empty line.
    const std::string qr = r.out.substr(before.size(), r.out.size() - before.size() - after.size());
    ASSERT_GE(qr.size(), 2u);
    EXPECT_EQ(qr.substr(qr.size() - 2), "\n\n");
    // One character is cut off: the empty line goes, and the line end of the last row of the code
    // stays.
    EXPECT_EQ(decodeQr(qr.substr(0, qr.size() - 1)), c.wantUri);

    EXPECT_EQ(requestTexts<pb::Auth::FlowMfaSetupInitReq>(s, "AuthFlowMfaSetupInitiate"),
              std::vector<std::string>{"flow_token: \"mfa-1\" method: MFA_METHOD_TOTP"});
    EXPECT_EQ(requestTexts<pb::Auth::FlowMfaReq>(s, "AuthFlowMfaSetupConfirm"),
              (std::vector<std::string>{code("1"), code("2")}));
    EXPECT_EQ(fileText(s.home.file(kTokenPath)), newTokenFile(s));
  }
}

// Without a secret there is nothing to scan, so the secret line, the QR code and both rules are
// left out. The issuer is still shown and the login goes on to the prompt, where a correct code
// completes it.
TEST(LoginFlowTest, TotpWithoutASecretShowsNoCode) {
  Session s;
  pb::Auth::FlowMfaSetupInitResult setup;
  setup.set_totp_issuer("Acme");
  s.manager.Reply("AuthFlowMfaSetupInitiate", setup);
  s.manager.Reply("AuthFlowMfaSetupConfirm", authenticated());
  ProcessResult r = loginInto(s, enrolling({1}), "1\n");
  EXPECT_EQ(r.out, kSetupHeading + "Using TOTP for verification.\n" +
                       "\nScan this TOTP secret with your authenticator app:\nIssuer: Acme\n" +
                       kTotpPrompt + kSuccess);
  EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
}  // namespace e2e
