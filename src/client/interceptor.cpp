#include "client/interceptor.h"

#include <unistd.h>

#include <array>
#include <optional>

#include "client/login_flow.h"
#include "client/token.h"
#include "client/trace.h"
#include "errors/decoder.h"
#include "errors/description.h"
#include "term/prompt.h"

namespace client {

namespace {

constexpr int kMaxRepairs = 2;

// Methods whose errors are never repaired: the login flow itself, the token calls and the
// connection probe.
constexpr std::array<std::string_view, 10> authRecoveryBypass = {
    "/AuthFlowInit",
    "/AuthFlowGetChallenge",
    "/AuthFlowVerify",
    "/AuthFlowMfaSetupInitiate",
    "/AuthFlowMfaSetupConfirm",
    "/AuthFlowMfaVerify",
    "/AuthFlowResume",
    "/AuthRefreshToken",
    "/AuthLogout",
    "/ManagerGetConfiguration",
};

constexpr std::string_view kTlsMarker = "first record does not look like a TLS handshake";
constexpr const char* kNotLoggedIn =
    "not logged in, or the session has expired. Please login first: zorv-manager-cli auth login";
constexpr const char* kMfaNeedsTerminal =
    "MFA verification is required. Please run 'zorv-manager-cli auth login' from an interactive "
    "terminal";

bool bypassed(const std::string& path, const util::Error& err) {
  if (path.find("ManagerGetConfiguration") != std::string::npos &&
      err.text().find(kTlsMarker) != std::string::npos)
    return true;
  if (path.find("Ping") != std::string::npos) return true;
  for (auto suffix : authRecoveryBypass)
    if (path.ends_with(suffix)) return true;
  return false;
}

bool isStopCode(const std::string& code) {
  static constexpr std::array<std::string_view, 6> kStop = {
      "shared.auth.token_revoked",         "shared.auth.session_expired",
      "shared.auth.session_invalid",       "shared.auth.unauthenticated",
      "shared.auth.refresh_token_expired", "shared.auth.refresh_token_invalid",
  };
  for (auto c : kStop)
    if (code == c) return true;
  return false;
}

CallContext withPair(const CallContext& ctx, const TokenStore& pair) {
  CallContext next = ctx;
  next.metadata = {{"authorization", pair.AccessToken}};
  next.refreshToken = pair.RefreshToken;
  return next;
}

// Whether a refresh failed on its way to the manager or back (no answer in time, no
// connection, a connection reset), rather than being refused by it: the user is told what
// happened, not to log in again.
bool transportFailure(const util::Error& err) {
  if (!err.rpc()) return false;
  const int code = err.rpc()->code;
  return code == grpc::StatusCode::UNAVAILABLE || code == grpc::StatusCode::DEADLINE_EXCEEDED;
}

// The pair to repeat a call that `refused` made, worked out under the token file's lock: when
// the call carried a pair that another run has replaced since, the stored pair; else, when
// `mayRefresh`, the stored pair refreshed and saved. Nothing (log in again) when there is no
// stored pair for this manager or the manager refuses the refresh. The error is the lock's own
// failure, a session of another manager, or a refresh that did not reach the manager.
util::Result<std::optional<TokenStore>> renewedPair(const CallContext& refused, bool mayRefresh) {
  const std::optional<TokenStore> none;
  util::Result<TokenFileLock> lock = LockTokenFileIfThere();
  if (!lock.ok()) return lock.error();
  util::Result<TokenStore> stored = LoadSession(refused.managerAddress());
  if (!stored.ok()) {
    if (IsForeignSession(stored.error())) return stored.error();
    return none;
  }
  if (refused.refreshToken && stored->RefreshToken != *refused.refreshToken) {
    trace::line("the token file holds a pair another run stored: repeat with it");
    return std::optional(*stored);
  }
  if (!mayRefresh) return none;
  util::Result<TokenStore> fresh = refreshStoredToken(refused.client, *stored);
  trace::repaired("refresh", fresh.ok() ? util::Error() : fresh.error());
  if (!fresh.ok()) {
    if (transportFailure(fresh.error())) return fresh.error();
    return none;
  }
  return std::optional(*fresh);
}

}  // namespace

CallContext newAuthContext() {
  CallContext ctx = plainContext();
  auto tokens = LoadSession(ctx.managerAddress());
  ctx.metadata = {{"authorization", tokens.ok() ? tokens->AccessToken : std::string()}};
  if (tokens.ok()) ctx.refreshToken = tokens->RefreshToken;
  ctx.deadline = std::chrono::system_clock::now() + kCallTimeout;
  return ctx;
}

util::Error callRaw(CallContext& ctx, std::string_view name, const grpc::ByteBuffer& request,
                    grpc::ByteBuffer* reply) {
  const std::string path = methodPath(name);
  return unaryInterceptor(
      ctx, path, [&](const CallContext& c) { return unaryAttempt(c, path, request, reply); });
}

util::Error callRaw(CallContext& ctx, std::string_view name,
                    const google::protobuf::MessageLite& req, grpc::ByteBuffer* reply) {
  util::Result<grpc::ByteBuffer> request = encodeRequest(req);
  if (!request.ok()) return request.error();
  return callRaw(ctx, name, *request, reply);
}

util::Result<TokenStore> refreshStoredToken(const std::shared_ptr<ManagerClient>& client,
                                            const TokenStore& stored) {
  CallContext ctx;
  ctx.client = client;
  ctx.deadline = std::chrono::system_clock::now() + kCallTimeout;
  pb::Auth::Tokens req, resp;
  req.set_access_token(stored.AccessToken);
  req.set_refresh_token(stored.RefreshToken);
  if (auto err = plainCall(ctx, ZORV_RPC(AuthRefreshToken), req, &resp)) return err;
  TokenStore fresh{resp.access_token(), resp.refresh_token(), canonicalManager(client->address)};
  if (auto err = SaveTokens(fresh.AccessToken, fresh.RefreshToken, fresh.Manager)) return err;
  return fresh;
}

util::Result<TokenStore> resumeMfa(const CallContext& ctx) {
  pb::Empty req;
  pb::Auth::FlowResult first;
  if (auto err = plainCall(ctx, ZORV_RPC(AuthFlowResume), req, &first)) return err;
  // The rest of the flow waits for the user: each of its calls gets its own deadline.
  CallContext flow = ctx;
  flow.deadline.reset();
  flow.perCallTimeout = kCallTimeout;
  auto tokens = driveLoginFlow(flow, first);
  if (!tokens.ok()) return tokens.error();
  if (auto err = makeTokenDir()) return err;
  util::Result<TokenFileLock> lock = LockTokenFile();
  if (!lock.ok()) return lock.error();
  TokenStore session{tokens->access_token(), tokens->refresh_token(),
                     canonicalManager(ctx.managerAddress())};
  if (auto err = SaveTokens(session.AccessToken, session.RefreshToken, session.Manager)) return err;
  return session;
}

util::Result<CallContext> repairRefusedCall(CallContext& ctx, const CallContext& current,
                                            const util::Error& err) {
  auto decoded = errors::errHandler().DecodeGRPCError(err);
  if (!decoded) return err;
  const std::string& code = decoded->Code;
  if (code == "shared.auth.mfa.needed") {
    if (!term::isTerminal(STDIN_FILENO)) return util::Error::New(kMfaNeedsTerminal);
    trace::repair("resume the MFA check", code);
    auto resumed = resumeMfa(current);
    trace::repaired("MFA check", resumed.ok() ? util::Error() : resumed.error());
    if (!resumed.ok())
      return errors::GetGRPCErrorDesc(resumed.error()).Wrap("MFA verification failed: ");
    // The command's own context is renewed too: its later calls carry the new token and
    // their deadline starts when the check ended, not before the prompt.
    ctx = withPair(ctx, *resumed);
    ctx.deadline = std::chrono::system_clock::now() + kCallTimeout;
    return ctx;
  }
  if (code == "shared.auth.access_token_expired" || code == "shared.auth.access_token_invalid" ||
      isStopCode(code)) {
    const bool mayRefresh = !isStopCode(code);
    trace::repair(mayRefresh ? "refresh" : "look for a pair another run stored", code);
    auto renewed = renewedPair(current, mayRefresh);
    if (!renewed.ok()) return renewed.error();
    if (!*renewed) return util::Error::New(kNotLoggedIn);
    return withPair(current, **renewed);
  }
  return err;
}

util::Error unaryInterceptor(CallContext& ctx, const std::string& path,
                             const std::function<util::Error(const CallContext&)>& attempt) {
  util::Error err = attempt(ctx);
  if (!err || bypassed(path, err)) return err;

  CallContext current = ctx;
  for (int repairs = 0; repairs < kMaxRepairs; ++repairs) {
    util::Result<CallContext> repaired = repairRefusedCall(ctx, current, err);
    if (!repaired.ok()) return repaired.error();
    current = std::move(*repaired);
    err = attempt(current);
    if (!err) return err;
  }
  return err;
}

}  // namespace client
