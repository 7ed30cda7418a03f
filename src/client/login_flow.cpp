// The login flow engine: the manager says, state by state, what it wants next after the first
// factor, and the engine does it with the user on the terminal until tokens come back.

#include "client/login_flow.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <optional>

#include "buildinfo/buildinfo.h"
#include "client/call.h"
#include "errors/description.h"
#include "term/qr.h"
#include "utils/device_id.h"

namespace client {
namespace {

// Stands in only inside the otpauth link; when the manager names no issuer, enrolTotp leaves out
// the "Issuer:" line rather than showing this value.
constexpr std::string_view kDefaultTotpIssuer = "ZORV";
constexpr std::string_view kRetryHint = "Please try again or type 'quit' to cancel\n";
constexpr std::string_view kCodePrompt = "Enter verification code (or 'quit' to cancel): ";

using FlowCodeMethod = UnaryMethod<pb::Auth::FlowMfaReq, pb::Auth::FlowResult>;

// The enumeration name of a flow state, or its number when it has none.
std::string flowStateName(int state) {
  // Protobuf gives an empty string for a number its enumeration does not define, so a state this
  // build has no name for is still reported, as its number.
  const std::string& name = pb::Auth::LoginFlowState_Name(state);
  return name.empty() ? std::to_string(state) : name;
}

// The number at the start of `text`: an optional sign and decimal digits. Whatever follows is
// ignored; nothing when there is no number or it does not fit.
std::optional<long long> leadingInteger(std::string_view text) {
  // The sign is stepped over here and applied at the end, because from_chars takes a "-" but not a
  // "+". "+2 x" gives 2 and "-1" gives -1, while "x2" and a lone "-" have no digits after `start`
  // and give nothing. Empty text also ends at the `end == start` test, before text[0] is read
  // again.
  size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  size_t end = start;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == start) return std::nullopt;
  long long value = 0;
  auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, value);
  // A run of digits too long for a long long sets ec, so it counts as no number instead of a
  // wrapped one.
  if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
  return text[0] == '-' ? -value : value;
}

// Asks for a code and submits it with `method` until the manager accepts one; each rejection is
// reported as "<failurePrefix><description>" and the same prompt is asked again.
util::Result<pb::Auth::FlowResult> submitCodeUntilAccepted(
    CallContext& ctx, const std::string& flowToken, std::string_view prompt,
    std::string_view failurePrefix, std::string_view name, FlowCodeMethod method,
    term::Console& console) {
  // Two things end this loop: a code the manager accepts, or promptCode failing, which is how the
  // user gets out. A failed call is printed and leads to another prompt, with the same flow token
  // and a newly built request.
  for (;;) {
    util::Result<std::string> code = term::promptCode(prompt, console);
    if (!code.ok()) return code.error();
    pb::Auth::FlowMfaReq req;
    req.set_flow_token(flowToken);
    req.set_code(*code);
    pb::Auth::FlowResult next;
    util::Error err = plainCall(ctx, name, method, req, &next);
    if (!err) return next;
    console.out << failurePrefix << errors::GetGRPCErrorDesc(err).text() << "\n" << kRetryHint;
  }
}

