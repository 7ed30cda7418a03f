/*
 * Carries the frame around a handler and the helpers handlers use to build refusals and check
 * ownership. serve takes the store's lock, finds the caller from the token, checks second factor
 * and role, runs the body and has audit record a successful changing call. Whether a method
 * changes state, and how its event is classed, follows from its name through kVerbs, so the name
 * given to serve matters. fail puts a JSON record in the status message, which serve decodes again
 * to log its code.
 */
#include "service.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "errors/error.h"
#include "term/guard.h"
#include "utils/error.h"

namespace sandbox {

// Each refusal gets a trace identifier of its own, and the whole record travels as the text of the
// gRPC status.
grpc::Status fail(grpc::StatusCode status, std::string code, std::string reason,
                  std::map<std::string, std::string> meta) {
  errors::Error e;
  e.Code = std::move(code);
  e.Meta = std::move(meta);
  e.Reason = std::move(reason);
  e.Chain = {"web-manager"};
  e.TraceID = errors::NewTraceID();
  return grpc::Status(status, e.Marshal());
}

// `kind` is used twice: unchanged in the code and with spaces in the text, so user_group gives
// manager.user_group.not_found and "user group not found".
grpc::Status notFound(const std::string& kind, const std::string& key, const std::string& id) {
  std::string label = kind;
  for (char& ch : label)
    if (ch == '_') ch = ' ';
  return fail(grpc::StatusCode::NOT_FOUND, "manager." + kind + ".not_found", label + " not found",
              {{key, id}});
}

grpc::Status invalid(const std::string& field, const std::string& reason) {
  return fail(grpc::StatusCode::INVALID_ARGUMENT, "shared.request.invalid_argument", reason,
              {{"field", field}});
}

grpc::Status exists(const std::string& kind, const std::string& key, const std::string& value) {
  std::string label = kind;
  for (char& ch : label)
    if (ch == '_') ch = ' ';
  return fail(grpc::StatusCode::ALREADY_EXISTS, "manager." + kind + ".already_exists",
              label + " already exists", {{key, value}});
}

grpc::Status denied(const std::string& reason) {
  return fail(grpc::StatusCode::PERMISSION_DENIED, "shared.auth.permission_denied", reason);
}

int64_t largestFile(int64_t configured, uint64_t maxRequestBytes) {
  // Unsigned subtraction would wrap to a huge number for requests smaller than the headroom.
  const uint64_t room = maxRequestBytes > kUploadHeadroom ? maxRequestBytes - kUploadHeadroom : 0;
  // The cap at INT64_MAX keeps the cast from turning negative. Requests of 65 MiB leave 64 MiB for
  // the file; requests of 2 MiB leave 1 MiB, whatever larger size is configured.
  return std::min<int64_t>(configured, static_cast<int64_t>(std::min<uint64_t>(room, INT64_MAX)));
}

namespace {

// The verbs of the methods that change state, and the audit event type each one records.
struct Verb {
  // Matched with its case anywhere in the method name, not just at the start, so Bind does not
  // match AuthUnbindTotp.
  std::string_view word;
  std::string_view eventType;
  std::string_view risk;
};
// Order matters, because verbOf takes the first match: UpdatePassword, UpdateMFA and
// UpdateServiceMfa have to stand before Update, or those calls would be recorded as plain low-risk
// updates.
constexpr Verb kVerbs[] = {
    {"Delete", "delete", "high"},
    {"Remove", "remove", "mid"},
    {"Unbind", "unbind", "mid"},
    {"Dissociate", "dissociate", "mid"},
    {"SetOffline", "offline", "mid"},
    {"UpdatePassword", "password", "mid"},
    {"UpdateMFA", "mfa", "mid"},
    {"UpdateServiceMfa", "mfa", "mid"},
    {"PasswordFlowComplete", "password", "mid"},
    {"Create", "create", "low"},
    {"Update", "update", "low"},
    {"Rename", "update", "low"},
    {"SetExposed", "update", "low"},
    {"SetServiceNode", "update", "low"},
    {"SetOnline", "online", "low"},
    {"Add", "add", "low"},
    {"Bind", "bind", "low"},
    {"Reply", "reply", "low"},
    {"Close", "close", "low"},
    {"Upload", "upload", "low"},
    {"Associate", "associate", "low"},
    {"Logout", "logout", "normal"},
};

const Verb* verbOf(std::string_view method) {
  for (const Verb& v : kVerbs)
    if (method.find(v.word) != std::string_view::npos) return &v;
  return nullptr;
}

// Judges roles alone: kSession passes here because serve has already refused a call without a
// valid token.
bool hasRole(const pb::User::Info& u, Need need) {
  switch (need) {
    case Need::kAnyone:
    case Need::kSession:
      return true;
    case Need::kAdmin:
      return isAdmin(u);
    case Need::kUserAdmin:
      return u.is_super_admin() || u.is_user_admin();
    case Need::kNetworkAdmin:
      return u.is_super_admin() || u.is_network_admin();
    case Need::kOperationAdmin:
      return u.is_super_admin() || u.is_operation_admin();
    case Need::kSuperAdmin:
      return u.is_super_admin();
  }
  return false;
}

}  // namespace

bool isAdmin(const pb::User::Info& u) {
  return u.is_super_admin() || u.is_user_admin() || u.is_network_admin() || u.is_operation_admin();
}

int roleRank(const pb::User::Info& u) {
  if (u.is_super_admin()) return 2;
  return isAdmin(u) ? 1 : 0;
}

// Needs a signed-in caller, as `c.caller` is used without a null test.
grpc::Status mayChangeWhatBelongsTo(const Call& c, const std::string& ownerId,
                                    const std::string& what) {
  // Ownership is settled before ranks are compared; a caller's rank equals itself, so the
  // comparison would refuse its own things.
  if (c.caller->info.is_super_admin() || ownerId == c.caller->info.account_id())
    return grpc::Status::OK;
  const Account* owner = c.store.account(ownerId);
  // Equal ranks are refused: a network administrator (1) may not change what a user administrator
  // (1) holds, but may change what a plain account (0) holds.
  if (owner != nullptr && roleRank(owner->info) >= roleRank(c.caller->info))
    return denied("only the super administrator may change " + what + " not below the caller's");
  return grpc::Status::OK;
}

grpc::Status mayChangeSpace(const Call& c, const Space& s) {
  return mayChangeWhatBelongsTo(c, s.info.creator_id(), "a space whose creator's role is");
}

grpc::Status mayChangeIn(const Call& c, const std::string& spaceId) {
  if (spaceId.empty()) return grpc::Status::OK;
  const Space* s = c.store.space(spaceId);
  return s == nullptr ? notFound("space", "space_id", spaceId) : mayChangeSpace(c, *s);
}

bool changesState(std::string_view method) {
  // Reading calls whose names contain a changing verb.
  if (method.starts_with("List") || method.starts_with("AuthList") || method.starts_with("Get") ||
      method.starts_with("Debug"))
    return false;
  // The prefixes above look only at the start of the name. SpaceListUsers gets past them and
  // counts as reading because no word of kVerbs occurs in it; a new changing method without such a
  // word would go unrecorded.
  return verbOf(method) != nullptr;
}

// The store and the log are kept as references, so both have to outlive this object.
Sandbox::Sandbox(Store& store, Options options, std::ostream& log)
    : store_(store), options_(std::move(options)), log_(log) {}

void Sandbox::logLine(const std::string& text) {
  // Callers' text (names, addresses, device details) reaches the log through some lines: it is
  // escaped as the program escapes text for a terminal, and a line feed too, so that nothing a
  // caller sends can drive the operator's terminal or start a log line of its own.
  std::string line = term::escapeTerminalControls(text);
  // The search resumes at the replacement, which holds no line feed itself, so the loop ends.
  for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at))
    line.replace(at, 1, "\\x0a");
  // recordEvent can get here with the store's lock held, so the order is store first, log second;
  // taking them the other way round could deadlock.
  std::lock_guard<std::mutex> lock(logMu_);
  log_ << rfc3339(Clock::now()) << ' ' << line << std::endl;
}

