// The credential and MFA commands of the auth group: binding and unbinding e-mail, phone and
// TOTP, the code requests, the password change, the MFA switches and the two listings.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>

#include "child_terminal.h"
#include "manager/web-manager/api.grpc.pb.h"
#include "qr_scan.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;
using namespace std::chrono_literals;
using Script = std::function<void(FakeManager&)>;

// "Method(request text)" of a recorded call, the request decoded as its method's message.
std::string callText(const RecordedCall& c) {
  // Each entry pairs a gRPC method name with the instantiation of requestText for that method's
  // request message, so picking the decoder is a plain lookup by name. The map is static and is
  // built once, on the first call.
  static const std::map<std::string, std::string (*)(const RecordedCall&)> decoders = {
      {"AuthSendCodeToEmail", requestText<pb::Auth::Email>},
      {"AuthSendCodeToPhone", requestText<pb::Auth::PhoneInput>},
      {"AuthBindEmail", requestText<pb::Auth::BindEmail>},
      {"AuthBindPhone", requestText<pb::Auth::BindPhone>},
      {"AuthBindTotp", requestText<pb::Auth::BindTotp>},
      {"AuthPasswordFlowInit", requestText<pb::Auth::PasswordFlowInitReq>},
      {"AuthPasswordFlowVerify", requestText<pb::Auth::PasswordFlowVerifyReq>},
      {"AuthPasswordFlowComplete", requestText<pb::Auth::PasswordFlowCompleteReq>},
      {"UserGet", requestText<pb::User::ID>},
      {"UserUpdateMFA", requestText<pb::User::UpdateMfaReq>},
      {"AuthUpdateServiceMfa", requestText<pb::WebManager::Enabled>},
  };
  // A method absent from the map is rendered with empty parentheses whatever its request carries.
  // "AuthUnbindEmail" becomes "AuthUnbindEmail()", for example. A command whose request has fields
  // needs an entry above, or the expectations would not see those fields.
  auto it = decoders.find(c.method);
  // The other methods take Empty.
  return c.method + "(" + (it == decoders.end() ? "" : it->second(c)) + ")";
}

// The calls after the connection's probe, in order.
std::vector<RecordedCall> commandCalls(const Session& s) {
  // The calls are held in a local vector, so dropping the probe below leaves the record kept by
  // the manager as it was.
  std::vector<RecordedCall> out = s.manager.Calls();
  // The empty check comes first because front() on an empty vector is undefined; a run that failed
  // before connecting has no calls at all. The probe is dropped at the front alone, so one made
  // later would stay in the list and fail the comparison.
  if (!out.empty() && out.front().method == kProbeMethod) out.erase(out.begin());
  return out;
}

// A run of the program in `s` reading `input` from a pipe that ends after it.
ProcessResult runPiped(const Session& s, std::vector<std::string> args, std::string input) {
  // The session supplies the options that lead the program to its fake manager and its own home;
  // this helper changes how standard input is fed and nothing else.
  ProcessOptions o = s.options(std::move(args));
  // A pipe is not a terminal, which the password cases rely on: a password that has to be typed
  // fails here, while the verification code prompts still read their answer.
  o.stdinKind = Stdin::kPipe;
  o.input = std::move(input);
  return Run(o);
}

// Selects which metadata and deadline checks runCase applies to the calls of a case. It is passed
// per table and not per case, so the commands of one table must share a context.
enum class Context {
  kAuth,   // the stored token and a deadline about 10 seconds away
  kPlain,  // no authorization metadata at all and no deadline
};

// One run of one command, with its answers typed on a pipe.
struct Case {
  // The tables fill this struct by position, so the order of the members is part of every table
  // below; moving or inserting one shifts the values of all cases.
  std::string name;
  std::vector<std::string> args;   // after "-m <address>"
  // A case passes nullptr when the default replies are enough; runCase tests for that before
  // calling it.
  Script script;                   // unscripted methods answer an empty message
  std::string input;               // standard input, a pipe that ends after it
  // An empty list is a real expectation: the command must stop before it reaches the manager, as
  // with a missing required flag.
  std::vector<std::string> calls;  // callText of every call after the probe, in order
  std::string out;                 // the whole of stdout
  // Last and defaulted, so that successful cases can leave it out and failing ones add a 1 after
  // the output.
  int exit = 0;
};

// Runs `c` and checks the whole of stdout, an empty stderr, the exit status, every call with its
// request, and the context every call was made with.
void runCase(const Case& c, Context context) {
  // Puts the case name into each failure message below, since all cases of a table fail on the
  // same source lines.
  SCOPED_TRACE(c.name);
  Session s;
  // Calling an empty std::function throws, so a case without a script has to be skipped here. The
  // script must be in place before the program starts, or its first calls would get the default
  // replies.
  if (c.script) c.script(s.manager);
  const ProcessResult r = runPiped(s, c.args, c.input);
  // These are EXPECT checks, not ASSERT, so a wrong text still lets the calls be compared and one
  // run shows everything that differs.
  EXPECT_EQ(r.out, c.out);
  // This holds for failing cases too: the error texts are expected on stdout, which is why they
  // appear in the out member of the tables.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, c.exit);
  std::vector<std::string> calls;
  // Each call is turned into text for the comparison at the end and has its context checked on the
  // way. With no calls the loop checks nothing, and the final comparison alone decides.
  for (const RecordedCall& call : commandCalls(s)) {
    calls.push_back(callText(call));
    SCOPED_TRACE(call.method);
    if (context == Context::kPlain) {
      EXPECT_FALSE(call.hasAuthorization());
      // A call without a deadline reports an infinite number of seconds, so infinity is the value
      // to look for and not zero.
      EXPECT_TRUE(std::isinf(call.deadlineSeconds()));
    } else {
      // Comparing with a list of exactly one value rejects a missing header, a wrong token and a
      // header sent twice.
      EXPECT_EQ(call.authorization(), std::vector<std::string>{kSessionAccessToken});
      // The calls of a command can share one deadline of about 10 seconds, so later ones have less
      // left. The lower bound leaves 2 seconds for start-up and earlier calls, and the upper one
      // half a second of slack.
      EXPECT_GT(call.deadlineSeconds(), 8.0);
      EXPECT_LE(call.deadlineSeconds(), 10.5);
    }
  }
  // Compares content, order and number at once, so a call too many fails as surely as a missing
  // one.
  EXPECT_EQ(calls, c.calls);
}

