// The login flow after the first factor: verification and enrolment of a second factor, driven
// through `auth login` with the answers piped on standard input.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"
#include "utils/text.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;
using Script = std::function<void(FakeManager&)>;

// Runs the program's `auth login` as a child process against a scripted FakeManager and checks
// what it prints, sends and saves. A case queues the manager's answers by method name before the
// process starts, pipes the typed lines as one string, and compares the outcome once the process
// has ended. runFlowCase does this for table-driven cases, while the TOTP enrolment tests make
// their own checks because their output may hold a drawn QR code, which is turned back into a
// bitmap and read with zbarimg. The helpers share one flow token and one pair of new tokens, so
// replies, expected requests and the expected token file must change together.
const std::string kTokenPath = ".config/zorv-manager-cli/tokens.json";
// The text a login that fails or is cancelled must leave in the token file.
const std::string kSessionFile = R"({"access_token":"access-1","refresh_token":"refresh-1"})";
// Must agree with the tokens set in authenticated(), since it is compared as exact text, field
// order and spacing included.
const std::string kNewTokenFile = R"({"access_token":"access-2","refresh_token":"refresh-2"})";
const std::string kSuccess = "Successfully logged in as admin\n";
// Only the code and reason are expected on screen, in the form kRetry gives them; the chain and
// trace id must not show up in the output.
const char* kWrongCodeStatus =
    R"({"code":"shared.auth.mfa.code_invalid","reason":"wrong code","chain":["a"],"trace_id":"t"})";
// The common tail of a refusal. Cases put the step's own words in front, such as "MFA verification
// failed: " or "TOTP setup failed: ".
const std::string kRetry =
    "shared.auth.mfa.code_invalid: wrong code\nPlease try again or type 'quit' to cancel\n";
// The prompts have no line break, and piped answers are not echoed, so in the expected output the
// next message follows on the same line.
const std::string kCodePrompt = "Enter verification code (or 'quit' to cancel): ";
// Expected only when a TOTP factor is being enrolled; verifying an existing TOTP factor uses
// kCodePrompt.
const std::string kTotpPrompt =
    "Enter the verification code from your authenticator app (or 'quit' to cancel): ";
const std::string kRule = "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━";
const std::string kVerifyHeading = "Your account is protected by MFA.\n";
const std::string kSetupHeading = "Your account requires MFA setup before login can complete.\n";

// The reply that ends a flow: it carries tokens and no flow token.
pb::Auth::FlowResult authenticated() {
  pb::Auth::FlowResult r;
  r.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  r.mutable_token()->set_access_token("access-2");
  r.mutable_token()->set_refresh_token("refresh-2");
  return r;
}

// Takes a plain int so that a case can send a number without a name, such as 42. The flow token
// set here is the one code() and challenge() expect the program to send back.
pb::Auth::FlowResult inState(int state) {
  pb::Auth::FlowResult r;
  r.set_state(static_cast<pb::Auth::LoginFlowState>(state));
  r.set_flow_token("mfa-1");
  return r;
}

// State 2 offering these factors, each with its masked target.
pb::Auth::FlowResult verifying(std::vector<std::pair<pb::Auth::MfaMethod, std::string>> factors) {
  // The order of the factors matters, because the menu numbers them in the order they are added.
  pb::Auth::FlowResult r = inState(pb::Auth::LOGIN_FLOW_MFA_VERIFY);
  for (const auto& [method, target] : factors) {
    pb::Auth::MfaMethodInfo* info = r.add_available_mfa_methods();
    info->set_method(method);
    // An empty target is expected to print the bare name, as in "3. SMS", without parentheses.
    info->set_masked_target(target);
  }
  return r;
}

// State 3 offering these factors for enrolment.
pb::Auth::FlowResult enrolling(std::vector<int> methods) {
  // Methods are ints for the same reason as in inState: one case offers 7, which has no name. The
  // menu cases show 1, 2 and 3 as TOTP, Email and SMS.
  pb::Auth::FlowResult r = inState(pb::Auth::LOGIN_FLOW_MFA_SETUP);
  for (int m : methods) r.add_available_setup_methods(static_cast<pb::Auth::MfaMethod>(m));
  return r;
}

