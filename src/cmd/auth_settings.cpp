// The signed-in account's own credentials and second factors. Every command here acts on the
// account of the stored access token; the manager's requests carry no account. The two listings
// and the two code requests call with a plain context (no token, no deadline): they serve users
// who are not signed in yet.

#include "cmd/auth_settings.h"

#include <chrono>
#include <iostream>
#include <string>
#include <string_view>

#include "client/login_flow.h"
#include "cmd/common.h"
#include "term/qr.h"
#include "utils/quote.h"
#include "utils/text.h"

namespace cmd {
namespace {

// Filled by the flag set of bind-email and handed to runBindEmail once the command line is parsed.
struct bindEmailFlags {
  std::string email;
  // Empty means that a code must first be requested and then typed; a non-empty value skips both
  // steps.
  std::string code;
};

struct unbindEmailFlags {
  // Empty skips the ownership check, and the unbind then applies to whichever account the access
  // token belongs to.
  std::string accountID;
};

struct sendCodeEmailFlags {
  std::string email;
};

// Either value may be empty here; runModifyPassword passes both through passwordOrAsk before it
// makes a call.
struct modifyPasswordFlags {
  std::string oldPassword;
  std::string newPassword;
};

struct sendCodePhoneFlags {
  // Kept exactly as typed, so it may hold "+86" as well as "86". The "+" is dropped when a request
  // is built, and the success line of send-code-phone prints this raw form.
  std::string countryCode;
  std::string phoneNumber;
};

struct bindPhoneFlags {
  // May carry a leading "+"; runAuthBindPhoneInternal strips it once and works with the stripped
  // copy from then on.
  std::string countryCode;
  std::string phoneNumber;
  std::string code;
};

struct unbindPhoneFlags {
  std::string accountID;
};

struct bindTotpFlags {
  // Empty means that the code is asked for after the QR code has been shown.
  std::string code;
};

struct unbindTotpFlags {
  std::string accountID;
};

// The label `auth list-login-methods` shows for a login method.
std::string credentialMethodLabel(int method) {
  // The parameter is a plain int, so a number without a case of its own still gets a label instead
  // of being lost.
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
    // For instance, a method numbered 99 with no case above is listed as "Method(99)", which keeps
    // the listing complete when the manager knows more methods than this switch.
    default:
      return "Method(" + std::to_string(method) + ")";
  }
}

// What follows a code request: the code when the manager disclosed it, else where to look for
// it ("email" or "phone").
void printCodeSent(const pb::Auth::Code& reply, std::string_view channel) {
  // An empty code in the reply is the normal sign that the code travels by email or SMS, not an
  // error, so it leads to the hint below.
  if (!reply.code().empty()) {
    client::printVerificationCode(output::notices(), reply.code());
    return;
  }
  output::notices() << "Please check your " << channel << " for the verification code.\n";
}

// The code of a bind command, typed after `prompt` on one line with echo; white space around it
// is dropped. There is no quit word: any non-empty answer is the code.
util::Result<std::string> promptBindCode(std::string_view prompt) {
  // The prompt ends without a line feed, so it has to be flushed; otherwise it could sit in the
  // stream's buffer while the command already waits for input.
  output::notices() << prompt << std::flush;
  util::Result<std::string> code = term::readTrimmedLine();
  // A failed read is passed on unchanged, and the callers return before sending any bind request.
  if (!code.ok()) return code.error();
  // Checked after trimming, so an answer of blanks alone is refused here as well, without a call
  // to the manager.
  if (code->empty()) return util::Error::New("verification code cannot be empty");
  return std::move(*code);
}

// The code of a bind command: `given` as typed, or else asked for after `prompt`. An answer typed
// at the prompt may come long after the command started, so the calls made after it get a
// deadline of their own, counted from now.
util::Result<std::string> bindCode(CallContext& ctx, const std::string& given,
                                   std::string_view prompt) {
  // A code from the command line is used untouched: it is neither trimmed nor checked, and the
  // context keeps the deadline it already had.
  if (!given.empty()) return given;
  util::Result<std::string> typed = promptBindCode(prompt);
  // The context is passed by reference, so the caller's next call sees the new deadline. If the
  // answer takes five minutes, the bind call still has the whole of kCallTimeout. A failed prompt
  // leaves the deadline alone, since the command ends there.
  if (typed.ok()) ctx.deadline = std::chrono::system_clock::now() + client::kCallTimeout;
  return typed;
}

// An unbind request carries no account: the manager always unbinds from the account of the
// access token. When the user names an account, it must therefore be the signed-in one; any
// other (or one that cannot be checked) ends the command before anything is unbound. `what` names
// the binding ("email"), `failure` is the command's failure prefix.
util::Error checkSignedInAccount(CallContext& ctx, const std::string& accountID,
                                 std::string_view what, std::string_view failure) {
  // With no account named there is nothing to compare, so the extra UserGet request is saved and
  // the command goes straight to the unbind.
  if (accountID.empty()) return {};
  // The request is left empty: UserGet then answers with the account of the access token, which is
  // what the comparison below relies on.
  pb::User::ID req;
  pb::User::Info self;
  // An Error tests true when the call failed. ZORV_RPC stands for two arguments, the name of the
  // call and its method, which is why it fills two parameters here and in
  // unbindFromSignedInAccount.
  if (util::Error err = call(ctx, ZORV_RPC(UserGet), req, &self)) {
    // The command's prefix comes first and the cause last, so an unbind-email failure starts with
    // "auth unbind email failed: cannot confirm that user".
    return callFailed(std::string(failure) + "cannot confirm that user " + util::Quote(accountID) +
                          " is the signed-in account: ",
                      err);
  }
  // The comparison is exact and against the account ID alone. If the signed-in account has ID
  // "user123", then "user123" passes, while "User123" or the account's email address is refused.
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
  // One context serves both the check and the unbind, so the account that was compared and the
  // account that is unbound come from the same access token.
  CallContext ctx = newAuthContext();
  // This must stay ahead of the unbind call: the unbind request is empty, so the manager has no
  // means of noticing that the user meant another account.
  if (util::Error err = checkSignedInAccount(ctx, accountID, what, failure)) return err;
  pb::Empty req, resp;
  if (util::Error err = call(ctx, name, method, req, &resp)) return callFailed(failure, err);
  std::cout << done << accountID << "\n";
  // Reached after a successful unbind, so a recorded result means that the binding is gone; the
  // failure paths above return without setting one.
  output::setResult({{"unbound", what}, {"account_id", accountID}});
  return {};
}

// Runs in two halves. Without a code it asks the manager to send one and reports that; then, in
// both cases, it obtains the code through bindCode and binds. Progress goes to output::notices(),
// and standard output gets the final confirmation alone.
util::Error runBindEmailInternal(CallContext& ctx, const bindEmailFlags& flags) {
  // A code given with --code was sent earlier, for example by send-code-email. Requesting another
  // one here would be needless and might make the given one stale.
  if (flags.code.empty()) {
    output::notices() << "Sending verification code to email: " << flags.email << "\n";
    pb::Auth::Email req;
    req.set_email(flags.email);
    pb::Auth::Code sent;
    // If the code cannot be sent the command stops, so the user is not asked for a code that will
    // not arrive.
    if (util::Error err = call(ctx, ZORV_RPC(AuthSendCodeToEmail), req, &sent))
      return callFailed("failed to send verification code: ", err);
    output::notices() << "Successfully sent verification code to email: " << flags.email << "\n";
    printCodeSent(sent, "email");
  }
  // Returns at once when flags.code is set; otherwise it waits for input and may move the deadline
  // in ctx, which the bind call below then uses.
  util::Result<std::string> code =
      bindCode(ctx, flags.code, "\nPlease enter the verification code from your email: ");
  if (!code.ok()) return code.error();
  output::notices() << "\nBinding email address...\n";
  pb::Auth::BindEmail req;
  // The address is sent again with the code and must be the one the code was requested for.
  req.set_email(flags.email);
  req.set_code(*code);
  pb::Empty resp;
  if (util::Error err = call(ctx, ZORV_RPC(AuthBindEmail), req, &resp))
    return callFailed("auth bind email failed: ", err);
  std::cout << "Successfully bound email " << flags.email << " to current user\n";
  output::setResult({{"bound_email", flags.email}});
  return {};
}

// Creates the context that the code request and the bind call share; the function it calls may
// replace the deadline in it.
util::Error runBindEmail(bindEmailFlags& flags) {
  CallContext ctx = newAuthContext();
  return runBindEmailInternal(ctx, flags);
}

// All the work is in unbindFromSignedInAccount; what differs between the three unbind commands is
// the call, the noun and the two message texts. Both texts end in a space because other text is
// appended directly.
util::Error runUnbindEmail(unbindEmailFlags& flags) {
  return unbindFromSignedInAccount(
      ZORV_RPC(AuthUnbindEmail), flags.accountID, "email",
      "auth unbind email failed: ", "Successfully unbound email from user ");
}

// The first half of bind-email as a command of its own: it requests a code and stops, and the code
// can later be passed to bind-email with --code.
util::Error runSendCodeEmail(sendCodeEmailFlags& flags) {
  CallContext ctx = plainContext();
  pb::Auth::Email req;
  req.set_email(flags.email);
  pb::Auth::Code sent;
  if (util::Error err = call(ctx, ZORV_RPC(AuthSendCodeToEmail), req, &sent))
    return callFailed("failed to send verification code: ", err);
  // Here the sending is the outcome of the command, so it is reported on standard output; in
  // bind-email the same sentence is an intermediate step and goes to the notices.
  std::cout << "Successfully sent verification code to email: " << flags.email << "\n";
  printCodeSent(sent, "email");
  return {};
}

// Changes the password in a flow of three calls: init opens it for a username and returns a token,
// verify presents the old password, and complete sets the new one. The username is looked up
// first, because the flow is opened by name and not by access token alone.
util::Error runModifyPassword(modifyPasswordFlags& flags) {
  // Both passwords are in hand before anything is sent.
  util::Result<std::string> oldPassword = passwordOrAsk(flags.oldPassword, "Old password: ");
  // Leaving here means that the new password is not asked for either, and that no request has been
  // made.
  if (!oldPassword.ok()) return oldPassword.error();
  util::Result<std::string> newPassword = passwordOrAsk(flags.newPassword, "New password: ");
  if (!newPassword.ok()) return newPassword.error();

  // Created after the questions, so the time spent typing passwords is not taken from the calls
  // that follow.
  CallContext ctx = newAuthContext();
  pb::User::ID who;
  pb::User::Info self;
  if (util::Error err = call(ctx, ZORV_RPC(UserGet), who, &self))
    return callFailed("failed to get current user info: ", err);
  // An account may exist without a username, for example one bound only to a phone. The flow
  // cannot be opened for it, so the command ends before init.
  if (self.username().empty())
    return util::Error::New("cannot determine current username from login session");

  // Shared by the three flow calls, so the prefix is the same whichever of them fails; the error
  // behind it tells them apart. The view refers to a string literal and therefore cannot dangle.
  const std::string_view failure = "modify password failed: ";
  pb::Auth::PasswordFlowInitReq initReq;
  initReq.set_username(self.username());
  pb::Auth::PasswordFlowInitResult init;
  if (util::Error err = call(ctx, ZORV_RPC(AuthPasswordFlowInit), initReq, &init))
    return callFailed(failure, err);

  pb::Auth::PasswordFlowVerifyReq verifyReq;
  // The token from init is what links the steps; verify and complete carry it instead of the
  // username.
  verifyReq.set_flow_token(init.flow_token());
  verifyReq.set_old_password(*oldPassword);
  pb::Empty verified;
  // A rejected old password ends the command here, before the new password has been sent.
  if (util::Error err = call(ctx, ZORV_RPC(AuthPasswordFlowVerify), verifyReq, &verified))
    return callFailed(failure, err);

  pb::Auth::PasswordFlowCompleteReq completeReq;
  // This has to be the token that was just verified. A token from a second init would belong to a
  // flow in which the old password was never presented.
  completeReq.set_flow_token(init.flow_token());
  completeReq.set_new_password(*newPassword);
  pb::Empty completed;
  if (util::Error err = call(ctx, ZORV_RPC(AuthPasswordFlowComplete), completeReq, &completed))
    return callFailed(failure, err);
  std::cout << "Successfully modified password for user " << self.username() << "\n";
  // Names the user only; neither password is put into the result or the confirmation.
  output::setResult({{"password_modified_for", self.username()}});
  return {};
}

util::Error runAuthListLoginMethods() {
  CallContext ctx = plainContext();
  pb::Empty req;
  pb::Auth::LoginMethods reply;
  if (util::Error err = call(ctx, ZORV_RPC(AuthListLoginMethods), req, &reply))
    return callFailed("failed to list login methods: ", err);
  std::cout << "Supported Login Methods:\n----------------------\n";
  // An empty list is a valid answer, so it is marked explicitly instead of leaving the heading
  // with nothing below it.
  if (reply.methods().empty()) std::cout << "(none)\n";
  // The loop variable is an int because a generated repeated enum field is read as numbers, and
  // these may lie outside the known names. The reply lists methods without a state, so being
  // listed is what prints as "Enabled".
  for (int method : reply.methods())
    std::cout << util::PadRight(credentialMethodLabel(method), 30) << ": Enabled\n";
  // Uses the same width of 30 as the loop above, so that the colons line up; change the two
  // together. This line is printed even when no method is listed.
  std::cout << "\n"
            << util::PadRight("Self Registration", 30) << ": "
            << formatBool(reply.self_registration()) << "\n";
  return {};
}

util::Error runAuthListPhoneCountries() {
  CallContext ctx = plainContext();
  pb::Empty req;
  pb::Auth::CountryCodeList reply;
  if (util::Error err = call(ctx, ZORV_RPC(AuthListPhoneCountries), req, &reply))
    return callFailed("failed to list phone countries: ", err);
  std::cout << "Supported Phone Countries:\n";
  // The type decides how the codes are to be read: "all" ignores them, "exclude" lists the
  // countries left out and "include" the ones let in. Two codes a and b are printed as "a, b".
  if (reply.type() == "all") {
    std::cout << "All Countries\n";
  } else if (reply.type() == "exclude") {
    std::cout << "All Countries Excluding: " << join(reply.codes(), ", ") << "\n";
  } else if (reply.type() == "include") {
    std::cout << "Only Included Countries: " << join(reply.codes(), ", ") << "\n";
  }
  return {};
}

// The request that sends an SMS code to this phone; `countryCode` is sent without its leading
// "+" characters.
pb::Auth::PhoneInput phoneInput(const std::string& countryCode, const std::string& number) {
  pb::Auth::PhoneInput req;
  // Stripping is harmless when repeated: "+86" and "86" both give "86", so bind-phone can pass a
  // code that it has already stripped.
  req.set_country_code(client::withoutLeadingPlus(countryCode));
  req.set_number(number);
  return req;
}

util::Error runAuthSendCodePhone(sendCodePhoneFlags& flags) {
  CallContext ctx = plainContext();
  // The request gets the stripped country code while the flags keep the typed one, so "+86" is
  // sent as "86" but shown as "+86" in the confirmation.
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

// The phone counterpart of runBindEmailInternal, with the same two halves: request a code when
// none was given, then obtain the code and bind.
util::Error runAuthBindPhoneInternal(CallContext& ctx, const bindPhoneFlags& flags) {
  // Stripped once at the top so that the messages, the code request and the bind request agree on
  // one form of the number.
  const std::string countryCode = client::withoutLeadingPlus(flags.countryCode);
  // A reference into flags, not a copy; it stays valid because the caller's flags outlive this
  // call.
  const std::string& number = flags.phoneNumber;
  // With --code given, no SMS is requested and the command goes on to the bind call.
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
  // May wait for input and renew the deadline in ctx, so it has to come before the bind call.
  util::Result<std::string> code =
      bindCode(ctx, flags.code, "\nPlease enter the verification code from your phone: ");
  if (!code.ok()) return code.error();
  output::notices() << "\nBinding phone number...\n";
  pb::Auth::BindPhone req;
  // The first mutable_phone() creates the nested message and the second returns the same one.
  // Country code and number must match those the code was sent to.
  req.mutable_phone()->set_country_code(countryCode);
  req.mutable_phone()->set_number(number);
  req.set_code(*code);
  pb::Empty resp;
  if (util::Error err = call(ctx, ZORV_RPC(AuthBindPhone), req, &resp))
    return callFailed("auth bind phone failed: ", err);
  // The "+" is put back for display, which is why the code was stripped first: both "86" and "+86"
  // end up as "+86", never as "++86".
  std::cout << "Successfully bound phone +" << countryCode << " " << number << " to current user\n";
  output::setResult({{"bound_phone", "+" + countryCode + " " + number}});
  return {};
}

util::Error runAuthBindPhone(bindPhoneFlags& flags) {
  CallContext ctx = newAuthContext();
  return runAuthBindPhoneInternal(ctx, flags);
}

// The account check comes first here too; "phone" is used both in its refusal message and as the
// value of "unbound" in the result.
util::Error runAuthUnbindPhone(unbindPhoneFlags& flags) {
  return unbindFromSignedInAccount(
      ZORV_RPC(AuthUnbindPhone), flags.accountID, "phone",
      "auth unbind phone failed: ", "Successfully unbound phone from user ");
}

// Asks the manager for a secret, shows it as a QR code, obtains a code computed from it and binds
// with that code. Unlike email and phone, nothing is sent to the user: the authenticator app
// produces the code.
util::Error runAuthBindTotpInternal(CallContext& ctx, const bindTotpFlags& flags) {
  output::notices() << "Generating TOTP QR code for current user\n";
  pb::Empty req;
  pb::Auth::TotpQrCode totp;
  if (util::Error err = call(ctx, ZORV_RPC(AuthGenerateTotpQrCode), req, &totp))
    return callFailed("failed to generate TOTP QR code: ", err);
  // Without a secret the URI would still be well formed and scan normally, but the app could not
  // produce a usable code, so the command stops before drawing anything.
  if (totp.secret().empty()) return util::Error::New("secret not available for QR code generation");
  // The authenticator reads the URI as it is: nothing in it is percent-encoded. The secret
  // reaches the screen only inside the QR code.
  const std::string issuer = totp.issuer().empty() ? "ZORV" : totp.issuer();
  const std::string uri = "otpauth://totp/" + issuer + ":" + totp.display_name() +
                          "?secret=" + totp.secret() + "&issuer=" + issuer;
  util::Result<std::string> qr = term::qrText(uri);
  // A URI that cannot be drawn ends the command before the code is asked for, since the user would
  // have nothing to scan.
  if (!qr.ok()) {
    // The heading and the rule above the code come before the code is made.
    output::notices() << "\nQR Code (scan with your authenticator app):\n"
                      << client::kQrRule << "\n";
    return qr.error().Wrap("failed to generate QR code: ");
  }
  client::printQrCode(output::notices(), *qr);
  // Shows the issuer when the manager named one; the fallback used in the URI is not presented as
  // if it came from the manager.
  if (!totp.issuer().empty()) output::notices() << "\nIssuer: " << totp.issuer() << "\n";

  // The QR code must already be on the screen at this point, because the prompt tells the user to
  // scan it. Scanning takes time, so the fresh deadline that bindCode sets matters here in
  // particular.
  util::Result<std::string> code = bindCode(
      ctx, flags.code,
      "\nPlease scan the QR code with your authenticator app, then enter the verification code: ");
  if (!code.ok()) return code.error();
  output::notices() << "\nBinding TOTP authenticator...\n";
  pb::Auth::BindTotp bindReq;
  // The request holds the code alone; neither the secret nor the issuer is sent back to the
  // manager.
  bindReq.set_code(*code);
  pb::Empty resp;
  if (util::Error err = call(ctx, ZORV_RPC(AuthBindTotp), bindReq, &resp))
    return callFailed("auth bind TOTP failed: ", err);
  std::cout << "Successfully bound TOTP authenticator to current user\n";
  // The ordered JSON type keeps keys in the order of insertion, so "bound_totp" stays ahead of
  // "issuer".
  nlohmann::ordered_json result = {{"bound_totp", true}};
  // The key is left out when the manager gave no issuer, so a reader of the result must treat it
  // as optional.
  if (!totp.issuer().empty()) result["issuer"] = totp.issuer();
  output::setResult(std::move(result));
  return {};
}

util::Error runAuthBindTotp(bindTotpFlags& flags) {
  CallContext ctx = newAuthContext();
  return runAuthBindTotpInternal(ctx, flags);
}

// Passes "TOTP" in capitals because the word appears as it is in the refusal message and in the
// result.
util::Error runAuthUnbindTotp(unbindTotpFlags& flags) {
  return unbindFromSignedInAccount(
      ZORV_RPC(AuthUnbindTotp), flags.accountID, "TOTP",
      "auth unbind TOTP failed: ", "Successfully unbound TOTP authenticator from user ");
}

// Sets MFA on or off for the signed-in account, whatever it is now.
util::Error setOwnMfa(bool enabled) {
  // Two calls share this context: the first finds the account of the token, and the second changes
  // that account.
  CallContext ctx = newAuthContext();
  pb::User::ID who;
  pb::User::Info self;
  if (util::Error err = call(ctx, ZORV_RPC(UserGet), who, &self))
    return callFailed("failed to get current user info: ", err);
  pb::User::UpdateMfaReq req;
  // Unlike the unbind requests, this one names its account. Taking the ID from the UserGet reply
  // is what keeps the change on the signed-in account.
  req.set_account_id(self.account_id());
  req.set_mfa_enabled(enabled);
  pb::Empty resp;
  if (util::Error err = call(ctx, ZORV_RPC(UserUpdateMFA), req, &resp))
    return callFailed(enabled ? "auth enable MFA failed: " : "auth disable MFA failed: ", err);
  std::cout << (enabled ? "Successfully enabled MFA\n" : "Successfully disabled MFA\n");
  // Records the requested state after the manager accepted it; the account is not read again.
  output::setResult({{"mfa_enabled", enabled}, {"account_id", self.account_id()}});
  return {};
}

util::Error runAuthEnableMfa() { return setOwnMfa(true); }

util::Error runAuthDisableMfa() { return setOwnMfa(false); }

util::Error runAuthUpdateServiceMfa() {
  pb::WebManager::Enabled req;
  req.set_enabled(true);
  return callAndConfirm(ZORV_RPC(AuthUpdateServiceMfa), req,
                        "update service MFA failed: ", "Successfully toggled service MFA\n");
}

// Shared by bind-email and bind-phone; bind-totp has its own wording, because its code comes from
// the app.
const char* const kCodeUsage = "Verification code (optional, will prompt if not provided)";

// --country-code and --phone-number, both required.
void bindPhoneFlagsTo(cli::Command& cmd, std::string* countryCode, std::string* phoneNumber) {
  // The flag set writes through these pointers when the command line is parsed, so the strings
  // must live as long as the command. The callers pass members of the shared flags struct.
  cmd.Flags().StringVar(countryCode, "country-code", "", "Phone code (e.g., 86)");
  cmd.Flags().StringVar(phoneNumber, "phone-number", "", "Phone number (without phone code)");
  cmd.MarkFlagRequired("country-code");
  cmd.MarkFlagRequired("phone-number");
}

}  // namespace

// The flag set holds bare addresses inside the struct, while the local shared pointer ends with
// this function. Handing the shared pointer to runWith lets the struct outlive this function; a
// struct on the stack would leave the flags pointing at dead memory.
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
  // The email alone is required. The code stays optional, since leaving it out is what selects the
  // send-and-ask path.
  cmd->MarkFlagRequired("email");
  cmd->SetRunE(runWith(flags, runBindEmail));
  return cmd;
}

