// The login flow, tokens, second factors, codes, the password flow and credential bindings.
// Codes that a real manager would send by e-mail or SMS are written to the log instead.

#include <algorithm>

#include "service.h"
#include "totp.h"

namespace sandbox {

namespace {

using grpc::Status;
using grpc::StatusCode;
using State = pb::Auth::LoginFlowState;

// The name an authenticator app shows next to the account. It goes into the setup reply of a login
// flow and into both the label and the issuer parameter of the otpauth URI.
constexpr const char* kIssuer = "ZORV";
// Counted from the moment a flow is created. The later steps in this code do not extend it, so
// first factor, challenge and second factor must all fit into these ten minutes.
constexpr auto kFlowLifetime = std::chrono::minutes(10);
constexpr auto kCodeLifetime = std::chrono::minutes(10);
// What a login flow or a sent code may keep of a caller that has not signed in.
constexpr size_t kMaxLoginRequestBytes = 4096;
// Applied before an address is stored or a code is sent to it, both in AuthSendCodeToEmail and
// when a login flow enrols an e-mail address.
constexpr size_t kMaxEmailBytes = 254;
constexpr size_t kMaxPhoneBytes = 32;

// One reply for a token that finds no live flow and for a step called too early, such as asking
// for second factor enrolment before the first factor is done.
Status flowGone() {
  return fail(StatusCode::FAILED_PRECONDITION, "shared.auth.flow_invalid",
              "the login flow has ended or does not exist");
}

Status wrongCode() {
  return fail(StatusCode::INVALID_ARGUMENT, "shared.auth.code_invalid",
              "the verification code is wrong");
}

// Used when a TOTP code is correct but its time step is not newer than the last one accepted.
// AuthFlowMfaVerify passes it through wrongGuess, so a replayed code counts as a wrong answer too.
Status codeUsed() {
  return fail(StatusCode::INVALID_ARGUMENT, "shared.auth.code_used",
              "this code has been used already: wait for the next one");
}

// Sign-ins of an account (or a name) that gave too many wrong answers lately.
Status lockedOut(Clock::time_point until) {
  return fail(StatusCode::RESOURCE_EXHAUSTED, "shared.auth.account_locked",
              "too many wrong passwords or codes: signing in is refused until " + rfc3339(until));
}

// An account that has a second factor bound signs in by verifying it; enrolling another one
// during a sign-in would let a password alone through.
Status secondFactorBound() {
  return denied("a second factor is bound to this account already: verify it to sign in");
}

// A null result from the store covers a code that was not sent, one that ran out and one dropped
// after too many wrong tries. The message names them together because useSentCode cannot tell them
// apart.
Status noCodePending() {
  return fail(StatusCode::FAILED_PRECONDITION, "shared.auth.code_expired",
              "no code is pending for this address, or it was tried too often: send a new one");
}

// An e-mail address or phone number too long to keep for a caller.
Status targetTooLong(const std::string& field) {
  return invalid(field, "longer than an e-mail address or phone number can be");
}

// "a***@example.com"
std::string maskEmail(const std::string& email) {
  const size_t at = email.find('@');
  if (at == std::string::npos || at == 0) return "***";
  return email.substr(0, 1) + "***" + email.substr(at);
}

// "138****8000"
std::string maskPhone(const std::string& number) {
  if (number.size() <= 4) return "****";
  // The head shrinks for short numbers so that it does not overlap the last four digits. Eleven
  // digits give min(3, 7) = 3, six digits give min(3, 2) = 2.
  const size_t head = std::min<size_t>(3, number.size() - 4);
  return number.substr(0, head) + "****" + number.substr(number.size() - 4);
}

// This text is more than a log label: it is the key under which a sent code is stored and found
// again, and the login name of a phone sign-in. Country code and number must be spelled the same
// in both calls, or the code is not found.
std::string phoneTarget(const std::string& countryCode, const std::string& number) {
  return "phone +" + countryCode + " " + number;
}

// Looks at what is bound, not at whether a second factor is required. The three conditions match
// those under which nextAfterFirstFactor offers a method; a new kind of factor has to be added in
// both places, or an account holding it could still enrol another during sign-in.
bool hasSecondFactor(const Account& a) {
  return !a.totpSecret.empty() || !a.info.email().empty() || !a.info.phone().number().empty();
}

// An e-mail address or phone number that another account has bound already.
Status boundElsewhere(Call& c, const Account& a, int method, const std::string& email,
                      const pb::Auth::Phone& phone) {
  // Only an e-mail address or phone number can collide with another account; TOTP falls through to
  // OK. The pointer comparison lets an account keep a value that it already holds itself.
  if (method == pb::Auth::MFA_METHOD_EMAIL) {
    const Account* other = c.store.accountByEmail(email);
    if (other != nullptr && other != &a) return exists("email", "email", email);
  } else if (method == pb::Auth::MFA_METHOD_SMS) {
    const Account* other = c.store.accountByPhone(phone.country_code(), phone.number());
    if (other != nullptr && other != &a) return exists("phone", "number", phone.number());
  }
  return Status::OK;
}

// The wrong answers a sign-in through `flow` counts against: its account's, or, for a name
// nobody holds, the name's (so that such a name is refused like an account). Null when none
// were counted yet and `create` is false.
WrongAnswers* wrongAnswersOf(Call& c, const LoginFlow& flow, bool create, size_t maxNames) {
  // The account wins over the name, so every login name that leads to the same account adds to one
  // count. The name map is used only when the flow has no account.
  if (Account* a = c.store.account(flow.accountId)) return &a->wrongAnswers;
  auto& names = c.store.unknownNameWrongAnswers;
  auto it = names.find(flow.loginName);
  if (it != names.end() || !create) return it == names.end() ? nullptr : &it->second;
  // Room is made only when a new name is about to be added. Entries whose window has ended go
  // first; if the map is still full, those ending soonest follow. A limit of 0 is treated as 1, so
  // the loop ends at the latest with an empty map, and the new entry then fits.
  std::erase_if(names, [&](const auto& entry) { return entry.second.windowEnds <= c.now; });
  while (!names.empty() && names.size() >= std::max<size_t>(maxNames, 1)) {
    names.erase(std::min_element(names.begin(), names.end(), [](const auto& x, const auto& y) {
      return x.second.windowEnds < y.second.windowEnds;
    }));
  }
  // operator[] inserts a fresh count for the name. The pointer refers into the map, so it must not
  // be kept across a later call that may evict entries.
  return &names[flow.loginName];
}

// TOTP steps are counted from whole seconds since the epoch; fractions are cut off.
int64_t unixSeconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Checks `code` against the one pending for `target`; the fifth wrong one drops it.
Status useSentCode(Call& c, const std::string& target, const std::string& code) {
  // A match leaves the code in the store. The callers remove it themselves once their remaining
  // checks pass, so a refused binding does not use the code up.
  PendingCode* pending = c.store.pendingCode(target, c.now);
  if (pending == nullptr) return noCodePending();
  if (pending->code == code) return Status::OK;
  // The erase destroys the entry that pending points to, so pending must not be touched
  // afterwards. Later tries then get the "no code is pending" reply, even with the right code.
  if (++pending->wrongCodes >= kMaxWrongCodes)
    std::erase_if(c.store.sentCodes, [&](const PendingCode& p) { return p.target == target; });
  return wrongCode();
}

}  // namespace

// Either switch is enough: the account's own setting or the one for the whole system. An account
// therefore cannot opt out while the system setting is on.
bool Sandbox::requiresMfa(const Account& a) const {
  return a.info.mfa_enabled() || store_.config.mfa_enabled();
}

// Counts one wrong answer twice: against the account or name, which outlives the flow, and against
// the flow itself, which is dropped at the limit. Starting a new flow therefore does not reset the
// longer count. The refusal is handed back unchanged, so callers can return the result directly.
// After the call the caller's flow pointer may be dangling.
Status Sandbox::wrongGuess(Call& c, std::string flowToken, Status refusal) {
  LoginFlow* flow = c.store.flow(flowToken, c.now);
  if (flow == nullptr) return refusal;
  countWrongAnswer(*wrongAnswersOf(c, *flow, true, options_.maxLoginFlows), c.now);
  // flowToken is a copy taken by value. Callers pass flow->token, and a reference to it would be
  // destroyed or overwritten while erase_if is still comparing.
  if (++flow->wrongGuesses >= kMaxWrongCodes)
    std::erase_if(c.store.flows, [&](const LoginFlow& f) { return f.token == flowToken; });
  return refusal;
}

// Called before an answer is looked at, so even the right password or code is refused during a
// lock. It asks for the count without creating one, so a mere check adds no entry for an unknown
// name.
Status Sandbox::refuseWhileLocked(Call& c, const LoginFlow& flow) {
  const WrongAnswers* w = wrongAnswersOf(c, flow, false, options_.maxLoginFlows);
  if (w == nullptr) return Status::OK;
  const std::optional<Clock::time_point> until = lockedUntil(*w, c.now);
  return until ? lockedOut(*until) : Status::OK;
}

std::string Sandbox::sendCode(const std::string& target) {
  const std::string code = randomDigits(6);
  logLine("code " + code + " sent to " + target);
  return code;
}

// Stores the code for a later AuthBindEmail or AuthBindPhone, which look it up by the same target
// text. Codes of a login flow do not pass through here; they live in the flow itself.
Status Sandbox::sendCodeReply(Call& c, const std::string& target, pb::Auth::Code* out) {
  const std::string code = sendCode(target);
  c.store.addPendingCode({target, code, c.now + kCodeLifetime}, c.now, options_.maxPendingCodes);
  out->set_result(1);
  // The code appears in the reply only when the options ask for it; otherwise it can be read only
  // from the log.
  if (options_.discloseCodes) out->set_code(code);
  out->set_next(60);
  return Status::OK;
}

// Decides what follows a proven first factor: sign in at once, verify a bound second factor, or
// enrol one. The flow must belong to an existing account, since the lookup is not checked here.
// AuthFlowVerify has ruled out a missing account, and AuthFlowResume uses the signed-in caller.
void Sandbox::nextAfterFirstFactor(Call& c, LoginFlow& flow, pb::Auth::FlowResult* out) {
  Account* a = c.store.account(flow.accountId);
  if (!requiresMfa(*a)) {
    // authenticate removes the flow from the store, so flow must not be read after this call.
    authenticate(c, flow, false, out);
    return;
  }
  out->set_flow_token(flow.token);
  auto offer = [&](pb::Auth::MfaMethod m, const std::string& target) {
    auto* info = out->add_available_mfa_methods();
    info->set_method(m);
    info->set_masked_target(target);
  };
  // An authenticator has no address to show, so its target stays empty. The other two give a
  // masked hint of where a code would go.
  if (!a->totpSecret.empty()) offer(pb::Auth::MFA_METHOD_TOTP, "");
  if (!a->info.email().empty()) offer(pb::Auth::MFA_METHOD_EMAIL, maskEmail(a->info.email()));
  if (!a->info.phone().number().empty()) {
    offer(pb::Auth::MFA_METHOD_SMS, maskPhone(a->info.phone().number()));
    // rbegin is the entry that offer has just appended. The country code belongs only to the SMS
    // method, so this must directly follow that offer.
    out->mutable_available_mfa_methods()->rbegin()->set_country_code(
        a->info.phone().country_code());
  }
  // One bound method is enough to require verification. Enrolment is offered only when the list is
  // empty, which is the same rule the two setup calls enforce through hasSecondFactor.
  if (out->available_mfa_methods_size() > 0) {
    out->set_state(pb::Auth::LOGIN_FLOW_MFA_VERIFY);
    return;
  }
  out->set_state(pb::Auth::LOGIN_FLOW_MFA_SETUP);
  out->add_available_setup_methods(pb::Auth::MFA_METHOD_TOTP);
  out->add_available_setup_methods(pb::Auth::MFA_METHOD_EMAIL);
  out->add_available_setup_methods(pb::Auth::MFA_METHOD_SMS);
}

// The single place where a login flow turns into a session. It settles the device, ends a resumed
// session, clears the wrong answers, opens the new session, records the login and finally drops
// the flow, so the flow works only once. mfaPassed is stored in the session and decides whether
// AuthFlowResume asks again. Callers must not use the flow afterwards.
void Sandbox::authenticate(Call& c, LoginFlow& flow, bool mfaPassed, pb::Auth::FlowResult* out) {
  Account* a = c.store.account(flow.accountId);
  // The device the program described becomes one of the account's devices.
  std::string deviceId;
  // A flow with neither serial number nor name gets no device entry, and the session then carries
  // an empty device id.
  if (!flow.device.serial_number().empty() || !flow.device.name().empty()) {
    // Both fields must match. The same serial number under a new name therefore counts as a new
    // device and is added to the list.
    auto it = std::find_if(a->devices.begin(), a->devices.end(), [&](const pb::Device::Info& d) {
      return d.serial_number() == flow.device.serial_number() && d.name() == flow.device.name();
    });
    if (it == a->devices.end()) {
      pb::Device::Info d = flow.device;
      d.set_id(c.store.newId("dev"));
      // The id is given by the store, whatever the flow's device carried, and the "current" mark
      // is not kept in the account's list.
      d.clear_current();
      a->devices.push_back(d);
      // push_back may move the vector's elements, which makes the old iterator invalid, so it is
      // taken again from the end.
      it = a->devices.end() - 1;
    }
    deviceId = it->id();
  }
  // Set only by AuthFlowResume. The session without a second factor stays usable until this point
  // and is then replaced, so an abandoned resume costs the caller nothing.
  if (!flow.resumedAccessToken.empty()) {
    Session* old = nullptr;
    c.store.checkAccess(flow.resumedAccessToken, c.now, &old);
    if (old != nullptr) old->revoked = true;
  }
  // A completed sign-in clears the account's count. With a second factor required this happens
  // only after that factor passes; a right password alone does not reset it.
  a->wrongAnswers = {};
  const Session& s = c.store.openSession(a->info.account_id(), deviceId, mfaPassed, c.now,
                                         options_.accessTtl, options_.refreshTtl);
  out->Clear();
  out->set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  out->mutable_token()->set_access_token(s.accessToken);
  out->mutable_token()->set_refresh_token(s.refreshToken);

  pb::Audit::Event e;
  e.set_timestamp(rfc3339(c.now));
  e.set_subject_id(a->info.account_id());
  e.set_display_name(a->info.display_name().empty() ? a->info.username() : a->info.display_name());
  e.set_device_id(deviceId);
  // Any one of the four admin flags makes the subject an "admin" in the audit record; the kind of
  // admin is not kept.
  e.set_subject_type(a->info.is_super_admin() || a->info.is_user_admin() ||
                             a->info.is_network_admin() || a->info.is_operation_admin()
                         ? "admin"
                         : "user");
  e.set_event_type("login");
  e.set_risk_level("normal");
  e.set_operation(1);
  e.set_result("success");
  e.set_message(mfaPassed ? "login with a second factor" : "login");
  recordEvent(std::move(e));

  // flow refers to an element of the very list being erased from. Comparing against flow.token
  // would read a string that erase_if may already have moved or destroyed, hence the copy.
  const std::string token = flow.token;
  std::erase_if(c.store.flows, [&](const LoginFlow& f) { return f.token == token; });
}

Status Sandbox::AuthListLoginMethods(grpc::ServerContext* ctx, const pb::Empty*,
                                     pb::Auth::LoginMethods* out) {
  return serve(ctx, "AuthListLoginMethods", Need::kAnyone, [&](Call&) {
    // Walks the enum by number, so it relies on the values between the first and last method being
    // consecutive and all being login methods. A new value placed between them is offered
    // automatically.
    for (int m = pb::Auth::CREDENTIAL_USERNAME_PASSWORD; m <= pb::Auth::CREDENTIAL_EMAIL_CODE; ++m)
      out->add_methods(static_cast<pb::Auth::CredentialMethod>(m));
    return Status::OK;
  });
}

Status Sandbox::AuthListPhoneCountries(grpc::ServerContext* ctx, const pb::Empty*,
                                       pb::Auth::CountryCodeList* out) {
  return serve(ctx, "AuthListPhoneCountries", Need::kAnyone, [&](Call&) {
    // The list itself stays empty; only the type is filled in.
    out->set_type("all");
    return Status::OK;
  });
}

Status Sandbox::AuthSendCodeToPhone(grpc::ServerContext* ctx, const pb::Auth::PhoneInput* req,
                                    pb::Auth::Code* out) {
  return serve(ctx, "AuthSendCodeToPhone", Need::kAnyone, [&](Call& c) {
    if (req->country_code().empty() || req->number().empty())
      return invalid("number", "a country code and a number are needed");
    // The limit is for both parts together: a country code of 2 characters and a number of 11 use
    // 13 of the 32.
    if (req->country_code().size() + req->number().size() > kMaxPhoneBytes)
      return targetTooLong("number");
    return sendCodeReply(c, phoneTarget(req->country_code(), req->number()), out);
  });
}

Status Sandbox::AuthSendCodeToEmail(grpc::ServerContext* ctx, const pb::Auth::Email* req,
                                    pb::Auth::Code* out) {
  return serve(ctx, "AuthSendCodeToEmail", Need::kAnyone, [&](Call& c) {
    // The "@" is the only check on form. It keeps an empty string out as well.
    if (req->email().find('@') == std::string::npos)
      return invalid("email", "an e-mail address is needed");
    if (req->email().size() > kMaxEmailBytes) return targetTooLong("email");
    return sendCodeReply(c, "email " + req->email(), out);
  });
}

Status Sandbox::AuthFlowInit(grpc::ServerContext* ctx, const pb::Auth::FlowInitReq* req,
                             pb::Auth::FlowInitResult* out) {
  return serve(ctx, "AuthFlowInit", Need::kAnyone, [&](Call& c) {
    // Checked before anything is copied, because the flow keeps the device description and the
    // login name for a caller who has proved nothing yet.
    if (req->ByteSizeLong() > kMaxLoginRequestBytes)
      return invalid("device_info", "a login request holds at most " +
                                        std::to_string(kMaxLoginRequestBytes) + " bytes");
    LoginFlow flow;
    flow.method = req->method();
    flow.device = req->device_info();
    flow.expires = c.now + kFlowLifetime;
    Account* a = nullptr;
    switch (req->method()) {
      case pb::Auth::CREDENTIAL_USERNAME_PASSWORD:
        if (req->username().empty()) return invalid("username", "a user name is needed");
        a = c.store.accountByName(req->username());
        // The login name is what wrong answers are counted under when no account is found. The
        // e-mail and phone cases add a prefix to it, and password and code sign-ins with the same
        // address share one name, so switching between them does not start a new count.
        flow.loginName = req->username();
        break;
      case pb::Auth::CREDENTIAL_PHONE_PASSWORD:
      case pb::Auth::CREDENTIAL_PHONE_CODE:
        if (req->phone().number().empty()) return invalid("phone", "a phone number is needed");
        a = c.store.accountByPhone(req->phone().country_code(), req->phone().number());
        flow.loginName = phoneTarget(req->phone().country_code(), req->phone().number());
        break;
      case pb::Auth::CREDENTIAL_EMAIL_PASSWORD:
      case pb::Auth::CREDENTIAL_EMAIL_CODE:
        if (req->email().empty()) return invalid("email", "an e-mail address is needed");
        a = c.store.accountByEmail(req->email());
        flow.loginName = "email " + req->email();
        break;
      default:
        return invalid("method", "this login method is not enabled");
    }
    // An unknown name still gets a flow: whether an account exists shows only as a failed
    // verification.
    if (a != nullptr) flow.accountId = a->info.account_id();
    // For a sign-in by code these fields hold the address that AuthFlowGetChallenge sends the
    // first code to. A later enrolment in the same flow reuses them for the address being bound.
    if (req->method() == pb::Auth::CREDENTIAL_PHONE_CODE) {
      flow.setupPhone = req->phone();
    } else if (req->method() == pb::Auth::CREDENTIAL_EMAIL_CODE) {
      flow.setupEmail = req->email();
    }
    flow.token = "flow-" + randomHex(16);
    const bool byCode = req->method() == pb::Auth::CREDENTIAL_PHONE_CODE ||
                        req->method() == pb::Auth::CREDENTIAL_EMAIL_CODE;
    out->set_state(byCode ? pb::Auth::LOGIN_FLOW_CHALLENGE_REQUIRED
                          : pb::Auth::LOGIN_FLOW_VERIFY_REQUIRED);
    // The token must be copied into the reply before the flow is moved into the store on the next
    // line.
    out->set_flow_token(flow.token);
    c.store.addFlow(std::move(flow), c.now, options_.maxLoginFlows);
    return Status::OK;
  });
}

Status Sandbox::AuthFlowGetChallenge(grpc::ServerContext* ctx,
                                     const pb::Auth::FlowChallengeReq* req,
                                     pb::Auth::FlowChallengeResult* out) {
  return serve(ctx, "AuthFlowGetChallenge", Need::kAnyone, [&](Call& c) {
    LoginFlow* flow = c.store.flow(req->flow_token(), c.now);
    if (flow == nullptr) return flowGone();
    out->set_result(1);
    // No second factor named means the challenge for the first one. The reply then depends on how
    // the flow was opened: passwords need nothing, the two code methods get a code.
    if (req->mfa_method() == pb::Auth::MFA_METHOD_UNSPECIFIED) {
      if (flow->method != pb::Auth::CREDENTIAL_PHONE_CODE &&
          flow->method != pb::Auth::CREDENTIAL_EMAIL_CODE)
        return Status::OK;  // a password needs no challenge
      // Every code flow gets a random first code, but it is sent only when an account exists;
      // sendCode then replaces it. For an unknown name the unsent code stays in the flow, and
      // AuthFlowVerify refuses any answer because there is no account.
      flow->firstCode = randomDigits(6);
      const std::string target =
          flow->method == pb::Auth::CREDENTIAL_EMAIL_CODE
              ? "email " + flow->setupEmail
              : phoneTarget(flow->setupPhone.country_code(), flow->setupPhone.number());
      if (!flow->accountId.empty()) {
        flow->firstCode = sendCode(target);
        if (options_.discloseCodes) out->set_code(flow->firstCode);
      }
      out->set_next(60);
      return Status::OK;
    }
    // Also guards the account lookup below: firstFactorDone is set only for flows whose account
    // was found.
    if (!flow->firstFactorDone)
      return fail(StatusCode::FAILED_PRECONDITION, "shared.auth.flow_invalid",
                  "the first factor has not been verified");
    Account* a = c.store.account(flow->accountId);
    switch (req->mfa_method()) {
      case pb::Auth::MFA_METHOD_TOTP:
        // An authenticator makes its own codes, so nothing is sent; the check only makes sure that
        // there is a secret to verify against.
        if (a->totpSecret.empty()) return invalid("mfa_method", "no authenticator is bound");
        break;
      case pb::Auth::MFA_METHOD_EMAIL:
        if (a->info.email().empty()) return invalid("mfa_method", "no e-mail address is bound");
        flow->mfaCode = sendCode("email " + a->info.email());
        break;
      case pb::Auth::MFA_METHOD_SMS:
        if (a->info.phone().number().empty())
          return invalid("mfa_method", "no phone number is bound");
        flow->mfaCode =
            sendCode(phoneTarget(a->info.phone().country_code(), a->info.phone().number()));
        break;
      default:
        return invalid("mfa_method", "unknown second factor");
    }
    // Set only after the method has been accepted, so a refused request leaves the earlier choice
    // in place. Asking again with another method switches to it: AuthFlowMfaVerify checks only the
    // method chosen last.
    flow->challengeMethod = req->mfa_method();
    if (options_.discloseCodes) out->set_code(flow->mfaCode);
    return Status::OK;
  });
}

Status Sandbox::AuthFlowVerify(grpc::ServerContext* ctx, const pb::Auth::FlowVerifyReq* req,
                               pb::Auth::FlowResult* out) {
  return serve(ctx, "AuthFlowVerify", Need::kAnyone, [&](Call& c) {
    LoginFlow* flow = c.store.flow(req->flow_token(), c.now);
    if (flow == nullptr) return flowGone();
    if (Status st = refuseWhileLocked(c, *flow); !st.ok()) return st;
    Account* a = c.store.account(flow->accountId);
    const bool byCode = flow->method == pb::Auth::CREDENTIAL_PHONE_CODE ||
                        flow->method == pb::Auth::CREDENTIAL_EMAIL_CODE;
    if (byCode) {
      // An empty firstCode means that no challenge was requested. Without that test, an empty code
      // in the request would equal it and pass.
      if (a == nullptr || flow->firstCode.empty() || req->code() != flow->firstCode)
        return wrongGuess(c, flow->token, wrongCode());
    } else if (a == nullptr || req->password().empty() || req->password() != a->password) {
      return wrongGuess(c, flow->token,
                        fail(StatusCode::UNAUTHENTICATED, "shared.auth.credentials_invalid",
                             "wrong user name or password"));
    }
    flow->firstFactorDone = true;
    // This may sign in at once and remove the flow, so firstFactorDone has to be set before it and
    // nothing may use flow after it.
    nextAfterFirstFactor(c, *flow, out);
    return Status::OK;
  });
}

Status Sandbox::AuthFlowMfaSetupInitiate(grpc::ServerContext* ctx,
                                         const pb::Auth::FlowMfaSetupInitReq* req,
                                         pb::Auth::FlowMfaSetupInitResult* out) {
  return serve(ctx, "AuthFlowMfaSetupInitiate", Need::kAnyone, [&](Call& c) {
    LoginFlow* flow = c.store.flow(req->flow_token(), c.now);
    if (flow == nullptr || !flow->firstFactorDone) return flowGone();
    // A sign-in reaches enrolment only for an account with no second factor bound: one that has
    // one verifies it, and that signs in.
    const Account* a = c.store.account(flow->accountId);
    if (hasSecondFactor(*a)) return secondFactorBound();
    if (Status st = boundElsewhere(c, *a, req->method(), req->email(), req->phone()); !st.ok())
      return st;
    switch (req->method()) {
      case pb::Auth::MFA_METHOD_TOTP:
        // The new secret waits in the flow. The account receives it only when
        // AuthFlowMfaSetupConfirm sees a valid code, so an abandoned enrolment changes nothing.
        flow->setupSecret = newTotpSecret();
        out->set_totp_secret(flow->setupSecret);
        out->set_totp_issuer(kIssuer);
        break;
      case pb::Auth::MFA_METHOD_EMAIL:
        if (req->email().find('@') == std::string::npos)
          return invalid("email", "an e-mail address is needed");
        if (req->email().size() > kMaxEmailBytes) return targetTooLong("email");
        flow->setupEmail = req->email();
        flow->setupCode = sendCode("email " + req->email());
        break;
      case pb::Auth::MFA_METHOD_SMS:
        if (req->phone().number().empty()) return invalid("phone", "a phone number is needed");
        // ByteSizeLong measures the whole encoded message, including the field framing, so
        // slightly less than 32 bytes of text fits here.
        if (req->phone().ByteSizeLong() > kMaxPhoneBytes) return targetTooLong("phone");
        flow->setupPhone = req->phone();
        flow->setupCode = sendCode(phoneTarget(req->phone().country_code(), req->phone().number()));
        break;
      default:
        return invalid("method", "unknown second factor");
    }
    // Reached only when the chosen method was accepted. The confirm step takes a value of 0 as "no
    // enrolment started".
    flow->setupMethod = req->method();
    out->set_result(1);
    if (options_.discloseCodes) out->set_code(flow->setupCode);
    return Status::OK;
  });
}

Status Sandbox::AuthFlowMfaSetupConfirm(grpc::ServerContext* ctx, const pb::Auth::FlowMfaReq* req,
                                        pb::Auth::FlowResult* out) {
  return serve(ctx, "AuthFlowMfaSetupConfirm", Need::kAnyone, [&](Call& c) {
    LoginFlow* flow = c.store.flow(req->flow_token(), c.now);
    // setupMethod is set only after the first factor was checked, so this one test also proves
    // that the first factor is done.
    if (flow == nullptr || flow->setupMethod == 0) return flowGone();
    if (Status st = refuseWhileLocked(c, *flow); !st.ok()) return st;
    Account* a = c.store.account(flow->accountId);
    // Both checks are repeated because time passes between the two calls: meanwhile another flow
    // or session may have bound a factor to this account, or the same address to another one.
    if (hasSecondFactor(*a)) return secondFactorBound();
    if (Status st = boundElsewhere(c, *a, flow->setupMethod, flow->setupEmail, flow->setupPhone);
        !st.ok())
      return st;
    if (flow->setupMethod == pb::Auth::MFA_METHOD_TOTP) {
      if (!totpAccepts(flow->setupSecret, req->code(), unixSeconds(c.now)))
        return wrongGuess(c, flow->token, wrongCode());
      // The code that confirms an enrolment proves the new secret; the sign-in that follows
      // at once may use the same step.
      a->totpSecret = flow->setupSecret;
      a->lastTotpStep = -1;
      a->info.set_totp(true);
    } else {
      // The empty test keeps an empty request code from matching when no code was sent.
      if (flow->setupCode.empty() || req->code() != flow->setupCode)
        return wrongGuess(c, flow->token, wrongCode());
      if (flow->setupMethod == pb::Auth::MFA_METHOD_EMAIL) {
        a->info.set_email(flow->setupEmail);
      } else {
        a->info.mutable_phone()->set_country_code(flow->setupPhone.country_code());
        a->info.mutable_phone()->set_number(flow->setupPhone.number());
      }
    }
    // Proving the new factor counts as having passed the second factor, so the session opens
    // without another round of verification.
    authenticate(c, *flow, true, out);
    return Status::OK;
  });
}

Status Sandbox::AuthFlowMfaVerify(grpc::ServerContext* ctx, const pb::Auth::FlowMfaReq* req,
                                  pb::Auth::FlowResult* out) {
  return serve(ctx, "AuthFlowMfaVerify", Need::kAnyone, [&](Call& c) {
    LoginFlow* flow = c.store.flow(req->flow_token(), c.now);
    if (flow == nullptr || !flow->firstFactorDone) return flowGone();
    if (Status st = refuseWhileLocked(c, *flow); !st.ok()) return st;
    Account* a = c.store.account(flow->accountId);
    // The stored choice decides the check, not the request. TOTP codes are computed from the
    // secret; e-mail and SMS codes are compared with the one kept in the flow; with nothing
    // chosen, AuthFlowGetChallenge has to come first.
    if (flow->challengeMethod == pb::Auth::MFA_METHOD_TOTP) {
      const std::optional<int64_t> step =
          totpAcceptedStep(a->totpSecret, req->code(), unixSeconds(c.now));
      if (!step) return wrongGuess(c, flow->token, wrongCode());
      // A code seen once (over a shoulder, in a log) does not sign in a second time.
      if (*step <= a->lastTotpStep) return wrongGuess(c, flow->token, codeUsed());
      // Keeps the accepted step so that later ones must be newer. After step 100 is accepted, a
      // code for step 100 or 99 is refused and one for 101 passes. The value lives in the account,
      // so it holds across flows.
      a->lastTotpStep = *step;
    } else if (flow->challengeMethod != 0) {
      if (flow->mfaCode.empty() || req->code() != flow->mfaCode)
        return wrongGuess(c, flow->token, wrongCode());
    } else {
      return fail(StatusCode::FAILED_PRECONDITION, "shared.auth.flow_invalid",
                  "no second factor has been chosen");
    }
    authenticate(c, *flow, true, out);
    return Status::OK;
  });
}

Status Sandbox::AuthFlowResume(grpc::ServerContext* ctx, const pb::Empty*,
                               pb::Auth::FlowResult* out) {
  return serve(ctx, "AuthFlowResume", Need::kSession, [&](Call& c) {
    // Nothing is left to prove when no second factor is required or the session has already passed
    // one; the caller gets the current tokens back. Otherwise a flow is opened that starts behind
    // the first factor, since the session itself stands for it.
    if (!requiresMfa(*c.caller) || c.session->mfaPassed) {
      out->set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
      out->mutable_token()->set_access_token(c.session->accessToken);
      out->mutable_token()->set_refresh_token(c.session->refreshToken);
      return Status::OK;
    }
    LoginFlow flow;
    flow.token = "flow-" + randomHex(16);
    flow.accountId = c.caller->info.account_id();
    flow.firstFactorDone = true;
    flow.expires = c.now + kFlowLifetime;
    flow.resumedAccessToken = c.session->accessToken;
    // Carrying over the stored device lets authenticate find it again by serial number and name,
    // so the new session keeps the device instead of adding another.
    for (const pb::Device::Info& d : c.caller->devices)
      if (d.id() == c.session->deviceId) flow.device = d;
    // addFlow returns the stored flow. The local one has been moved from and must not be used for
    // the next step.
    nextAfterFirstFactor(c, c.store.addFlow(std::move(flow), c.now, options_.maxLoginFlows), out);
    return Status::OK;
  });
}

Status Sandbox::AuthRefreshToken(grpc::ServerContext* ctx, const pb::Auth::Tokens* req,
                                 pb::Auth::Tokens* out) {
  return serve(ctx, "AuthRefreshToken", Need::kAnyone, [&](Call& c) {
    Session* s = c.store.sessionByRefresh(req->refresh_token());
    if (s == nullptr)
      return fail(StatusCode::UNAUTHENTICATED, "shared.auth.refresh_token_invalid",
                  "invalid refresh token");
    if (s->revoked)
      return fail(StatusCode::UNAUTHENTICATED, "shared.auth.token_revoked",
                  "the session has ended");
    // The expiry moment itself already counts as expired.
    if (s->refreshExpires <= c.now)
      return fail(StatusCode::UNAUTHENTICATED, "shared.auth.refresh_token_expired",
                  "the refresh token has expired");
    if (c.store.account(s->accountId) == nullptr)
      return fail(StatusCode::UNAUTHENTICATED, "shared.auth.token_revoked",
                  "the account no longer exists");
    // Each refresh token is good for one refresh: the old pair ends here.
    s->revoked = true;
    // A copy, because openSession adds to the store that s points into and s may not stay valid.
    // mfaPassed carries over, so refreshing neither gains nor loses a passed second factor.
    const Session old = *s;
    const Session& fresh = c.store.openSession(old.accountId, old.deviceId, old.mfaPassed, c.now,
                                               options_.accessTtl, options_.refreshTtl);
    out->set_access_token(fresh.accessToken);
    out->set_refresh_token(fresh.refreshToken);
    return Status::OK;
  });
}

Status Sandbox::AuthLogout(grpc::ServerContext* ctx, const pb::Empty*, pb::Empty*) {
  return serve(ctx, "AuthLogout", Need::kSession, [&](Call& c) {
    // Ends only the session that made the call; the account's other sessions go on.
    c.session->revoked = true;
    c.note = "logout";
    return Status::OK;
  });
}

// First of three calls: this one opens the flow, AuthPasswordFlowVerify checks the old password,
// and AuthPasswordFlowComplete sets the new one. An empty user name stands for the caller.
Status Sandbox::AuthPasswordFlowInit(grpc::ServerContext* ctx,
                                     const pb::Auth::PasswordFlowInitReq* req,
                                     pb::Auth::PasswordFlowInitResult* out) {
  return serve(ctx, "AuthPasswordFlowInit", Need::kSession, [&](Call& c) {
    if (!req->username().empty() && req->username() != c.caller->info.username())
      return denied("a password can be changed only by its own account");
    if (const auto until = lockedUntil(c.caller->wrongAnswers, c.now)) return lockedOut(*until);
    // The last field is the verified mark. It starts as false, and AuthPasswordFlowComplete
    // refuses the flow until the old password has been checked.
    PasswordFlow flow{"pwflow-" + randomHex(16), c.caller->info.account_id(), false};
    out->set_state(1);
    out->set_flow_token(flow.token);
    c.store.addPasswordFlow(std::move(flow), options_.maxLoginFlows);
    return Status::OK;
  });
}

Status Sandbox::AuthPasswordFlowVerify(grpc::ServerContext* ctx,
                                       const pb::Auth::PasswordFlowVerifyReq* req, pb::Empty*) {
  return serve(ctx, "AuthPasswordFlowVerify", Need::kSession, [&](Call& c) {
    PasswordFlow* flow = c.store.passwordFlow(req->flow_token());
    // Another account's flow gets the same reply as a missing one, so a caller cannot learn that
    // the token exists.
    if (flow == nullptr || flow->accountId != c.caller->info.account_id()) return flowGone();
    if (const auto until = lockedUntil(c.caller->wrongAnswers, c.now)) return lockedOut(*until);
    if (req->old_password() != c.caller->password) {
      // Counted like a wrong password at sign-in; the fifth ends the flow.
      countWrongAnswer(c.caller->wrongAnswers, c.now);
      if (++flow->wrongGuesses >= kMaxWrongCodes) {
        // Copied because the erase destroys the flow that owns the string. The flow must not be
        // used after this block.
        const std::string token = flow->token;
        std::erase_if(c.store.passwordFlows,
                      [&](const PasswordFlow& f) { return f.token == token; });
      }
      return fail(StatusCode::INVALID_ARGUMENT, "shared.auth.password_invalid",
                  "the current password is wrong");
    }
    c.caller->wrongAnswers = {};
    flow->verified = true;
    return Status::OK;
  });
}

Status Sandbox::AuthPasswordFlowComplete(grpc::ServerContext* ctx,
                                         const pb::Auth::PasswordFlowCompleteReq* req, pb::Empty*) {
  return serve(ctx, "AuthPasswordFlowComplete", Need::kSession, [&](Call& c) {
    PasswordFlow* flow = c.store.passwordFlow(req->flow_token());
    if (flow == nullptr || flow->accountId != c.caller->info.account_id() || !flow->verified)
      return flowGone();
    // A password that is too short leaves the flow verified, so the caller can try again without
    // repeating the old one.
    if (req->new_password().size() < 6)
      return invalid("new_password", "a password needs at least 6 characters");
    c.caller->password = req->new_password();
    c.caller->info.set_has_password(true);
    // Whoever else held a session of the account knew the old password at most.
    c.store.revokeSessionsOf(c.caller->info.account_id(), c.session);
    // The flow is used up here; another change needs a new flow and the password just set.
    const std::string token = flow->token;
    std::erase_if(c.store.passwordFlows, [&](const PasswordFlow& f) { return f.token == token; });
    c.note = "changed own password";
    return Status::OK;
  });
}

Status Sandbox::AuthGenerateTotpQrCode(grpc::ServerContext* ctx, const pb::Empty*,
                                       pb::Auth::TotpQrCode* out) {
  return serve(ctx, "AuthGenerateTotpQrCode", Need::kSession, [&](Call& c) {
    // Calling again replaces the waiting secret and starts its count of wrong codes afresh, so an
    // earlier QR code no longer works. A secret already bound stays in force until AuthBindTotp
    // succeeds.
    c.caller->pendingTotpSecret = newTotpSecret();
    c.caller->pendingTotpWrongCodes = 0;
    out->set_secret(c.caller->pendingTotpSecret);
    out->set_issuer(kIssuer);
    out->set_display_name(c.caller->info.username());
    out->set_auth_uri(std::string("otpauth://totp/") + kIssuer + ":" + c.caller->info.username() +
                      "?secret=" + c.caller->pendingTotpSecret + "&issuer=" + kIssuer);
    return Status::OK;
  });
}

Status Sandbox::AuthBindTotp(grpc::ServerContext* ctx, const pb::Auth::BindTotp* req, pb::Empty*) {
  return serve(ctx, "AuthBindTotp", Need::kSession, [&](Call& c) {
    if (c.caller->pendingTotpSecret.empty())
      return fail(StatusCode::FAILED_PRECONDITION, "manager.auth.totp_not_started",
                  "generate a TOTP QR code first");
    if (!totpAccepts(c.caller->pendingTotpSecret, req->code(), unixSeconds(c.now))) {
      // These wrong codes are counted apart from sign-in failures and do not lock the account. At
      // the limit the waiting secret is dropped, and the next call is told to generate a QR code
      // first.
      if (++c.caller->pendingTotpWrongCodes >= kMaxWrongCodes) {
        c.caller->pendingTotpSecret.clear();
        c.caller->pendingTotpWrongCodes = 0;
      }
      return wrongCode();
    }
    c.caller->totpSecret = c.caller->pendingTotpSecret;
    // The last step belonged to the old secret, if there was one. Resetting it lets the new
    // authenticator sign in at once, even within the step just used to confirm it.
    c.caller->lastTotpStep = -1;
    c.caller->pendingTotpSecret.clear();
    c.caller->pendingTotpWrongCodes = 0;
    c.caller->info.set_totp(true);
    c.note = "bound an authenticator";
    return Status::OK;
  });
}

Status Sandbox::AuthUnbindTotp(grpc::ServerContext* ctx, const pb::Empty*, pb::Empty*) {
  return serve(ctx, "AuthUnbindTotp", Need::kSession, [&](Call& c) {
    if (c.caller->totpSecret.empty())
      return fail(StatusCode::FAILED_PRECONDITION, "manager.auth.totp_not_bound",
                  "no authenticator is bound");
    // lastTotpStep can stay as it is, because both ways of binding a new secret reset it. From
    // here on the authenticator is no longer offered at sign-in.
    c.caller->totpSecret.clear();
    c.caller->info.set_totp(false);
    c.note = "unbound the authenticator";
    return Status::OK;
  });
}

Status Sandbox::AuthBindEmail(grpc::ServerContext* ctx, const pb::Auth::BindEmail* req,
                              pb::Empty*) {
  return serve(ctx, "AuthBindEmail", Need::kSession, [&](Call& c) {
    const std::string target = "email " + req->email();
    Status st = useSentCode(c, target, req->code());
    if (!st.ok()) return st;
    // The owner check comes after the code check, so only someone holding a valid code for the
    // address learns that another account has it.
    Account* other = c.store.accountByEmail(req->email());
    if (other != nullptr && other != c.caller) return exists("email", "email", req->email());
    // Removes every code waiting for this address, so the one just used cannot bind it a second
    // time. It runs only when the binding is certain to go through.
    std::erase_if(c.store.sentCodes, [&](const PendingCode& p) { return p.target == target; });
    c.caller->info.set_email(req->email());
    c.note = "bound e-mail " + req->email();
    return Status::OK;
  });
}

Status Sandbox::AuthUnbindEmail(grpc::ServerContext* ctx, const pb::Empty*, pb::Empty*) {
  return serve(ctx, "AuthUnbindEmail", Need::kSession, [&](Call& c) {
    if (c.caller->info.email().empty())
      return fail(StatusCode::FAILED_PRECONDITION, "manager.auth.email_not_bound",
                  "no e-mail address is bound");
    // The address also served as a second factor. If a second factor is required and no other is
    // bound, the next sign-in leads to enrolment.
    c.caller->info.clear_email();
    c.note = "unbound the e-mail address";
    return Status::OK;
  });
}

Status Sandbox::AuthBindPhone(grpc::ServerContext* ctx, const pb::Auth::BindPhone* req,
                              pb::Empty*) {
  return serve(ctx, "AuthBindPhone", Need::kSession, [&](Call& c) {
    // Must be built exactly as in AuthSendCodeToPhone: a code sent to country code "44" is not
    // found under "+44".
    const std::string target = phoneTarget(req->phone().country_code(), req->phone().number());
    Status st = useSentCode(c, target, req->code());
    if (!st.ok()) return st;
    Account* other = c.store.accountByPhone(req->phone().country_code(), req->phone().number());
    if (other != nullptr && other != c.caller)
      return exists("phone", "number", req->phone().number());
    std::erase_if(c.store.sentCodes, [&](const PendingCode& p) { return p.target == target; });
    c.caller->info.mutable_phone()->set_country_code(req->phone().country_code());
    c.caller->info.mutable_phone()->set_number(req->phone().number());
    c.note = "bound phone +" + req->phone().country_code() + " " + req->phone().number();
    return Status::OK;
  });
}

Status Sandbox::AuthUnbindPhone(grpc::ServerContext* ctx, const pb::Empty*, pb::Empty*) {
  return serve(ctx, "AuthUnbindPhone", Need::kSession, [&](Call& c) {
    if (c.caller->info.phone().number().empty())
      return fail(StatusCode::FAILED_PRECONDITION, "manager.auth.phone_not_bound",
                  "no phone number is bound");
    // Drops country code and number together, so no half of the pair is left behind.
    c.caller->info.clear_phone();
    c.note = "unbound the phone number";
    return Status::OK;
  });
}

}  // namespace sandbox