// Queues one refusal for the method. Called before a Reply for the same method, it makes the first
// attempt fail and the second succeed.
void wrongCode(FakeManager& m, const char* method) {
  m.Fail(method, grpc::StatusCode::INVALID_ARGUMENT, kWrongCodeStatus);
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  // A marker rather than empty text, so a failed comparison tells a missing file from an empty
  // one.
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `auth login` whose password is accepted with `first`; the rest of the flow reads `input`.
ProcessResult loginInto(Session& s, const pb::Auth::FlowResult& first, const std::string& input) {
  // Has to be queued before Run, which returns only when the login is over.
  s.manager.Reply("AuthFlowVerify", first);
  // The password is given as an argument, so that the first line of the piped input already
  // answers the second-factor step.
  ProcessOptions o = s.options({"auth", "login", "-u", "admin", "--password=pw"});
  o.stdinKind = Stdin::kPipe;
  o.input = input;
  return Run(o);
}

// The message type cannot be deduced from the arguments, so callers name it, and it must be the
// request type of the given method. Comparing texts lets a whole request, with any unexpected
// field, be checked against one string.
template <class M>
std::vector<std::string> requestTexts(const Session& s, const char* method) {
  std::vector<std::string> out;
  for (const M& m : s.requests<M>(method)) out.push_back(textOf(m));
  return out;
}

// One run of the login: what the manager answers, what the user types, and what must come out. The
// members are filled by position, so their order is part of every table below.
struct FlowCase {
  std::string name;
  pb::Auth::FlowResult first;
  // May be null when the case needs no answers beyond the first one.
  Script script;
  std::string input;
  std::vector<std::string> wantChallenges;  // FlowChallengeReq texts
  std::vector<std::string> wantSetups;      // FlowMfaSetupInitReq texts
  // Verification codes come first and confirmation codes after them, whatever order they were sent
  // in.
  std::vector<std::string> wantCodes;       // FlowMfaReq texts, verification and confirmation
  std::string out;
  // Successful cases leave it out; it also decides which token file is expected.
  int exit = 0;
};

// Each case gets its own Session, so queued replies, recorded requests and the token file do not
// carry over to the next one.
void runFlowCase(const FlowCase& c) {
  SCOPED_TRACE(c.name);
  Session s;
  // Calling an empty std::function would throw, hence the test. The script must run before
  // loginInto starts the program.
  if (c.script) c.script(s.manager);
  ProcessResult r = loginInto(s, c.first, c.input);
  // Compares the complete output, so prompts, headings and messages are checked for order as well
  // as wording. Failure messages are expected here too, as standard error must stay empty.
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, c.exit);
  EXPECT_EQ(requestTexts<pb::Auth::FlowChallengeReq>(s, "AuthFlowGetChallenge"), c.wantChallenges);
  EXPECT_EQ(requestTexts<pb::Auth::FlowMfaSetupInitReq>(s, "AuthFlowMfaSetupInitiate"),
            c.wantSetups);
  // The two lists are joined by method, not by time. In "setup then verify" the program confirms
  // with 5 and then verifies with 6, yet the joined list is 6, 5.
  std::vector<std::string> codes = requestTexts<pb::Auth::FlowMfaReq>(s, "AuthFlowMfaVerify");
  for (const std::string& t : requestTexts<pb::Auth::FlowMfaReq>(s, "AuthFlowMfaSetupConfirm"))
    codes.push_back(t);
  EXPECT_EQ(codes, c.wantCodes);
  // Tokens are saved after success only.
  EXPECT_EQ(fileText(s.home.file(kTokenPath)), c.exit == 0 ? kNewTokenFile : kSessionFile);
}

// Builds the one-line text form of a request: code("7") gives flow_token: "mfa-1" code: "7".
std::string code(const std::string& c) { return "flow_token: \"mfa-1\" code: \"" + c + "\""; }
// The method is an enum value, so its name stands without quotes in the text form.
std::string challenge(const std::string& method) {
  return "flow_token: \"mfa-1\" mfa_method: " + method;
}