std::unique_ptr<cli::Command> newUnbindEmailCmd() {
  auto flags = std::make_shared<unbindEmailFlags>();
  auto cmd = newLeafCmd("unbind-email", "Unbind email from user account",
                        "Unbind email from the specified user account. Only account ID is "
                        "required.");
  // Optional, with an empty default: the flag acts as a confirmation of the signed-in account and
  // does not select another one.
  cmd->Flags().StringVarP(&flags->accountID, "account-id", "u", "",
                          "Account ID to unbind email, leave empty to use current account");
  cmd->SetRunE(runWith(flags, runUnbindEmail));
  return cmd;
}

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
  // runSendCodeEmail puts the value into the request without checking it, so the requirement is
  // stated here.
  cmd->MarkFlagRequired("email");
  cmd->SetRunE(runWith(flags, runSendCodeEmail));
  return cmd;
}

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

std::unique_ptr<cli::Command> newAuthListLoginMethodsCmd() {
  auto cmd = newLeafCmd("list-login-methods", "List supported login methods",
                        "List all supported login methods for the system.\n"
                        "This includes username/password, email/password, phone/password, email "
                        "code, phone code, WeChat, and Apple Sign In.\n"
                        "\n"
                        "Examples:\n"
                        "  zorv-manager-cli auth list-login-methods");
  // This form of runWith takes the function alone, as the command has no flags to share.
  cmd->SetRunE(runWith(runAuthListLoginMethods));
  return cmd;
}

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