util::Result<pb::Auth::FlowResult> verifySecondFactor(CallContext& ctx,
                                                      const pb::Auth::FlowResult& r,
                                                      term::Console& console) {
  // Without this check selectMfaMethod would get no labels, offer the range 1-0 and refuse every
  // answer.
  if (r.available_mfa_methods().empty())
    return util::Error::New("MFA verification required but no MFA methods are available");
  console.out << "Your account is protected by MFA.\n";
  // Labels are built in the order of available_mfa_methods, one for each entry, so the index the
  // menu gives back also picks the method. Skipping or sorting entries here would send a different
  // factor from the one the user chose.
  std::vector<std::string> labels;
  for (const pb::Auth::MfaMethodInfo& info : r.available_mfa_methods()) {
    std::string label = mfaMethodLabel(info.method());
    if (!info.masked_target().empty()) label += " (" + info.masked_target() + ")";
    labels.push_back(std::move(label));
  }
  util::Result<size_t> choice = selectMfaMethod(labels, console);
  if (!choice.ok()) return choice.error();
  const pb::Auth::MfaMethod method = r.available_mfa_methods(static_cast<int>(*choice)).method();

  pb::Auth::FlowChallengeReq req;
  req.set_flow_token(r.flow_token());
  req.set_mfa_method(method);
  pb::Auth::FlowChallengeResult challenge;
  // The challenge is requested for every factor, TOTP included, and before the code prompt: for
  // e-mail and SMS the code the user has to type follows from this call.
  if (util::Error err = plainCall(ctx, ZORV_RPC(AuthFlowGetChallenge), req, &challenge))
    return callFailed("failed to prepare MFA verification: ", err);
  // TOTP codes come from the user's own app, so nothing is announced as sent for them.
  if (method == pb::Auth::MFA_METHOD_EMAIL || method == pb::Auth::MFA_METHOD_SMS) {
    console.out << "A verification code has been sent.\n";
    printVerificationCode(console.out, challenge.code());
  }
  // ZORV_RPC supplies both the `name` and the `method` argument. Verification and enrolment share
  // the prompt loop and differ in the call passed here.
  return submitCodeUntilAccepted(ctx, r.flow_token(), kCodePrompt,
                                 "MFA verification failed: ", ZORV_RPC(AuthFlowMfaVerify), console);
}

// Enrols an authenticator app. The initiate call comes before anything is shown because its reply
// carries the secret; the user then proves the app works by submitting a code to
// AuthFlowMfaSetupConfirm.
util::Result<pb::Auth::FlowResult> enrolTotp(CallContext& ctx, const std::string& flowToken,
                                             term::Console& console) {
  pb::Auth::FlowMfaSetupInitReq req;
  req.set_flow_token(flowToken);
  req.set_method(pb::Auth::MFA_METHOD_TOTP);
  pb::Auth::FlowMfaSetupInitResult setup;
  if (util::Error err = plainCall(ctx, ZORV_RPC(AuthFlowMfaSetupInitiate), req, &setup))
    return callFailed("failed to initiate TOTP setup: ", err);

  std::ostream& out = console.out;
  out << "\nScan this TOTP secret with your authenticator app:\n";
  if (!setup.totp_issuer().empty()) out << "Issuer: " << setup.totp_issuer() << "\n";
  if (!setup.totp_secret().empty()) {
    out << "Secret: " << setup.totp_secret() << "\n";
    // The authenticator entry is named by the issuer alone; the values go in unescaped.
    const std::string issuer =
        setup.totp_issuer().empty() ? std::string(kDefaultTotpIssuer) : setup.totp_issuer();
    const std::string uri =
        "otpauth://totp/" + issuer + "?secret=" + setup.totp_secret() + "&issuer=" + issuer;
    // The secret is already on screen, so a code that cannot be drawn is simply left out.
    if (util::Result<std::string> qr = term::qrText(uri); qr.ok()) printQrCode(out, *qr);
  }
  return submitCodeUntilAccepted(
      ctx, flowToken,
      "Enter the verification code from your authenticator app (or 'quit' to cancel): ",
      "TOTP setup failed: ", ZORV_RPC(AuthFlowMfaSetupConfirm), console);
}