TEST(LoginFlowTest, VerifiesASecondFactor) {
  const std::string menu =
      "Please select a method:\n"
      "  1. TOTP\n"
      "  2. Email (a***@example.com)\n"
      "  3. SMS\n";
  // Kept apart from the menu because an invalid choice repeats only this question, not the list of
  // factors.
  const std::string ask = "Enter your choice (1-3) or 'quit' to cancel: ";
  const std::string invalid = "Invalid choice. Please enter a number between 1 and 3.\n";
  const auto three = verifying({{pb::Auth::MFA_METHOD_TOTP, ""},
                                {pb::Auth::MFA_METHOD_EMAIL, "a***@example.com"},
                                {pb::Auth::MFA_METHOD_SMS, ""}});
  const auto totp = verifying({{pb::Auth::MFA_METHOD_TOTP, ""}});
  // The typed lines are used up in order. With "0\n9\nabc\n2x\n7\n" the first three are each
  // answered by the invalid-choice message, 2x is taken as 2, and 7 is sent as the code. An empty
  // code ends the login instead of asking again, so the 1 typed after it must not be sent.
  const FlowCase cases[] = {
      {"one factor, a wrong code then the right one, one challenge",
       totp,
       [](FakeManager& m) {
         // The refusal is queued first, so 000000 fails and " 111111 " passes, sent without its
         // blanks. The retry goes back to the prompt and must not request a second challenge.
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
         // With a code in the reply the program is expected to print it; the menu cases queue no
         // such reply and expect only the line saying that a code was sent.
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
         // Unlike a wrong code, a refused challenge ends the login: no prompt is expected, and the
         // 1 in the input is never sent.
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

TEST(LoginFlowTest, EnrolsAnEmailOrSmsFactor) {
  // Includes the question, unlike the menu in the verification test, since no case here repeats it
  // after an invalid choice.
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
  // Enrolment asks for its target before it contacts the manager. In "3\n1\n\n" the 3 picks SMS, 1
  // is the country code and the empty line is the number, so the login stops with no setup
  // request. The quit word works at these prompts as well, in any of the spellings tried: quit,
  // Quit and QUIT.
  const FlowCase cases[] = {
      {"e-mail from the menu, code disclosed, a wrong code then the right one",
       three,
       [](FakeManager& m) {
         pb::Auth::FlowMfaSetupInitResult sent;
         sent.set_code("999");
         m.Reply("AuthFlowMfaSetupInitiate", sent);
         // Which code is accepted follows from the order of this queue: 111 meets the refusal and
         // 999 the success. Both go to the confirm method, and the setup request is expected once.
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
         // The request is still recorded when it is refused, so the case expects it in wantSetups
         // although no code is ever asked for.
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
         // TOTP has no target to type, so the setup request goes out with empty input. Its failure
         // message also differs from the one for e-mail and SMS.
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

TEST(LoginFlowTest, FollowsTheManagerThroughSeveralStates) {
  // Enrolment first, then the manager asks for the new factor to be verified.
  pb::Auth::FlowResult afterSetup = verifying({{pb::Auth::MFA_METHOD_SMS, "+44 ****0123"}});
  // The four input lines are the country code, the number, the confirmation code 5 and the
  // verification code 6. The flow token stays the same across both stages.
  runFlowCase({"setup then verify",
               enrolling({3}),
               [afterSetup](FakeManager& m) {
                 // The confirmation is answered with another state instead of tokens, so the
                 // program has to act on the state in each reply rather than treat a confirmed
                 // enrolment as the end.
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

// States the program does not handle must stop the login at once, with no request for a challenge,
// setup or code and with the old token file in place. A number without a name is printed as it is,
// as with 42.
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

// The module rows drawn by a QR text: true for light. Each character covers one column of two
// rows; the grid is cut back to a square (the last line covers a single row).
std::vector<std::vector<bool>> modules(const std::string& text) {
  std::vector<std::vector<bool>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<bool> upper, lower;
    // The block characters take several bytes in UTF-8, so the line is walked by code point to get
    // one column per character.
    util::ForEachRune(line, [&](char32_t c) {
      // A full block lights both rows, a half block only its own, and any other character, such as
      // a space, leaves both dark.
      upper.push_back(c == U'█' || c == U'▀');
      lower.push_back(c == U'█' || c == U'▄');
    });
    rows.push_back(upper);
    rows.push_back(lower);
  }
  // The width comes from the first line. A drawing 29 columns wide needs 15 lines, which give 30
  // rows; the last one is padding and is cut off.
  if (!rows.empty()) rows.resize(rows.front().size());
  return rows;
}

// What zbarimg reads from the modules drawn as a bitmap, 4 pixels per module.
std::string decodeQr(const std::string& text) {
  const auto grid = modules(text);
  // Without this, grid.front() below would be undefined behaviour for empty text.
  if (grid.empty()) return "<no modules>";
  TempDir dir;
  const std::string path = dir.file("qr.pbm");
  {
    // The stream lives in an inner block so that the file is flushed and closed before zbarimg
    // opens it.
    std::ofstream pbm(path);
    const int scale = 4;
    // The header of a plain-text PBM: width, then height, in pixels. At scale 4 a grid of 29 by 29
    // modules becomes 116 by 116.
    pbm << "P1\n" << grid.front().size() * scale << " " << grid.size() * scale << "\n";
    for (const auto& row : grid)
      for (int s = 0; s < scale; ++s) {
        // Each module is repeated four times across, and the loop around it writes each row four
        // times. In PBM 1 is black, so light modules become 0.
        for (bool light : row)
          for (int t = 0; t < scale; ++t) pbm << (light ? "0 " : "1 ");
        pbm << "\n";
      }
  }
  ProcessOptions o;
  // --raw leaves out the symbol type before the data and -q the closing statistics, so the output
  // is just the decoded text.
  o.args = {"--raw", "-q", path};
  ProcessResult r = Run(o, "/usr/bin/zbarimg");
  std::string out = r.out;
  // zbarimg ends its result with a line break that is not part of the code.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The drawing itself is not compared with a fixed picture. The known text before and after it is
// cut away, and what remains must decode to the expected URI.
TEST(LoginFlowTest, EnrolsTotpWithAScannableCode) {
  // The test depends on an external program, so a machine without it skips the test instead of
  // failing.
  if (::access("/usr/bin/zbarimg", X_OK) != 0) GTEST_SKIP() << "zbarimg is not installed";
  struct Case {
    std::string name;
    std::string issuer, secret;
    std::string wantUri;
    // Empty when no such line may be printed. The URI, by contrast, has ZORV in both places when
    // the issuer is empty.
    std::string issuerLine;
  };
  // 96 characters against 16 in the other case, so a longer URI has to survive the drawing too.
  const std::string longSecret =
      "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
      "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  // The space in "Acme Corp" must appear unchanged in both the label and the issuer parameter of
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
    // The first code is refused and the second accepted, matching the input 1 and 2.
    wrongCode(s.manager, "AuthFlowMfaSetupConfirm");
    s.manager.Reply("AuthFlowMfaSetupConfirm", authenticated());
    ProcessResult r = loginInto(s, enrolling({1}), "1\n2\n");
    EXPECT_EQ(r.exitCode, 0);

    const std::string before = kSetupHeading + "Using TOTP for verification.\n" +
                               "\nScan this TOTP secret with your authenticator app:\n" +
                               c.issuerLine + "Secret: " + c.secret + "\n" +
                               "\nQR Code (scan with your authenticator app):\n" + kRule + "\n";
    // Holds both attempts. The retry shows the prompt again but neither the secret nor the code,
    // because everything after the closing rule has to match this text.
    const std::string after =
        kRule + "\n" + kTotpPrompt + "TOTP setup failed: " + kRetry + kTotpPrompt + kSuccess;
    // Must stop the test on failure: the subtractions below are unsigned and would wrap round if
    // the output were shorter than the two known parts.
    ASSERT_GT(r.out.size(), before.size() + after.size()) << r.out;
    EXPECT_EQ(r.out.substr(0, before.size()), before);
    EXPECT_EQ(r.out.substr(r.out.size() - after.size()), after);
    // The code, then an empty line.
    const std::string qr = r.out.substr(before.size(), r.out.size() - before.size() - after.size());
    // Guards qr.size() - 2 in the same way.
    ASSERT_GE(qr.size(), 2u);
    EXPECT_EQ(qr.substr(qr.size() - 2), "\n\n");
    // Drops the final line break, and with it the empty line, so that only the drawing is decoded.
    EXPECT_EQ(decodeQr(qr.substr(0, qr.size() - 1)), c.wantUri);

    // One setup request for two codes: a wrong code must not start a new enrolment.
    EXPECT_EQ(requestTexts<pb::Auth::FlowMfaSetupInitReq>(s, "AuthFlowMfaSetupInitiate"),
              std::vector<std::string>{"flow_token: \"mfa-1\" method: MFA_METHOD_TOTP"});
    EXPECT_EQ(requestTexts<pb::Auth::FlowMfaReq>(s, "AuthFlowMfaSetupConfirm"),
              (std::vector<std::string>{code("1"), code("2")}));
    EXPECT_EQ(fileText(s.home.file(kTokenPath)), kNewTokenFile);
  }
}

// With no secret in the reply, the Secret line, the rules and the QR code are all left out, yet
// the issuer is shown and the code is still asked for and confirmed. The whole output can be
// compared directly here, without zbarimg.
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