grpc::Status Sandbox::serve(grpc::ServerContext* ctx, std::string_view method, Need need,
                            const Body& body, std::string_view token) {
  const auto started = std::chrono::steady_clock::now();
  grpc::Status status;
  {
    // One lock spans token check, handler and audit event, so no other call through serve can move
    // the session or account in between. The mutex is not recursive: a body must not lock it
    // again.
    std::lock_guard<std::mutex> lock(store_.mu);
    // One reading of the clock, taken once the lock is held, serves both the expiry check and the
    // event's timestamp.
    Call c{store_, Clock::now(), nullptr, nullptr, {}, {}};
    std::string presented(token);
    if (presented.empty()) {
      const auto& md = ctx->client_metadata();
      auto it = md.find("authorization");
      // Metadata values are not null-terminated, hence pointer and length. The value is used
      // whole, with no scheme prefix removed.
      if (it != md.end()) presented.assign(it->second.data(), it->second.size());
    }
    Session* session = nullptr;
    // Runs for kAnyone methods too, so their handlers can see a signed-in caller, while a missing
    // or bad token is no error for them.
    const TokenState state = store_.checkAccess(presented, c.now, &session);
    if (need != Need::kAnyone) {
      switch (state) {
        case TokenState::kMissing:
          status = fail(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.unauthenticated",
                        "no access token");
          break;
        case TokenState::kUnknown:
          status = fail(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.access_token_invalid",
                        "invalid token");
          break;
        case TokenState::kExpired:
          status = fail(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.access_token_expired",
                        "authentication token has expired, login to renew");
          break;
        case TokenState::kRevoked:
          status = fail(grpc::StatusCode::UNAUTHENTICATED, "shared.auth.token_revoked",
                        "the session has ended");
          break;
        case TokenState::kValid:
          break;
      }
    }
    if (session != nullptr) {
      c.session = session;
      c.caller = store_.account(session->accountId);
    }
    if (status.ok() && need != Need::kAnyone) {
      // These two stay open to a session that has not passed the second factor its account
      // requires; other methods that need a session refuse it.
      const bool mfaExempt = method == "AuthFlowResume" || method == "AuthLogout";
      // Relies on checkAccess setting the session whenever it answers kValid, and on that
      // session's account being in the store. The second factor is tested before the role, so a
      // caller lacking both is told about the factor.
      if (!mfaExempt && requiresMfa(*c.caller) && !session->mfaPassed) {
        status = fail(grpc::StatusCode::PERMISSION_DENIED, "shared.auth.mfa.needed",
                      "multi-factor verification is required");
      } else if (!hasRole(c.caller->info, need)) {
        status = denied("this needs an administrator role the account does not have");
      }
    }
    // Copied before the body runs, since the pointers in `c` may no longer be valid after it.
    const std::string callerId = c.caller != nullptr ? c.caller->info.account_id() : "";
    const std::string deviceId = c.session != nullptr ? c.session->deviceId : "";
    if (status.ok()) {
      // An exception becomes an INTERNAL status carrying its text. Changes the body made before
      // throwing stay in the store, and no event is recorded.
      try {
        status = body(c);
      } catch (const std::exception& e) {
        status = fail(grpc::StatusCode::INTERNAL, "shared.system.internal", e.what());
      }
      // The handler may have grown or shrunk the store's lists, which moves records: the event
      // finds its subject again by identifier.
      if (status.ok() && changesState(method)) audit(c, method, callerId, deviceId);
    }
  }
  // The time includes the wait for the store's lock, because the clock started before it; 1234
  // microseconds print as 1.2ms.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1fms", static_cast<double>(micros) / 1000.0);
  std::string line =
      std::string(method) + ' ' + util::RpcCanonicalName(status.error_code()) + ' ' + elapsed;
  if (!status.ok()) {
    errors::Error e;
    // A true result means the message could not be decoded; the line then goes without a code.
    if (!e.UnmarshalJSON(status.error_message())) line += ' ' + e.Code;
  }
  logLine(line);
  return status;
}

