// The commands that start and end an authenticated use of the program: the three logins, logout
// and the token refresh. The logins make every call with a plain context (no token, no
// deadline): the user may take any time at the prompts.

#include "cmd/auth.h"

#include <iostream>

#include "client/login_flow.h"
#include "client/token.h"
#include "cmd/common.h"

namespace cmd {
namespace {

struct loginFlags {
  std::string username;
  std::string password;
  std::string email;
  std::string countryCode;
  std::string phoneNumber;
};

struct loginEmailCodeFlags {
  std::string email;
  std::string code;
};

struct loginPhoneCodeFlags {
  std::string countryCode;
  std::string phoneNumber;
  std::string code;
};

util::Result<pb::Auth::FlowInitResult> startLoginFlow(CallContext& ctx,
                                                      const pb::Auth::FlowInitReq& req) {
  pb::Auth::FlowInitResult init;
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
  if (util::Error err = call(ctx, ZORV_RPC(AuthFlowGetChallenge), req, &challenge)) return err;
  return challenge;
}

// Saves the pair of a completed login under the token file's lock.
util::Error saveLoggedInTokens(const pb::Auth::Tokens& tokens) {
  if (util::Error err = client::makeTokenDir()) return err;
  util::Result<client::TokenFileLock> lock = client::LockTokenFile();
  if (!lock.ok()) return lock.error();
  return client::SaveTokens(tokens.access_token(), tokens.refresh_token());
}

// Verifies the first factor, follows the flow to its end and keeps the tokens.
util::Error completeLogin(CallContext& ctx, const pb::Auth::FlowVerifyReq& req) {
  pb::Auth::FlowResult result;
  if (util::Error err = call(ctx, ZORV_RPC(AuthFlowVerify), req, &result))
    return callFailed("login failed: ", err);
  util::Result<pb::Auth::Tokens> tokens = client::driveLoginFlow(ctx, result);
  if (!tokens.ok()) return tokens.error();
  if (util::Error err = saveLoggedInTokens(*tokens)) return err.Wrap("failed to save tokens: ");
  return {};
}

// The login name shown for a phone: "+<country code> <number>".
std::string phoneLabel(const std::string& countryCode, const std::string& number) {
  return "+" + countryCode + " " + number;
}

util::Error runLogin(loginFlags& flags) {
  const bool byUsername = !flags.username.empty();
  const bool byEmail = !flags.email.empty();
  const bool byPhone = !flags.countryCode.empty() || !flags.phoneNumber.empty();
  const int identifiers = byUsername + byEmail + byPhone;
  if (identifiers == 0)
    return util::Error::New(
        "must provide exactly one of: username (-u), email (-e), or phone number (--country-code "
        "and --phone-number)");
  if (identifiers > 1)
    return util::Error::New(
        "must provide exactly one of: username, email, or phone number, not multiple");
  if (byPhone && (flags.countryCode.empty() || flags.phoneNumber.empty()))
    return util::Error::New("phone login requires both --country-code and --phone-number");

  util::Result<std::string> password = passwordOrPrompt(flags.password);
  if (!password.ok()) return password.error();

  util::Result<pb::Device::Info> device = client::newDeviceInfo();
  if (!device.ok()) return device.error();
  pb::Auth::FlowInitReq initReq;
  *initReq.mutable_device_info() = *device;
  std::string loginName;
  if (byUsername) {
    initReq.set_method(pb::Auth::CREDENTIAL_USERNAME_PASSWORD);
    initReq.set_username(flags.username);
    loginName = flags.username;
  } else if (byPhone) {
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
  if (init->state() == pb::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED) {
    // The answer carries nothing for a password login.
    if (auto challenge = firstFactorChallenge(ctx, init->flow_token()); !challenge.ok())
      return callFailed("failed to get login challenge: ", challenge.error());
  }
  pb::Auth::FlowVerifyReq verifyReq;
  verifyReq.set_flow_token(init->flow_token());
  verifyReq.set_password(*password);
  if (util::Error err = completeLogin(ctx, verifyReq)) return err;
  std::cout << "Successfully logged in as " << loginName << "\n";
  output::setResult({{"logged_in_as", loginName}});
  return {};
}

// What a code login is made of: how the code is sent ("email", "phone") and to whom.
struct CodeLogin {
  pb::Auth::FlowInitReq initReq;
  std::string channel;
  std::string target;
  std::string code;  // as given on the command line; asked for when empty
};

// A login with a one-time code: unless the code is given, the manager is asked to send one
// (when it wants a challenge) and the user is asked for it.
util::Error runCodeLogin(CodeLogin login) {
  util::Result<pb::Device::Info> device = client::newDeviceInfo();
  if (!device.ok()) return device.error();
  *login.initReq.mutable_device_info() = *device;

  CallContext ctx = plainContext();
  util::Result<pb::Auth::FlowInitResult> init = startLoginFlow(ctx, login.initReq);
  if (!init.ok()) return init.error();
  std::string code = login.code;
  if (code.empty()) {
    if (init->state() == pb::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED) {
      output::notices() << "Sending verification code to " << login.channel << ": " << login.target
                        << "\n";
      auto challenge = firstFactorChallenge(ctx, init->flow_token());
      if (!challenge.ok())
        return callFailed("failed to send verification code: ", challenge.error());
      output::notices() << "Verification code has been sent to " << login.target << "\n";
      client::printVerificationCode(output::notices(), challenge->code());
    }
    util::Result<std::string> typed = term::promptCode("Enter verification code: ");
    if (!typed.ok()) return typed.error();
    code = *typed;
  }
  pb::Auth::FlowVerifyReq verifyReq;
  verifyReq.set_flow_token(init->flow_token());
  verifyReq.set_code(code);
  if (util::Error err = completeLogin(ctx, verifyReq)) return err;
  std::cout << "Successfully logged in with " << login.channel << ": " << login.target << "\n";
  output::setResult({{"logged_in_with", login.channel}, {"target", login.target}});
  return {};
}

util::Error runAuthLoginWithEmailCode(loginEmailCodeFlags& flags) {
  CodeLogin login;
  login.initReq.set_method(pb::Auth::CREDENTIAL_EMAIL_CODE);
  login.initReq.set_email(flags.email);
  login.channel = "email";
  login.target = flags.email;
  login.code = flags.code;
  return runCodeLogin(std::move(login));
}

util::Error runAuthLoginWithPhoneCode(loginPhoneCodeFlags& flags) {
  const std::string countryCode = client::withoutLeadingPlus(flags.countryCode);
  CodeLogin login;
  login.initReq.set_method(pb::Auth::CREDENTIAL_PHONE_CODE);
  login.initReq.mutable_phone()->set_country_code(countryCode);
  login.initReq.mutable_phone()->set_number(flags.phoneNumber);
  login.channel = "phone";
  login.target = phoneLabel(countryCode, flags.phoneNumber);
  login.code = flags.code;
  return runCodeLogin(std::move(login));
}

util::Error runLogout() {
  // Held from before the session ends until its tokens are gone, so no other run refreshes the
  // ending session meanwhile. Without a token directory there is nothing to guard.
  util::Result<client::TokenFileLock> lock = client::LockTokenFile();
  if (!lock.ok() && !lock.error().IsNotExist()) return lock.error().Wrap("logout failed: ");
  CallContext ctx = newAuthContext();
  pb::Empty req, resp;
  if (util::Error err = call(ctx, ZORV_RPC(AuthLogout), req, &resp))
    return callFailed("logout failed: ", err);
  // The manager has ended the session; a token file that stays behind is only worth a note.
  nlohmann::ordered_json result = {{"logged_out", true}};
  if (util::Error err = client::ClearTokens()) {
    std::cout << "token clear failed " << err.text() << "\n";
    result["token_clear_failed"] = err.text();
  }
  std::cout << "Successfully logged out\n";
  output::setResult(std::move(result));
  return {};
}

util::Error runAuthRefreshToken() {
  util::Result<client::TokenFileLock> lock = client::LockTokenFile();
  if (!lock.ok() && !lock.error().IsNotExist())
    return lock.error().Wrap("failed to refresh token: ");
  util::Result<client::TokenStore> stored = client::LoadTokens();
  if (!stored.ok()) return stored.error();
  CallContext ctx = plainContext();
  pb::Auth::Tokens req, resp;
  req.set_access_token(stored->AccessToken);
  req.set_refresh_token(stored->RefreshToken);
  if (util::Error err = call(ctx, ZORV_RPC(AuthRefreshToken), req, &resp))
    return callFailed("failed to refresh token: ", err);
  if (util::Error err = client::SaveTokens(resp.access_token(), resp.refresh_token()))
    return err.Wrap("failed to save tokens: ");
  std::cout << "Successfully refreshed tokens\n";
  output::setResult({{"tokens_refreshed", true}});
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newLoginCmd() {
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
  f.SetNoOptDefVal("password", "-");
  f.SetSecret("password");
  f.StringVarP(&flags->email, "email", "e", "", "Email address for login");
  f.StringVar(&flags->countryCode, "country-code", "", "Country code for phone login (e.g., 86)");
  f.StringVar(&flags->phoneNumber, "phone-number", "",
              "Phone number for login (without country code)");
  cmd->SetRunE(runWith(flags, runLogin));
  return cmd;
}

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
  cmd->MarkFlagRequired("email");
  cmd->SetRunE(runWith(flags, runAuthLoginWithEmailCode));
  return cmd;
}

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

std::unique_ptr<cli::Command> newLogoutCmd() {
  auto cmd = newLeafCmd("logout", "Log out of the system", "");
  cmd->SetRunE(runWith(runLogout));
  return cmd;
}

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

}  // namespace cmd