std::unique_ptr<cli::Command> newAuthSendCodePhoneCmd() {
  auto flags = std::make_shared<sendCodePhoneFlags>();
  auto cmd = newLeafCmd("send-code-phone", "Send verification code to phone",
                        "Send an SMS verification code to the specified phone number.\n"
                        "The phone number is given as a country code and a number.\n"
                        "\n"
                        "Examples:\n"
                        "  zorv-manager-cli auth send-code-phone --country-code 86 "
                        "--phone-number 13800138000");
  // Registers and requires both phone flags, so this command and bind-phone take the same names
  // and help texts.
  bindPhoneFlagsTo(*cmd, &flags->countryCode, &flags->phoneNumber);
  cmd->SetRunE(runWith(flags, runAuthSendCodePhone));
  return cmd;
}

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
  // The addresses point into the shared struct and not into locals, so they remain usable after
  // this function returns.
  bindPhoneFlagsTo(*cmd, &flags->countryCode, &flags->phoneNumber);
  cmd->Flags().StringVarP(&flags->code, "code", "c", "", kCodeUsage);
  cmd->SetRunE(runWith(flags, runAuthBindPhone));
  return cmd;
}

std::unique_ptr<cli::Command> newAuthUnbindPhoneCmd() {
  auto flags = std::make_shared<unbindPhoneFlags>();
  auto cmd = newLeafCmd("unbind-phone", "Unbind phone from user account",
                        "Unbind phone number from the specified user account.\n"
                        "Only account ID is required.\n"
                        "\n"
                        "Examples:\n"
                        "  zorv-manager-cli auth unbind-phone --account-id user123");
  // As with unbind-email, an ID other than the signed-in account's makes the command fail before
  // the unbind call.
  cmd->Flags().StringVarP(&flags->accountID, "account-id", "u", "",
                          "Account ID to unbind phone, leave empty to use current account");
  cmd->SetRunE(runWith(flags, runAuthUnbindPhone));
  return cmd;
}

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
  // No flag is required here: without --code the command asks for the code once the QR code is
  // shown.
  cmd->Flags().StringVarP(&flags->code, "code", "c", "",
                          "TOTP code from authenticator app (optional, will prompt if not "
                          "provided)");
  cmd->SetRunE(runWith(flags, runAuthBindTotp));
  return cmd;
}