// E-mail or SMS: the address or phone to bind is asked for, and a code is sent to it.
util::Result<pb::Auth::FlowResult> enrolCodeFactor(CallContext& ctx, const std::string& flowToken,
                                                   pb::Auth::MfaMethod method,
                                                   term::Console& console) {
  // The request is filled in from the prompts before it is sent, the reverse of enrolTotp, since
  // the manager needs the target to send a code to. Leaving at a prompt therefore ends the flow
  // before any setup call is made.
  pb::Auth::FlowMfaSetupInitReq req;
  req.set_flow_token(flowToken);
  req.set_method(method);
  if (method == pb::Auth::MFA_METHOD_EMAIL) {
    util::Result<std::string> email = term::promptValue(
        "Enter the email address to bind for MFA (or 'quit' to cancel): ", console);
    if (!email.ok()) return email.error();
    req.set_email(*email);
  } else {
    // This branch means SMS: enrolSecondFactor passes only e-mail or SMS to this function.
    util::Result<std::string> countryCode =
        term::promptValue("Enter the phone country code, e.g. 1 (or 'quit' to cancel): ", console);
    if (!countryCode.ok()) return countryCode.error();
    util::Result<std::string> number =
        term::promptValue("Enter the phone number (or 'quit' to cancel): ", console);
    if (!number.ok()) return number.error();
    // "+1" and "1" are both sent as "1". The number itself goes as promptValue returned it.
    req.mutable_phone()->set_country_code(withoutLeadingPlus(*countryCode));
    req.mutable_phone()->set_number(*number);
  }
  pb::Auth::FlowMfaSetupInitResult setup;
  // A failure here ends the flow; the address or phone is not asked for again. Only the code
  // prompt that follows repeats.
  if (util::Error err = plainCall(ctx, ZORV_RPC(AuthFlowMfaSetupInitiate), req, &setup))
    return callFailed("failed to send verification code: ", err);
  console.out << "A verification code has been sent.\n";
  printVerificationCode(console.out, setup.code());
  return submitCodeUntilAccepted(ctx, flowToken, kCodePrompt,
                                 "MFA setup failed: ", ZORV_RPC(AuthFlowMfaSetupConfirm), console);
}

util::Result<pb::Auth::FlowResult> enrolSecondFactor(CallContext& ctx,
                                                     const pb::Auth::FlowResult& r,
                                                     term::Console& console) {
  if (r.available_setup_methods().empty())
    return util::Error::New("MFA setup required but no setup methods are available");
  console.out << "Your account requires MFA setup before login can complete.\n";
  std::vector<std::string> labels;
  for (int method : r.available_setup_methods()) labels.push_back(mfaMethodLabel(method));
  util::Result<size_t> choice = selectMfaMethod(labels, console);
  if (!choice.ok()) return choice.error();
  // As in verifySecondFactor, the labels follow the order of the manager's list, so the chosen
  // index is valid in both.
  const pb::Auth::MfaMethod method = r.available_setup_methods(static_cast<int>(*choice));
  switch (method) {
    case pb::Auth::MFA_METHOD_TOTP:
      return enrolTotp(ctx, r.flow_token(), console);
    case pb::Auth::MFA_METHOD_EMAIL:
    case pb::Auth::MFA_METHOD_SMS:
      return enrolCodeFactor(ctx, r.flow_token(), method, console);
    // The menu lists whatever the manager offers, including methods that cannot be enrolled here.
    // Choosing one, or having it chosen as the sole entry, ends the flow with its label in the
    // message.
    default:
      return util::Error::New("unsupported MFA setup method: " + labels[*choice]);
  }
}

// One step of the flow from a state that is not the end: the manager's next result.
util::Result<pb::Auth::FlowResult> nextFlowResult(CallContext& ctx, const pb::Auth::FlowResult& r,
                                                  term::Console& console) {
  // The authenticated state does not reach this switch, since driveLoginFlow tests for it before
  // each step.
  switch (r.state()) {
    case pb::Auth::LOGIN_FLOW_MFA_VERIFY:
      return verifySecondFactor(ctx, r, console);
    case pb::Auth::LOGIN_FLOW_MFA_SETUP:
      return enrolSecondFactor(ctx, r, console);
    default:
      return util::Error::New("unexpected login flow state: " + flowStateName(r.state()));
  }
}

std::string hostName() {
  // The array starts zeroed and its last byte is kept from gethostname, so the name stays
  // terminated even if a truncated one is written without a terminator, which POSIX permits.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "UnknownDevice";
  return name;
}

}  // namespace

// A namespace-scope const is local to its source file by default; the extern declaration in the
// included header is what lets other files link to this one.
const std::string_view kQrRule = "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━";

std::string withoutLeadingPlus(std::string_view countryCode) {
  // "+44" gives "44" and "44" is unchanged. Text that is empty or all "+" finds no position, and
  // is answered separately because substr would throw for it.
  size_t start = countryCode.find_first_not_of('+');
  return start == std::string_view::npos ? std::string() : std::string(countryCode.substr(start));
}

