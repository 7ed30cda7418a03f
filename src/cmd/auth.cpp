// The auth commands: the three logins, logout and the token refresh, and the signed-in account's
// own credentials and second factors (binding and unbinding an e-mail address, a phone and a
// TOTP authenticator, sending codes, changing the password, switching MFA, and listing the login
// methods and phone countries).
//
// The logins, the two listings and the two code requests call with a plain context (no token, no
// deadline): they serve users who are not signed in yet, and the user may take any time at the
// prompts. Every other command acts on the account of the stored access token; the manager's
// requests carry no account.

#include "cmd/auth.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <string_view>

#include "client/login_flow.h"
#include "client/token.h"
#include "cmd/shared/common.h"
#include "term/qr.h"
#include "utils/quote.h"
#include "utils/text.h"

namespace cmd {
namespace {
// The two bind commands, bind-email and bind-phone, use this constant. The two code logins spell
// the same sentence out in their own flag definitions, so a change of wording has to be made there
// as well.
const char* const kCodeUsage = "Verification code (optional, will prompt if not provided)";

// Both kinds of login begin here. The caller fills the request with the method, the identifier and
// the device info. It then needs two things from the answer: the state, which tells whether a
// challenge must be fetched before verifying, and the flow token, which the later requests of the
// same login have to carry.
util::Result<pb::Auth::FlowInitResult> startLoginFlow(CallContext& ctx,
                                                      const pb::Auth::FlowInitReq& req) {
  pb::Auth::FlowInitResult init;
  // This pattern recurs in the rest of the code: an Error tests true when it holds a failure, and
  // the reply is filled through the last argument. The reply is therefore used only after the test
  // has come out false.
  if (util::Error err = call(ctx, ZORV_RPC(AuthFlowInit), req, &init))
    return callFailed("login failed: ", err);
  return init;
}

// Asks for the first factor's challenge; for a code login this sends the code.
util::Result<pb::Auth::FlowChallengeResult> firstFactorChallenge(CallContext& ctx,
                                                                 const std::string& flowToken) {
  pb::Auth::FlowChallengeReq req;
  req.set_flow_token(flowToken);
  pb::Auth::FlowChallengeResult challenge;
  // The error goes back without a prefix because the two callers word it differently: runCodeLogin
  // reports a code that could not be sent, runLogin a challenge that could not be fetched.
  if (util::Error err = call(ctx, ZORV_RPC(AuthFlowGetChallenge), req, &challenge)) return err;
  return challenge;
}

// Saves the pair of a completed login, as the session of the manager `ctx` calls, under the
// token file's lock. It replaces any session, of whichever manager.
util::Error saveLoggedInTokens(const CallContext& ctx, const pb::Auth::Tokens& tokens) {
  // The directory is made before the lock is taken, since a first login may find none yet. The
  // lock is a local object, so it is still held while the return expression below saves the pair
  // and is released when the function is left.
  if (util::Error err = client::makeTokenDir()) return err;
  util::Result<client::TokenFileLock> lock = client::LockTokenFile();
  if (!lock.ok()) return lock.error();
  // The manager's address is stored in its canonical form next to the pair. The token refresh
  // saves it the same way, and LoadSession is later given an address to tell a session of this
  // manager from a foreign one. A save without it, or in another form, would break that
  // comparison.
  return client::SaveTokens(tokens.access_token(), tokens.refresh_token(),
                            client::canonicalManager(ctx.managerAddress()));
}

// Verifies the first factor, follows the flow to its end and keeps the tokens.
util::Error completeLogin(CallContext& ctx, const pb::Auth::FlowVerifyReq& req) {
  // Callers put the flow token and the proof, a password or a code, into the request. The answer
  // to the verification need not be the end of the login, so it is handed to driveLoginFlow, which
  // yields the token pair or an error.
  pb::Auth::FlowResult result;
  if (util::Error err = call(ctx, ZORV_RPC(AuthFlowVerify), req, &result))
    return callFailed("login failed: ", err);
  util::Result<pb::Auth::Tokens> tokens = client::driveLoginFlow(ctx, result);
  // No prefix is added here, unlike for the verification above: the text of driveLoginFlow's error
  // reaches the user as it is.
  if (!tokens.ok()) return tokens.error();
  // A pair that cannot be stored makes the whole login fail. The callers print their success line
  // only after this function returns no error, so that line means the tokens are on disk.
  if (util::Error err = saveLoggedInTokens(ctx, *tokens))
    return err.Wrap("failed to save tokens: ");
  return {};
}

// The login name shown for a phone: "+<country code> <number>".
std::string phoneLabel(const std::string& countryCode, const std::string& number) {
  // The code must come without its own "+": "86" and "13800138000" give "+86 13800138000", while
  // "+86" would give a doubled sign. The login commands strip it with withoutLeadingPlus first.
  return "+" + countryCode + " " + number;
}

// What a code login is made of: how the code is sent ("email", "phone") and to whom.
struct CodeLogin {
  // The caller sets the method and the e-mail address or phone here. The device info is left out,
  // because runCodeLogin adds it.
  pb::Auth::FlowInitReq initReq;
  // The word is printed as it stands in the messages and also becomes the "logged_in_with" value
  // of the result, so changing it changes the command's output.
  std::string channel;
  // Used for display only. The manager learns the recipient from initReq, so the two have to be
  // filled from the same input, as both callers do.
  std::string target;
  std::string code;  // as given on the command line; asked for when empty
};

// A login with a one-time code: unless the code is given, the manager is asked to send one
// (when it wants a challenge) and the user is asked for it.
util::Error runCodeLogin(CodeLogin login) {
  // The device info is collected before the manager is contacted. If that fails, the command ends
  // with no login flow opened and no code sent.
  util::Result<pb::Device::Info> device = client::newDeviceInfo();
  if (!device.ok()) return device.error();
  *login.initReq.mutable_device_info() = *device;

  // One context serves the whole login, from opening the flow to the calls made by driveLoginFlow.
  // As it has no deadline, a user who waits minutes for the code to arrive does not make the
  // verification fail on this side.
  CallContext ctx = plainContext();
  util::Result<pb::Auth::FlowInitResult> init = startLoginFlow(ctx, login.initReq);
  if (!init.ok()) return init.error();
  std::string code = login.code;
  // With a code on the command line this whole block is skipped, even when the manager's state
  // asks for a challenge. Nothing is sent then, and the given code goes straight into the
  // verification.
  if (code.empty()) {
    // Fetching the challenge is what sends the code, so it happens only when the flow asks for it.
    // In any other state nothing is sent, but the user is still asked for a code below, because
    // the verification needs one.
    if (init->state() == pb::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED) {
      // Progress messages go to notices(), and std::cout receives nothing but the final success
      // line. Keep new messages on the same side, so that the command's real output stays free of
      // them.
      output::notices() << "Sending verification code to " << login.channel << ": " << login.target
                        << "\n";
      auto challenge = firstFactorChallenge(ctx, init->flow_token());
      if (!challenge.ok())
        return callFailed("failed to send verification code: ", challenge.error());
      // Printed after the challenge call has succeeded, so the two messages around that call tell
      // a user whether a delay or failure came before or after the sending.
      output::notices() << "Verification code has been sent to " << login.target << "\n";
      client::printVerificationCode(output::notices(), challenge->code());
    }
    // The prompt comes after the challenge, since the code does not exist before it. An error from
    // the prompt ends the login here, with the flow opened but never verified and no tokens saved.
    util::Result<std::string> typed = term::promptCode("Enter verification code: ");
    if (!typed.ok()) return typed.error();
    code = *typed;
  }
  pb::Auth::FlowVerifyReq verifyReq;
  // This must be the token from the init answer: it is what ties the code to the flow the code was
  // sent for.
  verifyReq.set_flow_token(init->flow_token());
  verifyReq.set_code(code);
  if (util::Error err = completeLogin(ctx, verifyReq)) return err;
  std::cout << "Successfully logged in with " << login.channel << ": " << login.target << "\n";
  output::setResult({{"logged_in_with", login.channel}, {"target", login.target}});
  return {};
}

// What follows a code request: the code when the manager disclosed it, else where to look for
// it ("email" or "phone").
void printCodeSent(const pb::Auth::Code& reply, std::string_view channel) {
  // A non-empty code in the reply means the manager handed it out directly, so it is shown and the
  // hint to look elsewhere is left out. With an empty one the user gets only the hint.
  if (!reply.code().empty()) {
    client::printVerificationCode(output::notices(), reply.code());
    return;
  }
  output::notices() << "Please check your " << channel << " for the verification code.\n";
}

// The code of a bind command, typed after `prompt` on one line with echo; white space around it
// is dropped. There is no quit word: any non-empty answer is the code.
util::Result<std::string> promptBindCode(std::string_view prompt) {
  // The prompt ends without a line feed, so it is flushed explicitly. Otherwise the text could sit
  // in the stream's buffer while the program already waits for input.
  output::notices() << prompt << std::flush;
  util::Result<std::string> code = term::readTrimmedLine();
  if (!code.ok()) return code.error();
  // The test runs on the trimmed line, so an answer of nothing but blanks is refused just like an
  // empty one, and no bind request is made with it.
  if (code->empty()) return util::Error::New("verification code cannot be empty");
  // The string is moved out of the local Result instead of being copied. The Result is not used
  // again afterwards.
  return std::move(*code);
}

// The code of a bind command: `given` as typed, or else asked for after `prompt`. An answer typed
// at the prompt may come long after the command started, so the calls made after it get a
// deadline of their own, counted from now.
util::Result<std::string> bindCode(CallContext& ctx, const std::string& given,
                                   std::string_view prompt) {
  // A code from the command line is returned without trimming, and the context keeps the deadline
  // it had, because no time was spent waiting for the user.
  if (!given.empty()) return given;
  util::Result<std::string> typed = promptBindCode(prompt);
  // The context is changed in place through the reference, so the caller's bind request, made with
  // the same object, runs under the new deadline. After a failed prompt the deadline is left
  // alone, as the callers return the error without another call.
  if (typed.ok()) ctx.deadline = std::chrono::system_clock::now() + client::kCallTimeout;
  return typed;
}

// An unbind request carries no account: the manager always unbinds from the account of the
// access token. When the user names an account, it must therefore be the signed-in one; any
// other (or one that cannot be checked) ends the command before anything is unbound. `what` names
// the binding ("email"), `failure` is the command's failure prefix.
util::Error checkSignedInAccount(CallContext& ctx, const std::string& accountID,
                                 std::string_view what, std::string_view failure) {
  // With no account named there is nothing to compare, so no request is made and the unbind goes
  // ahead for the signed-in account.
  if (accountID.empty()) return {};
  // The ID is left empty on purpose. UserGet then answers with the signed-in account, which
  // setOwnMfa and runModifyPassword rely on too.
  pb::User::ID req;
  pb::User::Info self;
  if (util::Error err = call(ctx, ZORV_RPC(UserGet), req, &self)) {
    // A failed lookup is treated as a refusal and not as a pass. The message says that the account
    // could not be confirmed, which keeps it apart from the case of a confirmed mismatch below.
    return callFailed(std::string(failure) + "cannot confirm that user " + util::Quote(accountID) +
                          " is the signed-in account: ",
                      err);
  }
  // The comparison is exact, including upper and lower case. Signed in as user123, "user123"
  // passes, while "User123" or "user456" ends the command with the message below.
  if (self.account_id() != accountID) {
    return util::Error::New(std::string(failure) + "user " + util::Quote(accountID) +
                            " is not the signed-in account; only the signed-in account's own " +
                            std::string(what) + " can be unbound");
  }
  return {};
}

// One unbind command: the account check, the unbind call, the confirmation `done` followed by the
// account named and a line feed.
util::Error unbindFromSignedInAccount(std::string_view name,
                                      UnaryMethod<pb::Empty, pb::Empty> method,
                                      const std::string& accountID, std::string_view what,
                                      std::string_view failure, std::string_view done) {
  // The account check and the unbind use the same context and therefore the same access token, so
  // the account that was checked is the one the unbind acts on.
  CallContext ctx = newAuthContext();
  // This has to stay ahead of the unbind call. The request below is empty, so once it is sent the
  // manager has no way to notice that the user meant a different account.
  if (util::Error err = checkSignedInAccount(ctx, accountID, what, failure)) return err;
  pb::Empty req, resp;
  // The name and the method arrive as separate parameters here. Elsewhere the ZORV_RPC macro
  // supplies both at once in the argument list of call. Only methods with an empty request and an
  // empty reply fit the parameter type, as the three unbind methods do.
  if (util::Error err = call(ctx, name, method, req, &resp)) return callFailed(failure, err);
  std::cout << done << accountID << "\n";
  // The fields repeat what the caller passed in: "unbound" is the name of the binding, such as
  // "email", "phone" or "TOTP", and "account_id" is the flag's value, not one looked up at the
  // manager.
  output::setResult({{"unbound", what}, {"account_id", accountID}});
  return {};
}

// The request that sends an SMS code to this phone; `countryCode` is sent without its leading
// "+" characters.
pb::Auth::PhoneInput phoneInput(const std::string& countryCode, const std::string& number) {
  pb::Auth::PhoneInput req;
  // "+86" and "86" produce the same request. A code that was stripped before passes through
  // unchanged, so runAuthBindPhoneInternal can hand over its already stripped one.
  req.set_country_code(client::withoutLeadingPlus(countryCode));
  req.set_number(number);
  return req;
}

// --country-code and --phone-number, both required.
void bindPhoneFlagsTo(cli::Command& cmd, std::string* countryCode, std::string* phoneNumber) {
  // The flags write through these pointers when the command line is parsed, which is after this
  // function and the builder that called it have returned. The strings therefore have to belong to
  // an object that lives as long as the command.
  cmd.Flags().StringVar(countryCode, "country-code", "", "Phone code (e.g., 86)");
  cmd.Flags().StringVar(phoneNumber, "phone-number", "", "Phone number (without phone code)");
  cmd.MarkFlagRequired("country-code");
  cmd.MarkFlagRequired("phone-number");
}

// Sets MFA on or off for the signed-in account, whatever it is now.
util::Error setOwnMfa(bool enabled) {
  // Two requests are needed, because the update names its account explicitly while the user names
  // none. The first one finds out the ID of the signed-in account, the second sets the switch for
  // that ID.
  CallContext ctx = newAuthContext();
  pb::User::ID who;
  pb::User::Info self;
  if (util::Error err = call(ctx, ZORV_RPC(UserGet), who, &self))
    return callFailed("failed to get current user info: ", err);
  pb::User::UpdateMfaReq req;
  req.set_account_id(self.account_id());
  // The wanted state is sent, not a change of state, so enabling MFA when it is already on asks
  // for the same value again.
  req.set_mfa_enabled(enabled);
  pb::Empty resp;
  // The failure prefix follows the direction, so the message names the command the user ran
  // although both commands share this code.
  if (util::Error err = call(ctx, ZORV_RPC(UserUpdateMFA), req, &resp))
    return callFailed(enabled ? "auth enable MFA failed: " : "auth disable MFA failed: ", err);
  std::cout << (enabled ? "Successfully enabled MFA\n" : "Successfully disabled MFA\n");
  output::setResult({{"mfa_enabled", enabled}, {"account_id", self.account_id()}});
  return {};
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// auth login

namespace {
// The identifier fields start out empty, and empty is what runLogin takes as "not given". An
// explicitly empty flag, such as --email "", therefore counts as absent.
struct loginFlags {
  std::string username;
  std::string password;
  bool passwordStdin = false;
  std::string email;
  std::string countryCode;
  std::string phoneNumber;
};
// Declared ahead because the builder below refers to it while the definition follows further down.
// The unnamed namespace is reopened for that; within one source file the reopened parts are the
// same namespace, so declaration and definition match. The other commands are laid out in the same
// way: flags, declaration, builder, then the code that runs.
util::Error runLogin(loginFlags& flags);

}  // namespace

std::unique_ptr<cli::Command> newLoginCmd() {
  // The flags live on the heap because their fields are written at parsing and read when the
  // command runs, both after this builder has returned. The shared pointer given to runWith is the
  // one handle that leaves the function, so a local struct here would leave the flag set with
  // dangling pointers.
  auto flags = std::make_shared<loginFlags>();
  auto cmd = newLeafCmd(
      "login", "Login to the system",
      "Login to the system using password credentials.\n"
      "Supports login via Username, Email, or Phone Number.\n"
      "\n"
      "Examples:\n"
      "  # Login with username\n"
      "  zorv-manager-cli auth login -u admin --password=mypassword\n"
      "\n"
      "  # Login with email\n"
      "  zorv-manager-cli auth login --email admin@example.com --password=mypassword\n"
      "\n"
      "  # Login with phone number\n"
      "  zorv-manager-cli auth login --country-code 86 --phone-number 13800138000 "
      "--password=mypassword\n"
      "\n"
      "Note: You must provide exactly one of: username, email, or phone number(with country "
      "code).\n"
      "Password is required for all methods.");
  cli::FlagSet& f = cmd->Flags();
  f.StringVarP(&flags->username, "username", "u", "", "Username for login");
  f.StringVarP(&flags->password, "password", "p", "", "Password for login");
  // A bare -p or --password stores "-" instead of demanding a value, and runLogin hands that to
  // passwordOrPrompt like any other value. This is why the examples attach the password with an
  // equals sign.
  f.SetNoOptDefVal("password", "-");
  f.SetSecret("password");
  f.BoolVar(&flags->passwordStdin, "password-stdin", false,
            "Read the password from standard input");
  f.StringVarP(&flags->email, "email", "e", "", "Email address for login");
  f.StringVar(&flags->countryCode, "country-code", "", "Country code for phone login (e.g., 86)");
  f.StringVar(&flags->phoneNumber, "phone-number", "",
              "Phone number for login (without country code)");
  // If both were let through, runLogin would read standard input and silently ignore the value of
  // --password, as its choice tests passwordStdin first.
  cmd->MarkFlagsMutuallyExclusive({"password", "password-stdin"});
  cmd->SetRunE(runWith(flags, runLogin));
  return cmd;
}

namespace {

// The password of --password-stdin: the first line of standard input, without its line end
// ("\n" or "\r\n"), or all of it when it has no line end. Read through the prompts' shared
// reader, so the login flow's answers may follow on the next lines. A terminal is refused: what
// is typed there would be echoed; the password prompt is the way to type it.
util::Result<std::string> passwordFromStdin() {
  // The test comes before the first read, so nothing typed at a terminal is consumed or shown by
  // this path.
  if (term::isTerminal(STDIN_FILENO))
    return util::Error::New(
        "--password-stdin reads the password from a pipe or a file, not from a terminal");
  std::string line;
  // Reaching the end of the input is not an error here, which is what lets a file without a final
  // line end work. What was read up to that point is in line; an entirely empty input is caught by
  // the test for an empty password below.
  if (util::Error err = term::stdConsole().in.readLine(line); err && !term::isEOF(err))
    return err.Wrap("error reading input: ");
  // One carriage return is dropped, so a file with Windows line ends gives the same password as
  // one without. Other white space is kept, since it may belong to the password: "a b \r" becomes
  // "a b " with its trailing blank.
  if (line.ends_with('\r')) line.pop_back();
  if (line.empty()) return util::Error::New("password is empty");
  return line;
}

// The work is ordered so that cheap checks come first: the flags, then the password, then the
// device info, and only then the requests. A mistake on the command line thus ends the run before
// a prompt appears or the manager is contacted.
util::Error runLogin(loginFlags& flags) {
  const bool byUsername = !flags.username.empty();
  const bool byEmail = !flags.email.empty();
  // One of the two phone flags is enough to count as a phone login. A lone --country-code then
  // gets the precise message about the missing half, not the general one about no identifier.
  const bool byPhone = !flags.countryCode.empty() || !flags.phoneNumber.empty();
  // Each bool counts as 0 or 1 in the sum. "-u admin --country-code 86" gives 1 + 0 + 1 = 2 and is
  // refused as multiple, although the phone is incomplete.
  const int identifiers = byUsername + byEmail + byPhone;
  if (identifiers == 0)
    return util::Error::New(
        "must provide exactly one of: username (-u), email (-e), or phone number (--country-code "
        "and --phone-number)");
  if (identifiers > 1)
    return util::Error::New(
        "must provide exactly one of: username, email, or phone number, not multiple");
  // Reached only with exactly one kind of identifier, so a half-given phone here is the user's
  // sole choice and not a leftover beside a name or an address.
  if (byPhone && (flags.countryCode.empty() || flags.phoneNumber.empty()))
    return util::Error::New("phone login requires both --country-code and --phone-number");

  // The password is read before the flow is opened. With --password-stdin this also fixes the
  // order of the input lines: the password is the first one, and answers to later questions of the
  // login follow it.
  util::Result<std::string> password =
      flags.passwordStdin ? passwordFromStdin() : passwordOrPrompt(flags.password);
  if (!password.ok()) return password.error();

  util::Result<pb::Device::Info> device = client::newDeviceInfo();
  if (!device.ok()) return device.error();
  pb::Auth::FlowInitReq initReq;
  *initReq.mutable_device_info() = *device;
  // Keeps the name as it is shown after the login. It is set in each of the three branches below
  // next to the request field, so the message cannot name another identifier than the one sent.
  std::string loginName;
  // The checks above guarantee exactly one kind of identifier, which is why the last branch can
  // take the e-mail address without testing it.
  if (byUsername) {
    initReq.set_method(pb::Auth::CREDENTIAL_USERNAME_PASSWORD);
    initReq.set_username(flags.username);
    loginName = flags.username;
  } else if (byPhone) {
    // Stripped once and used for both the request and the label: "+86" is sent as "86" and shown
    // as "+86 13800138000".
    const std::string countryCode = client::withoutLeadingPlus(flags.countryCode);
    initReq.set_method(pb::Auth::CREDENTIAL_PHONE_PASSWORD);
    initReq.mutable_phone()->set_country_code(countryCode);
    initReq.mutable_phone()->set_number(flags.phoneNumber);
    loginName = phoneLabel(countryCode, flags.phoneNumber);
  } else {
    initReq.set_method(pb::Auth::CREDENTIAL_EMAIL_PASSWORD);
    initReq.set_email(flags.email);
    loginName = flags.email;
  }

  CallContext ctx = plainContext();
  util::Result<pb::Auth::FlowInitResult> init = startLoginFlow(ctx, initReq);
  if (!init.ok()) return init.error();
  // The challenge is requested whenever the flow asks for one, even though its content is not used
  // for a password. A failure of that request ends the login before the password has been sent.
  if (init->state() == pb::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED) {
    // The answer carries nothing for a password login.
    if (auto challenge = firstFactorChallenge(ctx, init->flow_token()); !challenge.ok())
      return callFailed("failed to get login challenge: ", challenge.error());
  }
  // The request carries the flow token and the password but not the identifier: that went out with
  // the init request, and the token refers back to it.
  pb::Auth::FlowVerifyReq verifyReq;
  verifyReq.set_flow_token(init->flow_token());
  verifyReq.set_password(*password);
  if (util::Error err = completeLogin(ctx, verifyReq)) return err;
  std::cout << "Successfully logged in as " << loginName << "\n";
  output::setResult({{"logged_in_as", loginName}});
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth logout

namespace {
util::Error runLogout();

}  // namespace

// Logout takes no flags, so runWith gets just the function, without a shared flags object.
std::unique_ptr<cli::Command> newLogoutCmd() {
  auto cmd = newLeafCmd("logout", "Log out of the system", "");
  cmd->SetRunE(runWith(runLogout));
  return cmd;
}

namespace {

util::Error runLogout() {
  // Declared outside the block so that the outcome of the clearing survives it. The lock is gone
  // when the block ends, and the outcome is reported after that.
  util::Error cleared;
  {
    // Held from before the session ends until its tokens are gone, so no other run refreshes
    // the ending session meanwhile; released before anything is printed. Without a usable
    // token directory there is nothing to guard.
    util::Result<client::TokenFileLock> lock = client::LockTokenFileIfThere();
    // The returns inside this block give up the lock as well, because it is released by the
    // destructor of the local object and not by a call.
    if (!lock.ok()) return lock.error().Wrap("logout failed: ");
    // Made while the lock is held. A refresh in another run takes the same lock, so it cannot
    // replace the stored pair between this point and ClearTokens.
    CallContext ctx = newAuthContext();
    // A session of another manager is neither ended here nor removed.
    if (util::Result<client::TokenStore> session = client::LoadSession(ctx.managerAddress());
        !session.ok() && client::IsForeignSession(session.error()))
      return session.error().Wrap("logout failed: ");
    // Only a foreign session stops the command above. After any other failure to load the session
    // the request is still made, and the manager's answer decides whether the logout counts as
    // done.
    pb::Empty req, resp;
    // On failure the stored tokens stay where they are, since the session may still be alive at
    // the manager and the user can run logout again. Clearing them first would leave such a
    // session without the token needed to end it.
    if (util::Error err = call(ctx, ZORV_RPC(AuthLogout), req, &resp))
      return callFailed("logout failed: ", err);
    cleared = client::ClearTokens();
  }
  // The manager has ended the session; a token file that stays behind is only worth a note.
  nlohmann::ordered_json result = {{"logged_out", true}};
  // Both lines are printed in this case, the note and the success message, and the command still
  // returns no error. The reason also goes into the result, after "logged_out", because an
  // ordered_json keeps the order of insertion.
  if (cleared) {
    std::cout << "token clear failed " << cleared.text() << "\n";
    result["token_clear_failed"] = cleared.text();
  }
  std::cout << "Successfully logged out\n";
  output::setResult(std::move(result));
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth bind-email

namespace {
// An empty code is what tells runBindEmailInternal to have one sent and to ask for it; a non-empty
// one turns off both steps.
struct bindEmailFlags {
  std::string email;
  std::string code;
};
util::Error runBindEmail(bindEmailFlags& flags);

}  // namespace

std::unique_ptr<cli::Command> newBindEmailCmd() {
  auto flags = std::make_shared<bindEmailFlags>();
  auto cmd =
      newLeafCmd("bind-email", "Bind email to current account",
                 "Bind an email address to the current account for authentication and MFA.\n"
                 "This command will:\n"
                 "1. Send a verification code to the email address\n"
                 "2. Prompt you to enter the verification code from the email\n"
                 "3. Complete the binding process\n"
                 "\n"
                 "Examples:\n"
                 "  # Bind email (a code is sent, then asked for)\n"
                 "  zorv-manager-cli auth bind-email --email user@example.com\n"
                 "\n"
                 "  # Bind email with a code already received (nothing is sent or asked)\n"
                 "  zorv-manager-cli auth bind-email --email user@example.com --code 123456");
  cli::FlagSet& f = cmd->Flags();
  f.StringVarP(&flags->email, "email", "e", "", "Email to bind");
  f.StringVarP(&flags->code, "code", "c", "", kCodeUsage);
  // Only the address is marked as required. The code must stay optional, because leaving it out
  // selects the path that sends one.
  cmd->MarkFlagRequired("email");
  cmd->SetRunE(runWith(flags, runBindEmail));
  return cmd;
}

namespace {

// The context comes in by reference because it is changed on the way: bindCode may give it a new
// deadline after the prompt, and the bind request at the end has to run under that one.
util::Error runBindEmailInternal(CallContext& ctx, const bindEmailFlags& flags) {
  // A given code skips the request for a new one. This is the path for a code obtained earlier,
  // for instance with send-code-email.
  if (flags.code.empty()) {
    output::notices() << "Sending verification code to email: " << flags.email << "\n";
    pb::Auth::Email req;
    req.set_email(flags.email);
    pb::Auth::Code sent;
    if (util::Error err = call(ctx, ZORV_RPC(AuthSendCodeToEmail), req, &sent))
      return callFailed("failed to send verification code: ", err);
    output::notices() << "Successfully sent verification code to email: " << flags.email << "\n";
    // Done before the prompt, so a code disclosed by the manager, or the hint where to look for
    // it, is on the screen when the question appears.
    printCodeSent(sent, "email");
  }
  util::Result<std::string> code =
      bindCode(ctx, flags.code, "\nPlease enter the verification code from your email: ");
  if (!code.ok()) return code.error();
  output::notices() << "\nBinding email address...\n";
  pb::Auth::BindEmail req;
  // The address is sent again together with the code, taken from the same flag as in the request
  // for the code, so both steps concern the same address.
  req.set_email(flags.email);
  req.set_code(*code);
  pb::Empty resp;
  if (util::Error err = call(ctx, ZORV_RPC(AuthBindEmail), req, &resp))
    return callFailed("auth bind email failed: ", err);
  std::cout << "Successfully bound email " << flags.email << " to current user\n";
  output::setResult({{"bound_email", flags.email}});
  return {};
}

util::Error runBindEmail(bindEmailFlags& flags) {
  // The context is built when the command starts, so the request for the code runs under the first
  // deadline. The time the user takes at the prompt is made up for in bindCode.
  CallContext ctx = newAuthContext();
  return runBindEmailInternal(ctx, flags);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth unbind-email

namespace {
struct unbindEmailFlags {
  std::string accountID;
};
util::Error runUnbindEmail(unbindEmailFlags& flags);

}  // namespace

std::unique_ptr<cli::Command> newUnbindEmailCmd() {
  auto flags = std::make_shared<unbindEmailFlags>();
  auto cmd = newLeafCmd("unbind-email", "Unbind email from user account",
                        "Unbind email from the specified user account. Only account ID is "
                        "required.");
  // The flag is not marked as required, and left out it stays empty. checkSignedInAccount takes
  // that as the signed-in account and skips its check.
  cmd->Flags().StringVarP(&flags->accountID, "account-id", "u", "",
                          "Account ID to unbind email, leave empty to use current account");
  cmd->SetRunE(runWith(flags, runUnbindEmail));
  return cmd;
}

namespace {

util::Error runUnbindEmail(unbindEmailFlags& flags) {
  // ZORV_RPC stands for the first two parameters of the helper, the name and the method, so five
  // arguments written here fill six parameters.
  return unbindFromSignedInAccount(
      ZORV_RPC(AuthUnbindEmail), flags.accountID, "email",
      "auth unbind email failed: ", "Successfully unbound email from user ");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth send-code-email

namespace {
struct sendCodeEmailFlags {
  std::string email;
};
util::Error runSendCodeEmail(sendCodeEmailFlags& flags);

}  // namespace

std::unique_ptr<cli::Command> newSendCodeEmailCmd() {
  auto flags = std::make_shared<sendCodeEmailFlags>();
  auto cmd = newLeafCmd("send-code-email", "Send verification code to email",
                        "Send a verification code to the specified email address.\n"
                        "The system generates a verification code and sends it to the email.\n"
                        "Use it to bind a new email address.\n"
                        "\n"
                        "Examples:\n"
                        "  zorv-manager-cli auth send-code-email -e user@example.com");
  cmd->Flags().StringVarP(&flags->email, "email", "e", "",
                          "Email address to receive verification code");
  cmd->MarkFlagRequired("email");
  cmd->SetRunE(runWith(flags, runSendCodeEmail));
  return cmd;
}

namespace {

util::Error runSendCodeEmail(sendCodeEmailFlags& flags) {
  CallContext ctx = plainContext();
  pb::Auth::Email req;
  req.set_email(flags.email);
  pb::Auth::Code sent;
  if (util::Error err = call(ctx, ZORV_RPC(AuthSendCodeToEmail), req, &sent))
    return callFailed("failed to send verification code: ", err);
  // Sending the code is all this command does, so its confirmation is real output on std::cout. In
  // bind-email the same sentence is only a step on the way and goes to notices().
  std::cout << "Successfully sent verification code to email: " << flags.email << "\n";
  printCodeSent(sent, "email");
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth modify-password

namespace {
// The old password proves the user's identity in the second step of the change and the new one is
// sent in the third. They are kept apart up to then and never travel in the same request.
struct modifyPasswordFlags {
  std::string oldPassword;
  std::string newPassword;
};
util::Error runModifyPassword(modifyPasswordFlags& flags);

}  // namespace

std::unique_ptr<cli::Command> newModifyPasswordCmd() {
  auto flags = std::make_shared<modifyPasswordFlags>();
  auto cmd = newLeafCmd("modify-password", "Modify current user password",
                        "Modify current logged-in user's password by providing old password and "
                        "new password.\nThe username is automatically obtained from the login "
                        "token.");
  cli::FlagSet& f = cmd->Flags();
  f.StringVarP(&flags->oldPassword, "old-password", "o", "", "Old password");
  f.StringVarP(&flags->newPassword, "new-password", "n", "", "New password");
  cmd->MarkFlagRequired("old-password");
  cmd->MarkFlagRequired("new-password");
  cmd->SetRunE(runWith(flags, runModifyPassword));
  return cmd;
}

namespace {

// The change runs as a flow of three requests: init for the username, verify with the old
// password, complete with the new one. Each step returns at once on failure, so the new password
// is sent only after the old one has been accepted.
util::Error runModifyPassword(modifyPasswordFlags& flags) {
  // Both passwords are in hand before anything is sent.
  util::Result<std::string> oldPassword = passwordOrAsk(flags.oldPassword, "Old password: ");
  if (!oldPassword.ok()) return oldPassword.error();
  util::Result<std::string> newPassword = passwordOrAsk(flags.newPassword, "New password: ");
  if (!newPassword.ok()) return newPassword.error();

  // Built after both passwords are in hand, so time spent at the prompts is not taken from the
  // context's deadline. Moving it above them would let a slow typist run into that deadline.
  CallContext ctx = newAuthContext();
  pb::User::ID who;
  pb::User::Info self;
  if (util::Error err = call(ctx, ZORV_RPC(UserGet), who, &self))
    return callFailed("failed to get current user info: ", err);
  // The flow is opened by username, so an account without one cannot go further. The command stops
  // here instead of opening a flow for an empty name.
  if (self.username().empty())
    return util::Error::New("cannot determine current username from login session");

  // The three flow requests share one prefix, so the message does not tell which step failed; that
  // has to come from the error itself. The lookup of the user has its own text.
  const std::string_view failure = "modify password failed: ";
  pb::Auth::PasswordFlowInitReq initReq;
  initReq.set_username(self.username());
  pb::Auth::PasswordFlowInitResult init;
  if (util::Error err = call(ctx, ZORV_RPC(AuthPasswordFlowInit), initReq, &init))
    return callFailed(failure, err);

  pb::Auth::PasswordFlowVerifyReq verifyReq;
  // The token from the init answer goes into both remaining requests. It connects them to each
  // other and to the username, which is not sent again.
  verifyReq.set_flow_token(init.flow_token());
  verifyReq.set_old_password(*oldPassword);
  pb::Empty verified;
  // An error here, for instance for a wrong old password, leaves the password as it was: the
  // request that would change it has not been made.
  if (util::Error err = call(ctx, ZORV_RPC(AuthPasswordFlowVerify), verifyReq, &verified))
    return callFailed(failure, err);

  pb::Auth::PasswordFlowCompleteReq completeReq;
  completeReq.set_flow_token(init.flow_token());
  completeReq.set_new_password(*newPassword);
  pb::Empty completed;
  if (util::Error err = call(ctx, ZORV_RPC(AuthPasswordFlowComplete), completeReq, &completed))
    return callFailed(failure, err);
  std::cout << "Successfully modified password for user " << self.username() << "\n";
  output::setResult({{"password_modified_for", self.username()}});
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth list-login-methods

namespace {
util::Error runAuthListLoginMethods();

}  // namespace

std::unique_ptr<cli::Command> newAuthListLoginMethodsCmd() {
  auto cmd = newLeafCmd("list-login-methods", "List supported login methods",
                        "List all supported login methods for the system.\n"
                        "This includes username/password, email/password, phone/password, email "
                        "code, phone code, WeChat, and Apple Sign In.\n"
                        "\n"
                        "Examples:\n"
                        "  zorv-manager-cli auth list-login-methods");
  cmd->SetRunE(runWith(runAuthListLoginMethods));
  return cmd;
}

namespace {

// The label `auth list-login-methods` shows for a login method.
std::string credentialMethodLabel(int method) {
  // The parameter is an int because protobuf hands out the elements of a repeated enum field as
  // ints, and they can hold values this program has no name for.
  switch (method) {
    case pb::Auth::CREDENTIAL_USERNAME_PASSWORD:
      return "Username and Password";
    case pb::Auth::CREDENTIAL_PHONE_PASSWORD:
      return "Phone and Password";
    case pb::Auth::CREDENTIAL_EMAIL_PASSWORD:
      return "Email and Password";
    case pb::Auth::CREDENTIAL_PHONE_CODE:
      return "Phone Code";
    case pb::Auth::CREDENTIAL_EMAIL_CODE:
      return "Email Code";
    case pb::Auth::CREDENTIAL_WECHAT:
      return "WeChat";
    case pb::Auth::CREDENTIAL_APPLE:
      return "Apple Sign In";
    case pb::Auth::CREDENTIAL_GOOGLE:
      return "Google Sign In";
    case pb::Auth::CREDENTIAL_PASSKEY:
      return "Passkey";
    default:
      // Keeps a method that a newer manager may report visible instead of dropping it. A value 99
      // without a case above would be shown as "Method(99)".
      return "Method(" + std::to_string(method) + ")";
  }
}

util::Error runAuthListLoginMethods() {
  CallContext ctx = plainContext();
  pb::Empty req;
  pb::Auth::LoginMethods reply;
  if (util::Error err = call(ctx, ZORV_RPC(AuthListLoginMethods), req, &reply))
    return callFailed("failed to list login methods: ", err);
  std::cout << "Supported Login Methods:\n----------------------\n";
  // An empty list gets an explicit line, so the user can tell it from a cut-off output. The line
  // about self registration follows in either case.
  if (reply.methods().empty()) std::cout << "(none)\n";
  // The reply lists only methods and has no on or off state beside them, so "Enabled" is a fixed
  // text. The labels are padded to 30 columns to line up the colons: "Phone Code" has 10
  // characters and gets 20 more. A new label should stay within that width.
  for (int method : reply.methods())
    std::cout << util::PadRight(credentialMethodLabel(method), 30) << ": Enabled\n";
  std::cout << "\n"
            << util::PadRight("Self Registration", 30) << ": "
            << formatBool(reply.self_registration()) << "\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth list-phone-countries

namespace {
util::Error runAuthListPhoneCountries();

}  // namespace

std::unique_ptr<cli::Command> newAuthListPhoneCountriesCmd() {
  auto cmd = newLeafCmd("list-phone-countries", "List supported phone countries",
                        "List all supported phone countries for SMS login and phone binding.\n"
                        "The list includes country codes, phone codes, and country names in both "
                        "Chinese and English.\n"
                        "\n"
                        "Examples:\n"
                        "  zorv-manager-cli auth list-phone-countries");
  cmd->SetRunE(runWith(runAuthListPhoneCountries));
  return cmd;
}

namespace {

util::Error runAuthListPhoneCountries() {
  CallContext ctx = plainContext();
  pb::Empty req;
  pb::Auth::CountryCodeList reply;
  if (util::Error err = call(ctx, ZORV_RPC(AuthListPhoneCountries), req, &reply))
    return callFailed("failed to list phone countries: ", err);
  std::cout << "Supported Phone Countries:\n";
  // The type decides how the codes are to be read. "all" ignores them, "exclude" prints them as
  // exceptions, and "include" as the complete list: with the codes US and CA, "exclude" gives "All
  // Countries Excluding: US, CA". Any other type leaves just the heading.
  if (reply.type() == "all") {
    std::cout << "All Countries\n";
  } else if (reply.type() == "exclude") {
    std::cout << "All Countries Excluding: " << join(reply.codes(), ", ") << "\n";
  } else if (reply.type() == "include") {
    std::cout << "Only Included Countries: " << join(reply.codes(), ", ") << "\n";
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth send-code-phone

namespace {
struct sendCodePhoneFlags {
  std::string countryCode;
  std::string phoneNumber;
};
util::Error runAuthSendCodePhone(sendCodePhoneFlags& flags);

}  // namespace

std::unique_ptr<cli::Command> newAuthSendCodePhoneCmd() {
  auto flags = std::make_shared<sendCodePhoneFlags>();
  auto cmd = newLeafCmd("send-code-phone", "Send verification code to phone",
                        "Send an SMS verification code to the specified phone number.\n"
                        "The phone number is given as a country code and a number.\n"
                        "\n"
                        "Examples:\n"
                        "  zorv-manager-cli auth send-code-phone --country-code 86 "
                        "--phone-number 13800138000");
  // The helper also marks both flags as required, so the code that runs can take the two values as
  // given and does not check for a missing half as runLogin does.
  bindPhoneFlagsTo(*cmd, &flags->countryCode, &flags->phoneNumber);
  cmd->SetRunE(runWith(flags, runAuthSendCodePhone));
  return cmd;
}

namespace {

util::Error runAuthSendCodePhone(sendCodePhoneFlags& flags) {
  CallContext ctx = plainContext();
  // The request gets the stripped country code, while the message below shows the typed one: "+86"
  // is sent as "86" but confirmed as "+86 13800138000".
  pb::Auth::PhoneInput req = phoneInput(flags.countryCode, flags.phoneNumber);
  pb::Auth::Code sent;
  if (util::Error err = call(ctx, ZORV_RPC(AuthSendCodeToPhone), req, &sent))
    return callFailed("failed to send verification code: ", err);
  // The country code as the user typed it.
  std::cout << "Successfully sent verification code to phone: " << flags.countryCode << " "
            << flags.phoneNumber << "\n";
  printCodeSent(sent, "phone");
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth bind-phone

namespace {
// The phone is always needed. The code may stay empty, which makes runAuthBindPhoneInternal send
// one and ask for it.
struct bindPhoneFlags {
  std::string countryCode;
  std::string phoneNumber;
  std::string code;
};
util::Error runAuthBindPhone(bindPhoneFlags& flags);

}  // namespace

std::unique_ptr<cli::Command> newAuthBindPhoneCmd() {
  auto flags = std::make_shared<bindPhoneFlags>();
  auto cmd =
      newLeafCmd("bind-phone", "Bind phone to user account",
                 "Bind a phone number to the user account for authentication and MFA.\n"
                 "This command will:\n"
                 "1. Send a verification code to the phone number\n"
                 "2. Prompt you to enter the verification code from the phone\n"
                 "3. Complete the binding process\n"
                 "\n"
                 "Examples:\n"
                 "  # Bind phone (a code is sent, then asked for)\n"
                 "  zorv-manager-cli auth bind-phone --country-code 86 --phone-number 13800138000\n"
                 "\n"
                 "  # Bind phone with a code already received (nothing is sent or asked)\n"
                 "  zorv-manager-cli auth bind-phone --country-code 86 --phone-number 13800138000 "
                 "--code 123456");
  bindPhoneFlagsTo(*cmd, &flags->countryCode, &flags->phoneNumber);
  cmd->Flags().StringVarP(&flags->code, "code", "c", "", kCodeUsage);
  cmd->SetRunE(runWith(flags, runAuthBindPhone));
  return cmd;
}

namespace {

// Same course as for the e-mail address: send a code unless one is given, ask for it, then bind.
// The context is passed by reference for the same reason, as bindCode may renew its deadline
// before the last request.
util::Error runAuthBindPhoneInternal(CallContext& ctx, const bindPhoneFlags& flags) {
  // Stripped once at the start, so the messages, the code request and the bind request all work
  // with the same form. Typed as "+86", it is "86" from here on.
  const std::string countryCode = client::withoutLeadingPlus(flags.countryCode);
  // Only a reference to the flag's string, which is valid because the caller owns the flags for
  // the whole run.
  const std::string& number = flags.phoneNumber;
  if (flags.code.empty()) {
    output::notices() << "Sending verification code to phone: " << countryCode << " " << number
                      << "\n";
    pb::Auth::PhoneInput req = phoneInput(countryCode, number);
    pb::Auth::Code sent;
    if (util::Error err = call(ctx, ZORV_RPC(AuthSendCodeToPhone), req, &sent))
      return callFailed("failed to send verification code: ", err);
    output::notices() << "Successfully sent verification code to phone: " << countryCode << " "
                      << number << "\n";
    printCodeSent(sent, "phone");
  }
  util::Result<std::string> code =
      bindCode(ctx, flags.code, "\nPlease enter the verification code from your phone: ");
  if (!code.ok()) return code.error();
  output::notices() << "\nBinding phone number...\n";
  pb::Auth::BindPhone req;
  // The phone is filled in directly here, not through phoneInput, so this request depends on the
  // code having been stripped above.
  req.mutable_phone()->set_country_code(countryCode);
  req.mutable_phone()->set_number(number);
  req.set_code(*code);
  pb::Empty resp;
  if (util::Error err = call(ctx, ZORV_RPC(AuthBindPhone), req, &resp))
    return callFailed("auth bind phone failed: ", err);
  // The sign is put back for display, here and in the result: "86" and "13800138000" give "+86
  // 13800138000", the form phoneLabel also produces.
  std::cout << "Successfully bound phone +" << countryCode << " " << number << " to current user\n";
  output::setResult({{"bound_phone", "+" + countryCode + " " + number}});
  return {};
}

util::Error runAuthBindPhone(bindPhoneFlags& flags) {
  CallContext ctx = newAuthContext();
  return runAuthBindPhoneInternal(ctx, flags);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth unbind-phone

namespace {
struct unbindPhoneFlags {
  std::string accountID;
};
util::Error runAuthUnbindPhone(unbindPhoneFlags& flags);

}  // namespace

std::unique_ptr<cli::Command> newAuthUnbindPhoneCmd() {
  auto flags = std::make_shared<unbindPhoneFlags>();
  auto cmd = newLeafCmd("unbind-phone", "Unbind phone from user account",
                        "Unbind phone number from the specified user account.\n"
                        "Only account ID is required.\n"
                        "\n"
                        "Examples:\n"
                        "  zorv-manager-cli auth unbind-phone --account-id user123");
  cmd->Flags().StringVarP(&flags->accountID, "account-id", "u", "",
                          "Account ID to unbind phone, leave empty to use current account");
  cmd->SetRunE(runWith(flags, runAuthUnbindPhone));
  return cmd;
}

namespace {

util::Error runAuthUnbindPhone(unbindPhoneFlags& flags) {
  // The binding's name and the two texts are all that sets this command apart from the other
  // unbinds. The success text ends with a blank because the helper appends the account ID directly
  // to it.
  return unbindFromSignedInAccount(
      ZORV_RPC(AuthUnbindPhone), flags.accountID, "phone",
      "auth unbind phone failed: ", "Successfully unbound phone from user ");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth bind-totp

namespace {
struct bindTotpFlags {
  std::string code;
};
util::Error runAuthBindTotp(bindTotpFlags& flags);

}  // namespace

std::unique_ptr<cli::Command> newAuthBindTotpCmd() {
  auto flags = std::make_shared<bindTotpFlags>();
  auto cmd = newLeafCmd("bind-totp", "Bind TOTP authenticator to user account",
                        "Bind a TOTP authenticator app to the user account.\n"
                        "This command will:\n"
                        "1. Show a QR code in the terminal\n"
                        "2. Let you scan it with your authenticator app\n"
                        "3. Prompt you to enter a code from the app\n"
                        "4. Complete the binding process\n"
                        "\n"
                        "Examples:\n"
                        "  # Bind TOTP (the code is asked for after the QR code is shown)\n"
                        "  zorv-manager-cli auth bind-totp\n"
                        "\n"
                        "  # Bind TOTP with a code from the app (no question)\n"
                        "  zorv-manager-cli auth bind-totp --code 123456");
  cmd->Flags().StringVarP(&flags->code, "code", "c", "",
                          "TOTP code from authenticator app (optional, will prompt if not "
                          "provided)");
  cmd->SetRunE(runWith(flags, runAuthBindTotp));
  return cmd;
}

namespace {

// Unlike the e-mail and phone variants, this one does not skip its first step when a code is
// given: the secret is requested and the QR code shown in either case, and only the question is
// left out.
util::Error runAuthBindTotpInternal(CallContext& ctx, const bindTotpFlags& flags) {
  output::notices() << "Generating TOTP QR code for current user\n";
  pb::Empty req;
  pb::Auth::TotpQrCode totp;
  if (util::Error err = call(ctx, ZORV_RPC(AuthGenerateTotpQrCode), req, &totp))
    return callFailed("failed to generate TOTP QR code: ", err);
  // Without a secret the QR code would still be drawn but would be useless to an authenticator, so
  // the command stops before building the URI.
  if (totp.secret().empty()) return util::Error::New("secret not available for QR code generation");
  // The authenticator reads the URI as it is: nothing in it is percent-encoded. The secret
  // reaches the screen only inside the QR code.
  const std::string issuer = totp.issuer().empty() ? "ZORV" : totp.issuer();
  // The issuer occurs twice, before the account's name and as a parameter, and both come from the
  // same variable so that they agree. With no issuer from the manager and the display name alice,
  // the label is "ZORV:alice" and the parameter ZORV.
  const std::string uri = "otpauth://totp/" + issuer + ":" + totp.display_name() +
                          "?secret=" + totp.secret() + "&issuer=" + issuer;
  util::Result<std::string> qr = term::qrText(uri);
  if (!qr.ok()) {
    // The heading and the rule above the code come before the code is made.
    output::notices() << "\nQR Code (scan with your authenticator app):\n"
                      << client::kQrRule << "\n";
    return qr.error().Wrap("failed to generate QR code: ");
  }
  // Shown before the question for the code, because the app can produce a code only once it has
  // scanned the secret.
  client::printQrCode(output::notices(), *qr);
  // Tests the manager's own value and not the local variable, so the "ZORV" stand-by used in the
  // URI is never presented as something the manager said. The result below follows the same rule.
  if (!totp.issuer().empty()) output::notices() << "\nIssuer: " << totp.issuer() << "\n";

  util::Result<std::string> code = bindCode(
      ctx, flags.code,
      "\nPlease scan the QR code with your authenticator app, then enter the verification code: ");
  if (!code.ok()) return code.error();
  output::notices() << "\nBinding TOTP authenticator...\n";
  pb::Auth::BindTotp bindReq;
  // The code is all this request contains. The secret is not sent back, so the manager has to
  // check the code against what it holds for the signed-in account.
  bindReq.set_code(*code);
  pb::Empty resp;
  if (util::Error err = call(ctx, ZORV_RPC(AuthBindTotp), bindReq, &resp))
    return callFailed("auth bind TOTP failed: ", err);
  std::cout << "Successfully bound TOTP authenticator to current user\n";
  // Built step by step because the issuer is optional: the key is missing altogether when the
  // manager named none, instead of being there with an empty value.
  nlohmann::ordered_json result = {{"bound_totp", true}};
  if (!totp.issuer().empty()) result["issuer"] = totp.issuer();
  output::setResult(std::move(result));
  return {};
}

util::Error runAuthBindTotp(bindTotpFlags& flags) {
  CallContext ctx = newAuthContext();
  return runAuthBindTotpInternal(ctx, flags);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth unbind-totp

namespace {
struct unbindTotpFlags {
  std::string accountID;
};
util::Error runAuthUnbindTotp(unbindTotpFlags& flags);

}  // namespace

std::unique_ptr<cli::Command> newAuthUnbindTotpCmd() {
  auto flags = std::make_shared<unbindTotpFlags>();
  auto cmd = newLeafCmd("unbind-totp", "Unbind TOTP authenticator from user account",
                        "Unbind TOTP authenticator app from the specified user account.\n"
                        "Only account ID is required.\n"
                        "\n"
                        "Examples:\n"
                        "  zorv-manager-cli auth unbind-totp --account-id user123");
  cmd->Flags().StringVarP(&flags->accountID, "account-id", "u", "",
                          "Account ID to unbind TOTP, leave empty to use current account");
  cmd->SetRunE(runWith(flags, runAuthUnbindTotp));
  return cmd;
}

namespace {

util::Error runAuthUnbindTotp(unbindTotpFlags& flags) {
  // "TOTP" is more than a label here: it appears in the refusal text for a foreign account and as
  // the "unbound" value of the result.
  return unbindFromSignedInAccount(
      ZORV_RPC(AuthUnbindTotp), flags.accountID, "TOTP",
      "auth unbind TOTP failed: ", "Successfully unbound TOTP authenticator from user ");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth mfa-enable

namespace {
util::Error runAuthEnableMfa();

}  // namespace

std::unique_ptr<cli::Command> newAuthEnableMfaCmd() {
  auto cmd = newLeafCmd("mfa-enable", "Enable MFA for user account",
                        "Enable multi-factor authentication (MFA) for the current user account.\n"
                        "MFA must be enabled before users can use TOTP, email, or SMS for "
                        "authentication.");
  cmd->SetRunE(runWith(runAuthEnableMfa));
  return cmd;
}

namespace {

// Only the wanted state differs between this command and mfa-disable, so requests, messages and
// result are kept in setOwnMfa, and a change there affects both.
util::Error runAuthEnableMfa() { return setOwnMfa(true); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth mfa-disable

namespace {
util::Error runAuthDisableMfa();

}  // namespace

std::unique_ptr<cli::Command> newAuthDisableMfaCmd() {
  auto cmd = newLeafCmd("mfa-disable", "Disable MFA for user account",
                        "Disable multi-factor authentication (MFA) for the current user account.\n"
                        "This will disable MFA login requirement for the current user.");
  cmd->SetRunE(runWith(runAuthDisableMfa));
  return cmd;
}

namespace {

util::Error runAuthDisableMfa() { return setOwnMfa(false); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth refresh-token

namespace {
util::Error runAuthRefreshToken();

}  // namespace

std::unique_ptr<cli::Command> newAuthRefreshTokenCmd() {
  auto cmd = newLeafCmd("refresh-token", "Refresh access token",
                        "Refresh the access token using the refresh token.\n"
                        "This will update the stored tokens with new access and refresh tokens.\n"
                        "\n"
                        "Examples:\n"
                        "  zorv-manager-cli auth refresh-token");
  cmd->SetRunE(runWith(runAuthRefreshToken));
  return cmd;
}

namespace {

util::Error runAuthRefreshToken() {
  {
    // Held from the load of the pair until the new one is saved, and no longer: the call has
    // the call deadline, and the lock is released before anything is printed.
    util::Result<client::TokenFileLock> lock = client::LockTokenFileIfThere();
    // LockTokenFileIfThere is used here as in logout, whereas a login creates the directory first:
    // refreshing needs a session that is already stored.
    if (!lock.ok()) return lock.error().Wrap("failed to refresh token: ");
    // A plain context is enough because the old pair travels in the body of the request and not as
    // the token of the call. It also means that an access token which has run out is not presented
    // as the call's own credential.
    CallContext ctx = plainContext();
    util::Result<client::TokenStore> stored = client::LoadSession(ctx.managerAddress());
    // Any failure to load the session ends the command, a foreign session included, since there is
    // no pair to send without it. Logout is more lenient and stops only for a foreign session.
    if (!stored.ok()) return stored.error();
    // The plain context has no deadline of its own, and the lock is held during the call. Without
    // this line a manager that does not answer would keep other runs waiting for the token file.
    ctx.deadline = std::chrono::system_clock::now() + client::kCallTimeout;
    // The request and the answer have the same message type: the old pair goes out and the new one
    // comes back. Both tokens are replaced, so the answer's refresh token has to be saved too.
    pb::Auth::Tokens req, resp;
    req.set_access_token(stored->AccessToken);
    req.set_refresh_token(stored->RefreshToken);
    // If the request fails, the file has not been touched and still holds the old pair.
    if (util::Error err = call(ctx, ZORV_RPC(AuthRefreshToken), req, &resp))
      return callFailed("failed to refresh token: ", err);
    if (util::Error err = client::SaveTokens(resp.access_token(), resp.refresh_token(),
                                             client::canonicalManager(ctx.managerAddress())))
      return err.Wrap("failed to save tokens: ");
  }
  // Reached only when the new pair has been written, and outside the block, so the lock is already
  // released.
  std::cout << "Successfully refreshed tokens\n";
  output::setResult({{"tokens_refreshed", true}});
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth login-email-code

namespace {
struct loginEmailCodeFlags {
  std::string email;
  std::string code;
};
util::Error runAuthLoginWithEmailCode(loginEmailCodeFlags& flags);

}  // namespace

std::unique_ptr<cli::Command> newAuthLoginWithEmailCodeCmd() {
  auto flags = std::make_shared<loginEmailCodeFlags>();
  auto cmd = newLeafCmd(
      "login-email-code", "Login using email and verification code",
      "Login to the system using email address and verification code.\n"
      "The system will automatically send a verification code to your email, then prompt you to "
      "enter it.\n"
      "\n"
      "Examples:\n"
      "  # Login with email (will auto-send code and prompt for input)\n"
      "  zorv-manager-cli auth login-email-code --email user@example.com\n"
      "\n"
      "  # Login with email and code (skip auto-send if code is already available)\n"
      "  zorv-manager-cli auth login-email-code --email user@example.com --code 123456");
  cli::FlagSet& f = cmd->Flags();
  f.StringVarP(&flags->email, "email", "e", "", "Email address for login (required)");
  f.StringVarP(&flags->code, "code", "c", "",
               "Verification code (optional, will prompt if not provided)");
  // Only the address is required. Leaving out the code selects the path in runCodeLogin that has
  // one sent and asks for it.
  cmd->MarkFlagRequired("email");
  cmd->SetRunE(runWith(flags, runAuthLoginWithEmailCode));
  return cmd;
}

namespace {

// Only describes the login; runCodeLogin does the work, including the device info that is still
// missing from the request here. The address is set twice, in the request for the manager and as
// the target shown to the user.
util::Error runAuthLoginWithEmailCode(loginEmailCodeFlags& flags) {
  CodeLogin login;
  login.initReq.set_method(pb::Auth::CREDENTIAL_EMAIL_CODE);
  login.initReq.set_email(flags.email);
  login.channel = "email";
  login.target = flags.email;
  login.code = flags.code;
  // The struct is moved into the by-value parameter, which spares a copy of the request message.
  // It must not be used after this line.
  return runCodeLogin(std::move(login));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth login-phone-code

namespace {
struct loginPhoneCodeFlags {
  std::string countryCode;
  std::string phoneNumber;
  std::string code;
};
util::Error runAuthLoginWithPhoneCode(loginPhoneCodeFlags& flags);

}  // namespace

std::unique_ptr<cli::Command> newAuthLoginWithPhoneCodeCmd() {
  auto flags = std::make_shared<loginPhoneCodeFlags>();
  auto cmd = newLeafCmd(
      "login-phone-code", "Login using phone and verification code",
      "Login to the system using phone number and verification code.\n"
      "The system will automatically send a verification code to your phone, then prompt you to "
      "enter it.\n"
      "\n"
      "Examples:\n"
      "  # Login with phone (will auto-send code and prompt for input)\n"
      "  zorv-manager-cli auth login-phone-code --country-code \"86\" --phone-number 13800138000\n"
      "\n"
      "  # Login with phone and code (skip auto-send if code is already available)\n"
      "  zorv-manager-cli auth login-phone-code --country-code \"86\" --phone-number 13800138000 "
      "--code 123456");
  cli::FlagSet& f = cmd->Flags();
  // Defined here and not through bindPhoneFlagsTo, whose help texts differ. The flag names are the
  // same, so a rename has to be made in both places, and in the login command as well.
  f.StringVar(&flags->countryCode, "country-code", "", "Country code (e.g., 86) (required)");
  f.StringVar(&flags->phoneNumber, "phone-number", "",
              "Phone number (without country code) (required)");
  f.StringVarP(&flags->code, "code", "c", "",
               "Verification code (optional, will prompt if not provided)");
  cmd->MarkFlagRequired("country-code");
  cmd->MarkFlagRequired("phone-number");
  cmd->SetRunE(runWith(flags, runAuthLoginWithPhoneCode));
  return cmd;
}

namespace {

util::Error runAuthLoginWithPhoneCode(loginPhoneCodeFlags& flags) {
  // Needed for both uses below: the request carries the bare code, and phoneLabel puts its own
  // sign in front, so "+86" ends up as "+86 13800138000" and not with two signs.
  const std::string countryCode = client::withoutLeadingPlus(flags.countryCode);
  CodeLogin login;
  login.initReq.set_method(pb::Auth::CREDENTIAL_PHONE_CODE);
  login.initReq.mutable_phone()->set_country_code(countryCode);
  login.initReq.mutable_phone()->set_number(flags.phoneNumber);
  login.channel = "phone";
  // With the phone label as the target, the messages of runCodeLogin read "Verification code has
  // been sent to +86 13800138000".
  login.target = phoneLabel(countryCode, flags.phoneNumber);
  login.code = flags.code;
  return runCodeLogin(std::move(login));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// auth update-service-mfa

namespace {
util::Error runAuthUpdateServiceMfa();

}  // namespace

std::unique_ptr<cli::Command> newAuthUpdateServiceMfaCmd() {
  auto cmd = newLeafCmd("update-service-mfa", "Toggle service-level MFA enforcement",
                        "Toggle the service-level MFA enforcement setting.\n"
                        "If service MFA is currently enabled, this command will disable it; "
                        "otherwise it will enable it.");
  cmd->SetRunE(runWith(runAuthUpdateServiceMfa));
  return cmd;
}

namespace {

util::Error runAuthUpdateServiceMfa() {
  pb::WebManager::Enabled req;
  req.set_enabled(true);
  return callAndConfirm(ZORV_RPC(AuthUpdateServiceMfa), req,
                        "update service MFA failed: ", "Successfully toggled service MFA\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// the `auth` group

std::unique_ptr<cli::Command> newAuthCmd() {
  // The group is filled from temporaries: each builder returns a unique_ptr, whose ownership
  // passes to the group, so returning the group hands over the whole tree. A new command needs its
  // builder and a line here; without that line it compiles but cannot be reached.
  auto auth = newGroupCmd(
      "auth", "Manage authentication",
      "Commands for authentication related operations including login, logout, bind/unbind "
      "email, etc");
  auth->AddCommand(newLoginCmd());
  auth->AddCommand(newLogoutCmd());
  auth->AddCommand(newBindEmailCmd());
  auth->AddCommand(newUnbindEmailCmd());
  auth->AddCommand(newSendCodeEmailCmd());
  auth->AddCommand(newModifyPasswordCmd());
  auth->AddCommand(newAuthListLoginMethodsCmd());
  auth->AddCommand(newAuthListPhoneCountriesCmd());
  auth->AddCommand(newAuthSendCodePhoneCmd());
  auth->AddCommand(newAuthBindPhoneCmd());
  auth->AddCommand(newAuthUnbindPhoneCmd());
  auth->AddCommand(newAuthBindTotpCmd());
  auth->AddCommand(newAuthUnbindTotpCmd());
  auth->AddCommand(newAuthEnableMfaCmd());
  auth->AddCommand(newAuthDisableMfaCmd());
  auth->AddCommand(newAuthRefreshTokenCmd());
  auth->AddCommand(newAuthLoginWithEmailCodeCmd());
  auth->AddCommand(newAuthLoginWithPhoneCodeCmd());
  auth->AddCommand(newAuthUpdateServiceMfaCmd());
  return auth;
}

}  // namespace cmd