std::unique_ptr<cli::Command> newAuthUnbindTotpCmd() {
  auto flags = std::make_shared<unbindTotpFlags>();
  auto cmd = newLeafCmd("unbind-totp", "Unbind TOTP authenticator from user account",
                        "Unbind TOTP authenticator app from the specified user account.\n"
                        "Only account ID is required.\n"
                        "\n"
                        "Examples:\n"
                        "  zorv-manager-cli auth unbind-totp --account-id user123");
  // The three unbind commands use the same flag name, shorthand and empty default; keep them
  // alike, since they end in the same helper.
  cmd->Flags().StringVarP(&flags->accountID, "account-id", "u", "",
                          "Account ID to unbind TOTP, leave empty to use current account");
  cmd->SetRunE(runWith(flags, runAuthUnbindTotp));
  return cmd;
}

std::unique_ptr<cli::Command> newAuthEnableMfaCmd() {
  auto cmd = newLeafCmd("mfa-enable", "Enable MFA for user account",
                        "Enable multi-factor authentication (MFA) for the current user account.\n"
                        "MFA must be enabled before users can use TOTP, email, or SMS for "
                        "authentication.");
  // Takes no account flag: setOwnMfa finds the account from the access token.
  cmd->SetRunE(runWith(runAuthEnableMfa));
  return cmd;
}

std::unique_ptr<cli::Command> newAuthDisableMfaCmd() {
  auto cmd = newLeafCmd("mfa-disable", "Disable MFA for user account",
                        "Disable multi-factor authentication (MFA) for the current user account.\n"
                        "This will disable MFA login requirement for the current user.");
  // The same path as mfa-enable with the opposite value; running it when MFA is already off still
  // sends the request.
  cmd->SetRunE(runWith(runAuthDisableMfa));
  return cmd;
}

std::unique_ptr<cli::Command> newAuthUpdateServiceMfaCmd() {
  auto cmd = newLeafCmd("update-service-mfa", "Toggle service-level MFA enforcement",
                        "Toggle the service-level MFA enforcement setting.\n"
                        "If service MFA is currently enabled, this command will disable it; "
                        "otherwise it will enable it.");
  cmd->SetRunE(runWith(runAuthUpdateServiceMfa));
  return cmd;
}

}  // namespace cmd