// The reply for the cases where the manager discloses the code. The command then prints the code
// in place of the advice to check the mail or phone.
pb::Auth::Code codeReply(std::string code) {
  pb::Auth::Code r;
  r.set_code(std::move(code));
  return r;
}

// The UserGet reply describing the owner of the stored token. An empty username can be passed to
// reach the failure of the password change that needs one.
pb::User::Info signedIn(std::string accountID, std::string username = "admin") {
  pb::User::Info u;
  u.set_account_id(std::move(accountID));
  u.set_username(std::move(username));
  return u;
}

// Joins two scripts into one, since a Case has room for a single one. The first runs before the
// second; here they are given different methods, so neither replaces the reply of the other.
Script both(Script a, Script b) {
  // Both scripts are captured by value because the parameters are gone by the time runCase calls
  // the result.
  return [a, b](FakeManager& m) {
    a(m);
    b(m);
  };
}

// ---------------------------------------------------------------------------------------------
// Plain-context commands

pb::Auth::LoginMethods loginMethods(std::vector<int> methods, bool selfRegistration) {
  pb::Auth::LoginMethods r;
  // The cast lets a case pass numbers for which the command has no label, such as 12, which is
  // expected back as "Method(12)".
  for (int m : methods) r.add_methods(static_cast<pb::Auth::CredentialMethod>(m));
  // Sent in every reply of this kind, and printed as a closing line even when the list of methods
  // is empty.
  r.set_self_registration(selfRegistration);
  return r;
}

// The type is a free string and not an enum, which lets a case send a word the command does not
// know.
pb::Auth::CountryCodeList countries(std::string type, std::vector<std::string> codes) {
  pb::Auth::CountryCodeList r;
  r.set_type(std::move(type));
  for (auto& code : codes) r.add_codes(code);
  return r;
}

// Checks how the two listings render a reply. Login methods are printed in the order of the reply,
// not sorted: the second case sends 0 last and expects "Method(0)" last. For countries the type
// picks the sentence: "all" ignores the codes sent with it, "exclude" and "include" join them with
// a comma and a blank.
TEST(AuthSettingsTest, Listings) {
  const std::string heading = "Supported Login Methods:\n----------------------\n";
  const std::string countriesHeading = "Supported Phone Countries:\n";
  const std::vector<std::string> methods = {"AuthListLoginMethods()"};
  const std::vector<std::string> countryCalls = {"AuthListPhoneCountries()"};
  // The type is matched with its case: "All" is unknown and leaves the heading alone with exit
  // status 0. An empty "include" list still prints its sentence, ending in the blank after the
  // colon.
  const Case cases[] = {
      {"login methods with an unknown one",
       {"auth", "list-login-methods"},
       replyWith("AuthListLoginMethods", loginMethods({1, 5, 12}, true)),
       "",
       methods,
       heading + "Username and Password         : Enabled\n"
                 "Email Code                    : Enabled\n"
                 "Method(12)                    : Enabled\n"
                 "\n"
                 "Self Registration             : true\n"},
      {"every other label",
       {"auth", "list-login-methods"},
       replyWith("AuthListLoginMethods", loginMethods({2, 3, 4, 6, 7, 8, 9, 0}, false)),
       "",
       methods,
       heading + "Phone and Password            : Enabled\n"
                 "Email and Password            : Enabled\n"
                 "Phone Code                    : Enabled\n"
                 "WeChat                        : Enabled\n"
                 "Apple Sign In                 : Enabled\n"
                 "Google Sign In                : Enabled\n"
                 "Passkey                       : Enabled\n"
                 "Method(0)                     : Enabled\n"
                 "\n"
                 "Self Registration             : false\n"},
      {"no login methods",
       {"auth", "list-login-methods"},
       nullptr,
       "",
       methods,
       heading + "(none)\n\nSelf Registration             : false\n"},
      {"login methods refused",
       {"auth", "list-login-methods"},
       failWith("AuthListLoginMethods"),
       "",
       methods,
       failedWith("failed to list login methods: "),
       1},
      {"all countries",
       {"auth", "list-phone-countries"},
       replyWith("AuthListPhoneCountries", countries("all", {"US"})),
       "",
       countryCalls,
       countriesHeading + "All Countries\n"},
      {"countries excluded",
       {"auth", "list-phone-countries"},
       replyWith("AuthListPhoneCountries", countries("exclude", {"US", "CA"})),
       "",
       countryCalls,
       countriesHeading + "All Countries Excluding: US, CA\n"},
      {"countries included",
       {"auth", "list-phone-countries"},
       replyWith("AuthListPhoneCountries", countries("include", {"CN"})),
       "",
       countryCalls,
       countriesHeading + "Only Included Countries: CN\n"},
      {"nothing included",
       {"auth", "list-phone-countries"},
       replyWith("AuthListPhoneCountries", countries("include", {})),
       "",
       countryCalls,
       countriesHeading + "Only Included Countries: \n"},
      {"unknown type: only the heading",
       {"auth", "list-phone-countries"},
       replyWith("AuthListPhoneCountries", countries("All", {"US"})),
       "",
       countryCalls,
       countriesHeading},
      {"countries refused",
       {"auth", "list-phone-countries"},
       failWith("AuthListPhoneCountries"),
       "",
       countryCalls,
       failedWith("failed to list phone countries: "),
       1},
  };
  // Although the session holds a stored token, these listings must not send it, and they run
  // without a deadline.
  for (const Case& c : cases) runCase(c, Context::kPlain);
}