util::Result<pb::Auth::Tokens> driveLoginFlow(const CallContext& ctx,
                                              const pb::Auth::FlowResult& first) {
  term::Console& console = term::stdConsole();
  // The steps take a mutable context, so they share this copy and the caller's stays as it was.
  // Time at the prompts counts against a fixed deadline, which is why resumeMfa clears it and sets
  // a per-call timeout before coming here.
  CallContext flowCtx = ctx;
  pb::Auth::FlowResult r = first;
  // The manager decides how many steps a login takes; there is no limit here.
  while (r.state() != pb::Auth::LOGIN_FLOW_AUTHENTICATED) {
    util::Result<pb::Auth::FlowResult> next = nextFlowResult(flowCtx, r, console);
    if (!next.ok()) return next.error();
    // The whole result is replaced, flow token included, so the next step uses the token and
    // method lists of the latest reply.
    r = std::move(*next);
  }
  // An unset message field reads as an empty message, so without this check the caller would be
  // handed empty tokens and could save them.
  if (!r.has_token()) return util::Error::New("login succeeded but no token received");
  return r.token();
}

// Takes a plain int so that numbers outside the known methods can be labelled too.
std::string mfaMethodLabel(int method) {
  switch (method) {
    case pb::Auth::MFA_METHOD_TOTP:
      return "TOTP";
    case pb::Auth::MFA_METHOD_EMAIL:
      return "Email";
    case pb::Auth::MFA_METHOD_SMS:
      return "SMS";
    default:
      return "Method(" + std::to_string(method) + ")";
  }
}

util::Result<size_t> selectMfaMethod(const std::vector<std::string>& labels,
                                     term::Console& console) {
  std::ostream& out = console.out;
  if (labels.size() == 1) {
    out << "Using " << labels[0] << " for verification.\n";
    return size_t{0};
  }
  out << "Please select a method:\n";
  for (size_t i = 0; i < labels.size(); ++i) out << "  " << i + 1 << ". " << labels[i] << "\n";
  // Signed, to compare directly with the parsed number, which may be negative.
  const auto count = static_cast<long long>(labels.size());
  for (;;) {
    out << "Enter your choice (1-" << count << ") or 'quit' to cancel: ";
    // The prompt ends without a newline, so it is flushed to be visible before the read waits.
    out.flush();
    util::Result<std::string> answer = term::readAnswer(console);
    if (!answer.ok()) return answer.error();
    std::optional<long long> n = leadingInteger(*answer);
    // The menu counts from 1 and the result from 0: with three labels "2" gives index 1, while
    // "0", "4", "-1" and "abc" are asked again.
    if (n && *n >= 1 && *n <= count) {
      out << "Selected: " << labels[*n - 1] << "\n";
      return static_cast<size_t>(*n - 1);
    }
    out << "Invalid choice. Please enter a number between 1 and " << count << ".\n";
  }
}

util::Result<pb::Device::Info> newDeviceInfo() {
  // The identifier is the one part that can fail the whole description; an unreadable host name is
  // replaced by a fixed one.
  util::Result<std::string> id = util::GetDeviceID();
  if (!id.ok()) return id.error().Wrap("get device id failed: ");
  pb::Device::Info info;
  // Category, type and language are the manager's codes for this kind of client.
  info.set_category(7);
  info.set_type(4);
  info.set_os("linux");
  info.set_language(1);
  info.set_name(hostName());
  info.set_model("manager-cli");
  info.set_serial_number(*id);
  info.set_version(buildinfo::kVersion);
  return info;
}

void printVerificationCode(std::ostream& out, const std::string& code) {
  if (!code.empty()) out << "Verification code: " << code << "\n";
}

void printQrCode(std::ostream& out, std::string_view qr) {
  out << "\nQR Code (scan with your authenticator app):\n"
      << kQrRule << "\n"
      << qr << "\n"
      << kQrRule << "\n";
}

}  // namespace client