void Sandbox::audit(Call& c, std::string_view method, const std::string& callerId,
                    const std::string& deviceId) {
  // Not null here, because serve calls this only after changesState has found a verb.
  const Verb* verb = verbOf(method);
  pb::Audit::Event e;
  e.set_timestamp(rfc3339(c.now));
  // Null when the call came without a session or the handler removed the caller's own account; the
  // event then has no subject identifier or name.
  const Account* caller = store_.account(callerId);
  if (caller != nullptr) {
    e.set_subject_id(callerId);
    e.set_display_name(caller->info.display_name().empty() ? caller->info.username()
                                                           : caller->info.display_name());
    e.set_subject_type(isAdmin(caller->info) ? "admin" : "user");
  } else {
    e.set_subject_type("user");
  }
  e.set_device_id(deviceId);
  e.set_event_type(std::string(verb->eventType));
  e.set_risk_level(std::string(verb->risk));
  e.set_operation(1);
  // Fixed, since serve records only calls that ended OK.
  e.set_result("success");
  e.set_message(c.note.empty() ? std::string(method) : c.note);
  (*e.mutable_fields())["method"] = std::string(method);
  // Added last, so a handler's field called method would replace the one set above.
  for (const auto& [k, v] : c.fields) (*e.mutable_fields())[k] = v;
  recordEvent(std::move(e));
}

// Changes the store without locking, so the caller has to hold the store's lock.
void Sandbox::recordEvent(pb::Audit::Event e) {
  // The log says so at the first dropped event and at every 10 000th after it.
  if (store_.addEvent(std::move(e)) && store_.droppedEvents % 10000 == 1)
    logLine("audit log full: kept the newest " + std::to_string(store_.maxEvents) +
            " events; dropped " + std::to_string(store_.droppedEvents) + " so far");
}

}  // namespace sandbox