// A request for a code has two endings: with an empty code in the reply the user is told to look
// for the message, otherwise the code is printed. Missing required flags are all named in one
// error, and no call is made.
TEST(AuthSettingsTest, CodeRequests) {
  const std::string emailSent = "Successfully sent verification code to email: a@example.com\n";
  const std::string emailCall = R"(AuthSendCodeToEmail(email: "a@example.com"))";
  // One expected request serves three spellings of the country code: "+86", "++86" and "86" all
  // reach the manager as "86", because every leading plus sign is removed. The output of this
  // command repeats the code as it was typed.
  const std::string phoneCall = R"(AuthSendCodeToPhone(country_code: "86" number: "13800138000"))";
  const Case cases[] = {
      {"e-mail",
       {"auth", "send-code-email", "-e", "a@example.com"},
       nullptr,
       "",
       {emailCall},
       emailSent + "Please check your email for the verification code.\n"},
      {"e-mail, code disclosed",
       {"auth", "send-code-email", "--email", "a@example.com"},
       replyWith("AuthSendCodeToEmail", codeReply("654321")),
       "",
       {emailCall},
       emailSent + "Verification code: 654321\n"},
      {"e-mail refused",
       {"auth", "send-code-email", "-e", "a@example.com"},
       failWith("AuthSendCodeToEmail"),
       "",
       {emailCall},
       failedWith("failed to send verification code: "),
       1},
      {"e-mail missing",
       {"auth", "send-code-email"},
       nullptr,
       "",
       {},
       "required flag(s) \"email\" not set\n",
       1},
      {"phone: the plus sign is kept in the output only",
       {"auth", "send-code-phone", "--country-code", "+86", "--phone-number", "13800138000"},
       nullptr,
       "",
       {phoneCall},
       "Successfully sent verification code to phone: +86 13800138000\n"
       "Please check your phone for the verification code.\n"},
      {"phone, two plus signs",
       {"auth", "send-code-phone", "--country-code", "++86", "--phone-number", "13800138000"},
       replyWith("AuthSendCodeToPhone", codeReply("111222")),
       "",
       {phoneCall},
       "Successfully sent verification code to phone: ++86 13800138000\n"
       "Verification code: 111222\n"},
      {"phone refused",
       {"auth", "send-code-phone", "--country-code", "86", "--phone-number", "13800138000"},
       failWith("AuthSendCodeToPhone"),
       "",
       {phoneCall},
       failedWith("failed to send verification code: "),
       1},
      {"phone missing",
       {"auth", "send-code-phone"},
       nullptr,
       "",
       {},
       "required flag(s) \"country-code\", \"phone-number\" not set\n",
       1},
  };
  for (const Case& c : cases) runCase(c, Context::kPlain);
}

