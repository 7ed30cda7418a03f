#pragma once

// The interceptor every command's call goes through: a call refused for its token is repaired
// (refreshed, or verified again on the terminal) and repeated.

#include <grpcpp/support/byte_buffer.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "client/call.h"
#include "client/token.h"
#include "utils/error.h"

namespace client {

// The context of an authenticated command: "authorization" = the access token of the session
// saved for this manager (LoadSession), exactly as stored; empty when there is none to use (no
// token file, or a session of another manager, whose tokens never leave for this one). A
// deadline 10 seconds from now, and the process-wide client. It never fails; commands take one
// and use it for all their calls.
CallContext newAuthContext();

// The one path of every unary call: performs `attempt` with `ctx` and repairs authentication
// errors: an expired or invalid access token is refreshed, a pending MFA check is resumed on the
// terminal, the new tokens are saved and the call is repeated with exactly one "authorization"
// pair, at most twice. Errors that need a fresh login become the not-logged-in message. A refused
// token is refreshed only when the token file, read again under its lock, still holds the pair
// the call was made with; when another run has replaced it meanwhile, the call is repeated with
// the stored pair instead (also after an error that would otherwise need a fresh login). A call
// that carried no pair is repaired with the stored one, refreshed. Only a session of this
// manager is refreshed or sent: with a session of another one, the repair fails with
// LoadSession's message. The refresh has the call deadline (10 seconds), so the lock is never
// held for longer; when it does not reach the manager (UNAVAILABLE, DEADLINE_EXCEEDED), its
// failure is returned as it is. When the lock cannot be taken, its error is returned and the
// token file is left alone. After a resumed MFA check, `ctx` is renewed (new token, deadline 10
// seconds after the check ended) so the command's later calls are not cut short by the time
// spent at the prompt.
util::Error unaryInterceptor(CallContext& ctx, const std::string& path,
                             const std::function<util::Error(const CallContext&)>& attempt);

// One repair of the interceptor, for a call that does not go through it (a stream's start):
// `err` is the failure of a call made with `current` on behalf of the command's context `ctx`.
// Gives the context to make the call once more with, or the error the call ends with: `err`
// itself when it is not an authentication error this program repairs.
util::Result<CallContext> repairRefusedCall(CallContext& ctx, const CallContext& current,
                                            const util::Error& err);

// Calls a unary method of the manager through the interceptor with a request already encoded,
// keeping the reply as it arrived.
util::Error callRaw(CallContext& ctx, std::string_view name, const grpc::ByteBuffer& request,
                    grpc::ByteBuffer* reply);

// callRaw with a request message.
util::Error callRaw(CallContext& ctx, std::string_view name,
                    const google::protobuf::MessageLite& req, grpc::ByteBuffer* reply);

// Calls a unary method of the manager through the interceptor. Every command's call goes
// through here; the stub function only names the request and reply types.
template <class Req, class Resp>
util::Error call(CallContext& ctx, std::string_view name, UnaryMethod<Req, Resp>, const Req& req,
                 Resp* resp) {
  grpc::ByteBuffer reply;
  if (auto err = callRaw(ctx, name, req, &reply)) return err;
  return decodeReply(reply, resp);
}

// Refreshes `stored` with AuthRefreshToken (no metadata, the call deadline), saves the new pair
// as a session of `client`'s manager and returns it. The caller holds the token file's lock from
// the load of `stored` on.
util::Result<TokenStore> refreshStoredToken(const std::shared_ptr<ManagerClient>& client,
                                            const TokenStore& stored);

// Resumes a pending login flow (AuthFlowResume under `ctx`), drives it on the terminal, saves
// the tokens (under the token file's lock) and returns them.
util::Result<TokenStore> resumeMfa(const CallContext& ctx);

}  // namespace client