// Shows that these commands work for a user who has not logged in: with the token file gone they
// must still succeed, with a single call that carries no authorization.
TEST(AuthSettingsTest, PlainCommandsNeedNoStoredLogin) {
  const std::vector<std::string> commands[] = {
      {"auth", "send-code-email", "-e", "a@example.com"},
      {"auth", "send-code-phone", "--country-code", "86", "--phone-number", "1"},
      {"auth", "list-login-methods"},
      {"auth", "list-phone-countries"},
  };
  for (const auto& args : commands) {
    // The word after "auth" is enough to tell the four commands apart in a failure message.
    SCOPED_TRACE(args[1]);
    Session s;
    // Asserting that the removal worked also proves that the file was at this path. Otherwise a
    // changed path would leave the token in place and the test would no longer show anything about
    // a missing login.
    ASSERT_EQ(::unlink(s.home.file(".config/zorv-manager-cli/tokens.json").c_str()), 0);
    const ProcessResult r = s.run(args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const std::vector<RecordedCall> calls = commandCalls(s);
    // Has to be an ASSERT, since the checks below index the first element.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].hasAuthorization());
    EXPECT_TRUE(std::isinf(calls[0].deadlineSeconds()));
  }
}

// ---------------------------------------------------------------------------------------------
// Binding

TEST(AuthSettingsTest, BindEmail) {
  // Covers the whole path of a binding: ask for a code, prompt, read one line, bind. The --code
  // flag skips everything before the bind call.
  const std::vector<std::string> args = {"auth", "bind-email", "--email", "a@example.com"};
  // The first of these lines is printed before the request and the second after it succeeded, so
  // the case where sending is refused expects the first alone.
  const std::string sending =
      "Sending verification code to email: a@example.com\n"
      "Successfully sent verification code to email: a@example.com\n";
  const std::string checkMail = "Please check your email for the verification code.\n";
  // Begins with a line feed and ends without one, because the answer is typed on the same line. On
  // a pipe the answer is not echoed, so the next text follows directly after the blank.
  const std::string prompt = "\nPlease enter the verification code from your email: ";
  const std::string binding = "\nBinding email address...\n";
  const std::string bound = "Successfully bound email a@example.com to current user\n";
  const std::string send = R"(AuthSendCodeToEmail(email: "a@example.com"))";
  const std::string bind = R"(AuthBindEmail(email: "a@example.com" code: "123456"))";
  // A typed answer is one line with the blanks around it removed: "  123456 \t" is sent as
  // "123456" and the second line stays unread. A code given by flag is sent untouched, so " 12 34
  // " keeps its blanks. An answer must end in a line feed; "123456" followed by the end of input
  // is a read error and nothing is bound.
  const Case cases[] = {
      {"code sent, then typed with blanks around it",
       args,
       nullptr,
       "  123456 \t\nnot read\n",
       {send, bind},
       sending + checkMail + prompt + binding + bound},
      {"code disclosed",
       {"auth", "bind-email", "-e", "a@example.com"},
       replyWith("AuthSendCodeToEmail", codeReply("123456")),
       "123456\n",
       {send, bind},
       sending + "Verification code: 123456\n" + prompt + binding + bound},
      {"code given: nothing sent, nothing read, used as typed",
       {"auth", "bind-email", "-e", "a@example.com", "-c", " 12 34 "},
       nullptr,
       "999999\n",
       {R"(AuthBindEmail(email: "a@example.com" code: " 12 34 "))"},
       binding + bound},
      {"only blanks typed",
       args,
       nullptr,
       "   \n",
       {send},
       sending + checkMail + prompt + "verification code cannot be empty\n",
       1},
      {"input ends before a line feed",
       args,
       nullptr,
       "123456",
       {send},
       sending + checkMail + prompt + "error reading input: EOF\n",
       1},
      {"no quit word",
       args,
       nullptr,
       "quit\n",
       {send, R"(AuthBindEmail(email: "a@example.com" code: "quit"))"},
       sending + checkMail + prompt + binding + bound},
      {"sending refused",
       args,
       failWith("AuthSendCodeToEmail"),
       "123456\n",
       {send},
       "Sending verification code to email: a@example.com\n" +
           failedWith("failed to send verification code: "),
       1},
      {"binding refused",
       args,
       failWith("AuthBindEmail"),
       "123456\n",
       {send, bind},
       sending + checkMail + prompt + binding + failedWith("auth bind email failed: "),
       1},
      {"e-mail missing",
       {"auth", "bind-email", "-c", "1"},
       nullptr,
       "",
       {},
       "required flag(s) \"email\" not set\n",
       1},
  };
  // Unlike the command that only requests a code, both calls of a binding carry the token and a
  // deadline, including the code request.
  for (const Case& c : cases) runCase(c, Context::kAuth);
}

// Follows the same path as the e-mail binding; what differs is the country code, which is cleaned
// once and then used for the requests and for all the output.
TEST(AuthSettingsTest, BindPhone) {
  const std::vector<std::string> args = {"auth", "bind-phone",     "--country-code",
                                         "+86",  "--phone-number", "13800138000"};
  // Shows "86" although the arguments say "+86". The command that only requests a code prints the
  // typed form, so the two outputs differ on purpose in these tables.
  const std::string sending =
      "Sending verification code to phone: 86 13800138000\n"
      "Successfully sent verification code to phone: 86 13800138000\n";
  const std::string checkPhone = "Please check your phone for the verification code.\n";
  const std::string prompt = "\nPlease enter the verification code from your phone: ";
  const std::string binding = "\nBinding phone number...\n";
  // The plus sign here is added by the command and not taken from the input: "86", "+86" and
  // "++86" all end in "+86".
  const std::string bound = "Successfully bound phone +86 13800138000 to current user\n";
  const std::string send = R"(AuthSendCodeToPhone(country_code: "86" number: "13800138000"))";
  // The phone is a nested message in this request, while the code request carries the same two
  // fields at its top level.
  const std::string bind =
      R"(AuthBindPhone(phone { country_code: "86" number: "13800138000" } code: "123456"))";
  const Case cases[] = {
      {"plus sign dropped everywhere",
       args,
       nullptr,
       " 123456\n",
       {send, bind},
       sending + checkPhone + prompt + binding + bound},
      {"two plus signs, code disclosed",
       {"auth", "bind-phone", "--country-code", "++86", "--phone-number", "13800138000"},
       replyWith("AuthSendCodeToPhone", codeReply("123456")),
       "123456\n",
       {send, bind},
       sending + "Verification code: 123456\n" + prompt + binding + bound},
      {"code given",
       {"auth", "bind-phone", "--country-code", "86", "--phone-number", "13800138000", "--code",
        "123456"},
       nullptr,
       "",
       {bind},
       binding + bound},
      {"only blanks typed",
       args,
       nullptr,
       "\t \n",
       {send},
       sending + checkPhone + prompt + "verification code cannot be empty\n",
       1},
      {"no input",
       args,
       nullptr,
       "",
       {send},
       sending + checkPhone + prompt + "error reading input: EOF\n",
       1},
      {"sending refused",
       args,
       failWith("AuthSendCodeToPhone"),
       "123456\n",
       {send},
       "Sending verification code to phone: 86 13800138000\n" +
           failedWith("failed to send verification code: "),
       1},
      {"binding refused",
       args,
       failWith("AuthBindPhone"),
       "123456\n",
       {send, bind},
       sending + checkPhone + prompt + binding + failedWith("auth bind phone failed: "),
       1},
      {"phone missing",
       {"auth", "bind-phone", "--country-code", "86"},
       nullptr,
       "",
       {},
       "required flag(s) \"phone-number\" not set\n",
       1},
  };
  // The runs without input still reach the prompt, so their code request is made and its context
  // is checked like that of a full binding.
  for (const Case& c : cases) runCase(c, Context::kAuth);
}

// Builds the reply from which the command draws its code. Secret, issuer and display name are what
// the expected URI is made of.
pb::Auth::TotpQrCode totpReply(std::string secret, std::string issuer, std::string displayName) {
  pb::Auth::TotpQrCode r;
  r.set_secret(std::move(secret));
  r.set_issuer(std::move(issuer));
  r.set_display_name(std::move(displayName));
  // The image and the ready-made URI are filled with marker texts. The command has to build its
  // own URI, so neither marker may turn up in the output or in the decoded code.
  r.set_qr_png("not shown");
  r.set_auth_uri("otpauth://not-used");
  return r;
}

const std::string kRule = "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━";
// Uses kRule in its initializer, which works because objects at namespace scope in one source file
// are initialized in the order of their definitions; it has to stay below kRule.
const std::string kQrHeading = "\nQR Code (scan with your authenticator app):\n" + kRule + "\n";

// The drawing is not compared character by character. The test cuts it out of the output between
// two known texts and decodes it, so the layout may change as long as a scanner reads the right
// URI.
TEST(AuthSettingsTest, BindTotpShowsAScannableCode) {
  // Decoding needs an external tool. Without it the test is reported as skipped, and not as
  // passed.
  if (!haveZbarimg()) GTEST_SKIP() << "zbarimg is not installed";
  struct TotpCase {
    std::string name;
    std::vector<std::string> args;
    pb::Auth::TotpQrCode reply;
    std::string input;
    // The decoded text in full. With an empty issuer, ZORV stands both before the colon and in the
    // issuer parameter; a given issuer goes into both places with its blanks unescaped.
    std::string wantUri;
    // For a given issuer it starts with an "Issuer:" line, which is absent when the reply has
    // none. With the code given by flag, the binding text follows without a prompt.
    std::string afterCode;  // everything after the rule below the code
    std::string wantBind;
  };
  const std::string prompt =
      "\nPlease scan the QR code with your authenticator app, then enter the verification "
      "code: ";
  const std::string binding =
      "\nBinding TOTP authenticator...\nSuccessfully bound TOTP authenticator to current user\n";
  // The two cases cross the choices: no issuer with a typed code, and an issuer with a code given
  // by flag. The typed " 123456 " is trimmed before it is sent.
  const TotpCase cases[] = {
      {"empty issuer: ZORV twice, no Issuer line",
       {"auth", "bind-totp"},
       totpReply("JBFHX9CSUMMI2IFV", "", "admin"),
       " 123456 \n",
       "otpauth://totp/ZORV:admin?secret=JBFHX9CSUMMI2IFV&issuer=ZORV",
       prompt + binding,
       R"(AuthBindTotp(code: "123456"))"},
      {"issuer given, nothing escaped; code given, no question",
       {"auth", "bind-totp", "--code", "654321"},
       totpReply("GEZDGNBVGY3TQOJQ", "Acme Corp", "a b@example.com"),
       "",
       "otpauth://totp/Acme Corp:a b@example.com?secret=GEZDGNBVGY3TQOJQ&issuer=Acme Corp",
       "\nIssuer: Acme Corp\n" + binding,
       R"(AuthBindTotp(code: "654321"))"},
  };
  for (const TotpCase& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.manager.Reply("AuthGenerateTotpQrCode", c.reply);
    const ProcessResult r = runPiped(s, c.args, c.input);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const std::string before = "Generating TOTP QR code for current user\n" + kQrHeading;
    // The rule appears above and below the drawing, so one copy belongs to the expected start and
    // another to the expected end.
    const std::string after = kRule + "\n" + c.afterCode;
    // Stops the test when the output is too short to hold a drawing. The sizes are unsigned, so
    // without this check the subtraction below could wrap round to a huge length.
    ASSERT_GT(r.out.size(), before.size() + after.size()) << r.out;
    EXPECT_EQ(r.out.substr(0, before.size()), before);
    EXPECT_EQ(r.out.substr(r.out.size() - after.size()), after);
    // The code, then an empty line; the secret appears nowhere else.
    const std::string qr = r.out.substr(before.size(), r.out.size() - before.size() - after.size());
    // Guards the next line, where size minus 2 would wrap on a drawing of fewer than two
    // characters.
    ASSERT_GE(qr.size(), 2u);
    // The first line feed ends the last row of the drawing and the second makes the empty line
    // below it.
    EXPECT_EQ(qr.substr(qr.size() - 2), "\n\n");
    // Drops the line feed of the empty line and keeps the one that ends the last row, so the
    // decoder gets the drawing as complete lines.
    EXPECT_EQ(decodeQr(qr.substr(0, qr.size() - 1)), c.wantUri);
    // The secret may be read by scanning the code but must not be printed as text, neither alone
    // nor as part of the URI.
    EXPECT_EQ(r.out.find(c.reply.secret()), std::string::npos);

    std::vector<std::string> calls;
    for (const RecordedCall& call : commandCalls(s)) {
      calls.push_back(callText(call));
      EXPECT_EQ(call.authorization(), std::vector<std::string>{kSessionAccessToken});
    }
    // The bind request carries the code and nothing else; the secret is not sent back.
    EXPECT_EQ(calls, (std::vector<std::string>{"AuthGenerateTotpQrCode()", c.wantBind}));
  }
}

// The first table holds the failures before a drawing is complete, whose output can be written out
// in full. The later ones have a drawing in the middle and are checked by the end of their output.
TEST(AuthSettingsTest, BindTotpFailures) {
  const std::string generating = "Generating TOTP QR code for current user\n";
  const std::string generate = "AuthGenerateTotpQrCode()";
  // The order of the checks shows in the output: an empty secret is refused before the QR heading,
  // a text that is too long after it. The long case uses 3000 lower-case letters, which need byte
  // mode, where the largest QR code holds 2953 bytes. In all three cases the typed or given code
  // goes unused, as no bind call follows.
  const Case cases[] = {
      {"generation refused",
       {"auth", "bind-totp"},
       failWith("AuthGenerateTotpQrCode"),
       "123456\n",
       {generate},
       generating + failedWith("failed to generate TOTP QR code: "),
       1},
      {"no secret: nothing drawn, nothing asked",
       {"auth", "bind-totp"},
       replyWith("AuthGenerateTotpQrCode", totpReply("", "Acme", "admin")),
       "123456\n",
       {generate},
       generating + "secret not available for QR code generation\n",
       1},
      {"too long for a QR code",
       {"auth", "bind-totp", "-c", "123456"},
       replyWith("AuthGenerateTotpQrCode", totpReply("S", "", std::string(3000, 'x'))),
       "",
       {generate},
       generating + kQrHeading + "failed to generate QR code: data too long for a QR code\n",
       1},
  };
  for (const Case& c : cases) runCase(c, Context::kAuth);

  // Failures after the code is drawn: the output up to the code is checked above.
  struct Late {
    std::string name;
    Script script;
    std::string input;
    std::vector<std::string> calls;
    // Starts at the issuer line, right after the rule that closes the drawing, so no part of the
    // drawing has to be spelled out.
    std::string tail;
  };
  const std::string prompt =
      "\nPlease scan the QR code with your authenticator app, then enter the verification "
      "code: ";
  const std::string issuer = "\nIssuer: Acme\n";
  // Shared by all the late cases, since each must first get a usable secret to reach the prompt.
  const Script qr = replyWith("AuthGenerateTotpQrCode", totpReply("JBFHX9CSUMMI2IFV", "Acme", "a"));
  const Late lates[] = {
      {"only blanks typed",
       qr,
       "  \n",
       {generate},
       issuer + prompt + "verification code cannot be empty\n"},
      {"no input", qr, "", {generate}, issuer + prompt + "error reading input: EOF\n"},
      {"binding refused",
       both(qr, failWith("AuthBindTotp")),
       "123456\n",
       {generate, R"(AuthBindTotp(code: "123456"))"},
       issuer + prompt + "\nBinding TOTP authenticator...\n" +
           failedWith("auth bind TOTP failed: ")},
  };
  // These cases have a loop of their own because runCase compares the whole of stdout. Context is
  // not checked here; the tables that go through runCase do that.
  for (const Late& c : lates) {
    SCOPED_TRACE(c.name);
    Session s;
    c.script(s.manager);
    const ProcessResult r = runPiped(s, {"auth", "bind-totp"}, c.input);
    EXPECT_EQ(r.exitCode, 1);
    // Keeps the subtraction on the next line from wrapping, and demands that something was printed
    // before the tail.
    ASSERT_GT(r.out.size(), c.tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail);
    std::vector<std::string> calls;
    for (const RecordedCall& call : commandCalls(s)) calls.push_back(callText(call));
    EXPECT_EQ(calls, c.calls);
  }
}

// The bind call made after the code prompt has its own 10 seconds, however long the command
// took before it; here the manager takes 2 seconds to answer the call before the prompt. Without
// a prompt the command's one deadline holds for every call.
TEST(AuthSettingsTest, BindCallAfterThePromptHasAFreshDeadline) {
  // Names the call that is delayed and the call whose remaining time is then measured, with a flag
  // for whether a prompt lies between them.
  struct DeadlineCase {
    std::string name;
    std::vector<std::string> args;
    std::string slowMethod;
    std::string bindMethod;
    // Decides which of the two deadline ranges the bind call must fall into.
    bool prompted;
  };
  // The last case is the counterpart of the one before it: the same two calls with the same delay,
  // but with the code given by flag, so the old deadline must still be running.
  const DeadlineCase cases[] = {
      {"e-mail",
       {"auth", "bind-email", "-e", "a@example.com"},
       "AuthSendCodeToEmail",
       "AuthBindEmail",
       true},
      {"phone",
       {"auth", "bind-phone", "--country-code", "86", "--phone-number", "1"},
       "AuthSendCodeToPhone",
       "AuthBindPhone",
       true},
      {"TOTP", {"auth", "bind-totp"}, "AuthGenerateTotpQrCode", "AuthBindTotp", true},
      {"TOTP with a code",
       {"auth", "bind-totp", "-c", "123456"},
       "AuthGenerateTotpQrCode",
       "AuthBindTotp",
       false},
  };
  for (const DeadlineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    ScriptedReply slow;
    // The reply has to fit the delayed method. For TOTP it needs a secret, since the command stops
    // without one and would never reach the bind call; for the two code requests an empty message
    // is enough.
    slow.frames = {c.slowMethod == "AuthGenerateTotpQrCode"
                       ? totpReply("JBFHX9CSUMMI2IFV", "", "a").SerializeAsString()
                       : pb::Auth::Code().SerializeAsString()};
    // Long enough to tell the two cases apart: a shared deadline has at most about 8 seconds left
    // after it, a fresh one about 10.
    slow.delay = 2s;
    s.manager.Script(c.slowMethod, slow);
    // The same input serves all cases; the one with the code on the command line does not ask for
    // it.
    const ProcessResult r = runPiped(s, c.args, "123456\n");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const auto slowCalls = s.manager.Calls(c.slowMethod);
    const auto bindCalls = s.manager.Calls(c.bindMethod);
    // The size checks stop the test before the elements are indexed, and also rule out a call that
    // was sent twice.
    ASSERT_EQ(slowCalls.size(), 1u);
    ASSERT_EQ(bindCalls.size(), 1u);
    // The delay lies in the answer, so the slow call itself still arrives with nearly the full 10
    // seconds.
    EXPECT_GT(slowCalls[0].deadlineSeconds(), 9.0);
    EXPECT_LE(slowCalls[0].deadlineSeconds(), 10.5);
    if (c.prompted) {
      // Out of reach for a deadline carried over from before the prompt, since 10 minus 2 leaves
      // 8.
      EXPECT_GT(bindCalls[0].deadlineSeconds(), 9.0);
      EXPECT_LE(bindCalls[0].deadlineSeconds(), 10.5);
    } else {
      // About 8 seconds should remain here. The bound of 8.5 allows for inexact timing and still
      // excludes a renewed deadline.
      EXPECT_LT(bindCalls[0].deadlineSeconds(), 8.5);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Unbinding

struct UnbindCommand {
  std::string word;    // "unbind-email"
  std::string method;  // "AuthUnbindEmail"
  std::string what;    // "email", as the failure texts name it
  // Ends in a colon and a blank, as the reason is appended directly. It opens the failures of the
  // account check as well as those of the unbind call.
  std::string failure;
  // Ends in a blank to take the account, and the blank stays when no account was named.
  std::string done;
};

// The three commands differ in these texts alone, so one table of cases covers them. The name used
// in failures is not always the one in the success line: "TOTP" there, "TOTP authenticator" here.
const UnbindCommand kUnbindCommands[] = {
    {"unbind-email", "AuthUnbindEmail", "email",
     "auth unbind email failed: ", "Successfully unbound email from user "},
    {"unbind-phone", "AuthUnbindPhone", "phone",
     "auth unbind phone failed: ", "Successfully unbound phone from user "},
    {"unbind-totp", "AuthUnbindTotp", "TOTP",
     "auth unbind TOTP failed: ", "Successfully unbound TOTP authenticator from user "},
};

// The unbind request has no field for an account, so it can affect just the signed-in one. An
// account named on the command line is therefore compared with the UserGet reply first, and the
// unbind call follows only if they match.
TEST(AuthSettingsTest, Unbind) {
  for (const UnbindCommand& u : kUnbindCommands) {
    SCOPED_TRACE(u.word);
    const std::string unbind = u.method + "()";
    const std::string self = "UserGet()";
    // The table is rebuilt for each command because method and texts are part of the expectations.
    // The number of UserGet calls tells the paths apart: none without an account or with an empty
    // one, one when an account is named. A mismatch or a failed lookup ends the run before the
    // unbind call.
    const Case cases[] = {
        {"without an account: nothing after the word user",
         {"auth", u.word},
         nullptr,
         "",
         {unbind},
         u.done + "\n"},
        {"the signed-in account named",
         {"auth", u.word, "--account-id", "acc-1"},
         replyWith("UserGet", signedIn("acc-1")),
         "",
         {self, unbind},
         u.done + "acc-1\n"},
        {"the signed-in account named, short flag",
         {"auth", u.word, "-u", "acc-1"},
         replyWith("UserGet", signedIn("acc-1")),
         "",
         {self, unbind},
         u.done + "acc-1\n"},
        {"another account named: nothing unbound",
         {"auth", u.word, "--account-id", "acc-2"},
         replyWith("UserGet", signedIn("acc-1")),
         "",
         {self},
         u.failure +
             "user \"acc-2\" is not the signed-in account; only the signed-in "
             "account's own " +
             u.what + " can be unbound\n",
         1},
        {"the signed-in account cannot be read: nothing unbound",
         {"auth", u.word, "--account-id", "acc-2"},
         failWith("UserGet"),
         "",
         {self},
         failedWith(u.failure + "cannot confirm that user \"acc-2\" is the signed-in account: "),
         1},
        {"an empty account named is no account",
         {"auth", u.word, "--account-id="},
         nullptr,
         "",
         {unbind},
         u.done + "\n"},
        {"unbinding refused",
         {"auth", u.word},
         failWith(u.method),
         "",
         {unbind},
         failedWith(u.failure),
         1},
        {"unbinding refused after the check",
         {"auth", u.word, "-u", "acc-1"},
         both(replyWith("UserGet", signedIn("acc-1")), failWith(u.method)),
         "",
         {self, unbind},
         failedWith(u.failure),
         1},
    };
    for (const Case& c : cases) runCase(c, Context::kAuth);
  }
}

// ---------------------------------------------------------------------------------------------
// Password, MFA switches

TEST(AuthSettingsTest, ModifyPassword) {
  // The change takes four calls in a fixed order: UserGet supplies the username, the init call
  // turns it into a flow token, and the verify and complete calls carry that token with the old
  // and the new password. Each refusal case cuts the chain one step later.
  const std::vector<std::string> args = {"auth",  "modify-password", "--old-password",
                                         "old-1", "--new-password",  "new-1"};
  pb::Auth::PasswordFlowInitResult init;
  init.set_state(3);
  // This value has to come back in the verify and complete requests, which shows that the command
  // passes on the token it was given.
  init.set_flow_token("pwd-flow");
  init.add_methods()->set_masked_target("a***@example.com");
  // The replies that take the command as far as the verify call. The cases that fail later add
  // their refusal to it with both.
  const Script started = both(replyWith("UserGet", signedIn("acc-1", "admin")),
                              replyWith("AuthPasswordFlowInit", init));
  const std::string self = "UserGet()";
  const std::string initCall = R"(AuthPasswordFlowInit(username: "admin"))";
  const std::string verify =
      R"(AuthPasswordFlowVerify(flow_token: "pwd-flow" old_password: "old-1"))";
  const std::string complete =
      R"(AuthPasswordFlowComplete(flow_token: "pwd-flow" new_password: "new-1"))";
  // Passwords are sent exactly as given, so " same " keeps its blanks, and equal old and new ones
  // are not rejected by the command. A single dash means that the password is typed; on a pipe,
  // switching off the echo fails after the prompt was printed. That happens before the first call,
  // so no flow is left open on the manager.
  const Case cases[] = {
      {"changed",
       args,
       started,
       "",
       {self, initCall, verify, complete},
       "Successfully modified password for user admin\n"},
      {"short flags, same passwords sent as given",
       {"auth", "modify-password", "-o", " same ", "-n", " same "},
       started,
       "",
       {self, initCall, R"(AuthPasswordFlowVerify(flow_token: "pwd-flow" old_password: " same "))",
        R"(AuthPasswordFlowComplete(flow_token: "pwd-flow" new_password: " same "))"},
       "Successfully modified password for user admin\n"},
      {"own account unreadable",
       args,
       failWith("UserGet"),
       "",
       {self},
       failedWith("failed to get current user info: "),
       1},
      {"no user name",
       args,
       replyWith("UserGet", signedIn("acc-1", "")),
       "",
       {self},
       "cannot determine current username from login session\n",
       1},
      {"flow refused",
       args,
       both(replyWith("UserGet", signedIn("acc-1", "admin")), failWith("AuthPasswordFlowInit")),
       "",
       {self, initCall},
       failedWith("modify password failed: "),
       1},
      {"old password refused",
       args,
       both(started, failWith("AuthPasswordFlowVerify")),
       "",
       {self, initCall, verify},
       failedWith("modify password failed: "),
       1},
      {"new password refused",
       args,
       both(started, failWith("AuthPasswordFlowComplete")),
       "",
       {self, initCall, verify, complete},
       failedWith("modify password failed: "),
       1},
      {"passwords missing",
       {"auth", "modify-password"},
       nullptr,
       "",
       {},
       "required flag(s) \"new-password\", \"old-password\" not set\n",
       1},
      {"a password to type needs a terminal: nothing is called",
       {"auth", "modify-password", "-o", "-", "-n", "new-1"},
       started,
       "old-1\n",
       {},
       "Old password: \ninappropriate ioctl for device\n",
       1},
      {"the new one too",
       {"auth", "modify-password", "-o", "old-1", "-n", "-"},
       started,
       "new-1\n",
       {},
       "New password: \ninappropriate ioctl for device\n",
       1},
  };
  for (const Case& c : cases) runCase(c, Context::kAuth);
}

// Enabling and disabling go through the same request and need the account id from UserGet first.
// The service switch takes no account and makes a single call.
TEST(AuthSettingsTest, MfaSwitches) {
  const std::string self = "UserGet()";
  // A switched-off flag does not show in the request text, because a false bool is the default
  // value and is left out; the disable cases therefore expect the account id alone. The service
  // command sends true each time.
  const Case cases[] = {
      {"enable",
       {"auth", "mfa-enable"},
       replyWith("UserGet", signedIn("acc-1")),
       "",
       {self, R"(UserUpdateMFA(account_id: "acc-1" mfa_enabled: true))"},
       "Successfully enabled MFA\n"},
      {"disable, though already off",
       {"auth", "mfa-disable"},
       [](FakeManager& m) {
         pb::User::Info u = signedIn("acc-1");
         // Sets the current state explicitly. The command must still send its update and report
         // success, without comparing the wanted state with the present one.
         u.set_mfa_enabled(false);
         m.Reply("UserGet", u);
       },
       "",
       {self, R"(UserUpdateMFA(account_id: "acc-1"))"},
       "Successfully disabled MFA\n"},
      {"enable: own account unreadable",
       {"auth", "mfa-enable"},
       failWith("UserGet"),
       "",
       {self},
       failedWith("failed to get current user info: "),
       1},
      {"enable refused",
       {"auth", "mfa-enable"},
       both(replyWith("UserGet", signedIn("acc-1")), failWith("UserUpdateMFA")),
       "",
       {self, R"(UserUpdateMFA(account_id: "acc-1" mfa_enabled: true))"},
       failedWith("auth enable MFA failed: "),
       1},
      {"disable refused",
       {"auth", "mfa-disable"},
       both(replyWith("UserGet", signedIn("acc-1")), failWith("UserUpdateMFA")),
       "",
       {self, R"(UserUpdateMFA(account_id: "acc-1"))"},
       failedWith("auth disable MFA failed: "),
       1},
      {"service MFA",
       {"auth", "update-service-mfa"},
       nullptr,
       "",
       {"AuthUpdateServiceMfa(enabled: true)"},
       "Successfully toggled service MFA\n"},
      {"service MFA refused",
       {"auth", "update-service-mfa"},
       failWith("AuthUpdateServiceMfa"),
       "",
       {"AuthUpdateServiceMfa(enabled: true)"},
       failedWith("update service MFA failed: "),
       1},
      {"no positional words",
       {"auth", "mfa-enable", "now"},
       nullptr,
       "",
       {},
       "unknown command \"now\" for \"zorv-manager-cli auth mfa-enable\"\n",
       1},
  };
  for (const Case& c : cases) runCase(c, Context::kAuth);
}

// ---------------------------------------------------------------------------------------------
// Passwords typed on a terminal

ProcessOptions onTerminal(const Session& s, std::vector<std::string> args) {
  // Starts from the session's own options, as the piped runs do, so the program finds the same
  // manager and home.
  ProcessOptions o = s.options(std::move(args));
  o.stdinKind = Stdin::kTerminal;
  // Bounds a dialogue that gets stuck, for instance when the program waits for an answer the test
  // does not send.
  o.timeout = 20s;
  return o;
}

// Follows the dialogue step by step: wait for a prompt, wait until echo is off, then answer. It
// also checks that both passwords are collected before the first call.
TEST(AuthSettingsTest, ModifyPasswordReadsDashedPasswordsWithoutEcho) {
  struct TerminalCase {
    std::string name;
    std::vector<std::string> passwordArgs;
    // In the order in which the program asks. A password given on the command line has no entry,
    // since there is no prompt for it.
    std::vector<std::pair<std::string, std::string>> typed;  // prompt, answer
    std::string out;
  };
  // Lines end in a carriage return and a line feed because the terminal translates the program's
  // line feeds. The typed passwords are missing from the expected output, which is how an echo
  // would be noticed.
  const TerminalCase cases[] = {
      {"both",
       {"-o", "-", "--new-password=-"},
       {{"Old password: ", "old-1"}, {"New password: ", "new-1"}},
       "Old password: \r\nNew password: \r\nSuccessfully modified password for user admin\r\n"},
      {"the new one only",
       {"--old-password", "old-1", "-n", "-"},
       {{"New password: ", "new-1"}},
       "New password: \r\nSuccessfully modified password for user admin\r\n"},
  };
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    pb::Auth::PasswordFlowInitResult init;
    // Only the token is set here; the change has to succeed without the other fields of this
    // reply.
    init.set_flow_token("pwd-flow");
    s.manager.Reply("UserGet", signedIn("acc-1", "admin"));
    s.manager.Reply("AuthPasswordFlowInit", init);
    std::vector<std::string> args = {"auth", "modify-password"};
    args.insert(args.end(), c.passwordArgs.begin(), c.passwordArgs.end());
    Process p(onTerminal(s, args));
    // The first prompt is awaited before the terminal is opened, since it shows that the program
    // is running and has its terminal.
    ASSERT_TRUE(p.expect(c.typed.front().first)) << p.outputSoFar();
    ChildTerminal terminal;
    ASSERT_TRUE(terminal.opened());
    for (const auto& [prompt, answer] : c.typed) {
      // The first prompt was already consumed above; expecting it a second time would wait for a
      // text that does not come again.
      if (prompt != c.typed.front().first) {
        ASSERT_TRUE(p.expect(prompt)) << p.outputSoFar();
      }
      // The prompt can be printed before echo is off. An answer sent in that gap would be echoed
      // by the terminal and end up in the output.
      ASSERT_TRUE(terminal.waitForEchoOff()) << "echo was never switched off";
      // Nothing is sent before every password is in hand.
      EXPECT_TRUE(commandCalls(s).empty());
      p.send(answer);
    }
    const ProcessResult r = p.wait();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, 0);
    // Checked after the program has ended: it must leave the terminal with echo on, or the user's
    // shell would hide what is typed next.
    EXPECT_TRUE(terminal.echoes());
    std::vector<std::string> calls;
    for (const RecordedCall& call : commandCalls(s)) calls.push_back(callText(call));
    // The typed values reach the same two requests as passwords given by flag, without the line
    // end that finished the typing.
    EXPECT_EQ(calls,
              (std::vector<std::string>{
                  "UserGet()", R"(AuthPasswordFlowInit(username: "admin"))",
                  R"(AuthPasswordFlowVerify(flow_token: "pwd-flow" old_password: "old-1"))",
                  R"(AuthPasswordFlowComplete(flow_token: "pwd-flow" new_password: "new-1"))"}));
  }
}

// Both passwords are to be typed, but the empty first one ends the command: the prompt for the new
// password is absent from the expected output.
TEST(AuthSettingsTest, ModifyPasswordRefusesAnEmptyTypedPassword) {
  Session s;
  Process p(onTerminal(s, {"auth", "modify-password", "-o", "-", "-n", "-"}));
  ASSERT_TRUE(p.expect("Old password: "));
  ChildTerminal terminal;
  ASSERT_TRUE(terminal.opened());
  // Waiting here matters for an empty answer too, since an echoed line end would add a line to the
  // output compared below.
  ASSERT_TRUE(terminal.waitForEchoOff());
  // The Enter key alone, which gives the program an empty line. This differs from the end of
  // input, which would be a read error.
  p.write("\r");
  const ProcessResult r = p.wait();
  EXPECT_EQ(r.out, "Old password: \r\npassword is empty\r\n");
  EXPECT_EQ(r.exitCode, 1);
  // The refusal comes from the program itself, so the manager sees no call.
  EXPECT_TRUE(commandCalls(s).empty());
}

}  // namespace
}  // namespace e2e
