#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/byte_buffer.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/connection.h"
#include "client/token.h"
#include "errors/description.h"
#include "utils/error.h"

namespace client {

// What every attempt of a call is made from: the client, outgoing metadata and a deadline. A
// fresh grpc::ClientContext is made from it for each attempt, since one cannot be reused.
struct CallContext {
  std::shared_ptr<ManagerClient> client;
  std::vector<std::pair<std::string, std::string>> metadata;
  // The deadline shared by every call made with this context.
  std::optional<std::chrono::system_clock::time_point> deadline;
  // When set, each call made with this context gets its own deadline this long after the call
  // starts (instead of `deadline`), so time spent at a prompt between calls never counts.
  std::optional<std::chrono::milliseconds> perCallTimeout;
  // The refresh token of the pair whose access token `metadata` carries. A refused call is
  // repaired by refreshing only while the token file still holds it; once another run has
  // replaced the pair, the call is repeated with the stored one.
  std::string refreshToken;

  std::unique_ptr<grpc::ClientContext> newClientContext() const;
};

inline constexpr auto kCallTimeout = std::chrono::seconds(10);

// The context of an authenticated command: "authorization" = the stored access token exactly as
// stored (empty when the token file cannot be read), a deadline 10 seconds from now, and the
// process-wide client. It never fails; commands take one and use it for all their calls.
CallContext newAuthContext();

// A context without metadata and without deadline, on the process-wide client.
CallContext plainContext();

// "/manager.v25.web_manager.ZorvManager/<method>".
std::string methodPath(std::string_view method);

// The one path of every unary call: performs `attempt` with `ctx` and repairs authentication
// errors: an expired or invalid access token is refreshed, a pending MFA check is resumed on the
// terminal, the new tokens are saved and the call is repeated with exactly one "authorization"
// pair, at most twice. Errors that need a fresh login become the not-logged-in message. A refused
// token is refreshed only when the token file, read again under its lock, still holds the pair
// the call was made with; when another run has replaced it meanwhile, the call is repeated with
// the stored pair instead (also after an error that would otherwise need a fresh login). When the
// lock cannot be taken, its error is returned and the token file is left alone. After a
// resumed MFA check, `ctx` is renewed (new token, deadline 10 seconds after the check ended) so
// the command's later calls are not cut short by the time spent at the prompt.
util::Error unaryInterceptor(CallContext& ctx, const std::string& path,
                             const std::function<util::Error(const CallContext&)>& attempt);

template <class Req, class Resp>
using UnaryMethod = grpc::Status (pb::ZorvManager::Stub::*)(grpc::ClientContext*, const Req&,
                                                            Resp*);

// Decodes `reply` into `resp` and releases it. A reply that does not decode fails as the
// generated stub fails then (UNIMPLEMENTED "No message returned for unary request"). A large
// reply is decoded into the process's reply memory (client/reply_memory.h), so its fields cost
// no heap allocation each.
util::Error decodeReply(grpc::ByteBuffer& reply, google::protobuf::MessageLite* resp);

// The failure of a reply that does not decode: UNIMPLEMENTED "No message returned for unary
// request", as the generated stub reports it.
util::Error undecodableReply();

// Calls a unary method of the manager through the interceptor, keeping the reply as it arrived:
// for replies a command reads in place instead of decoding them.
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

// The method's name and its stub function, for call(): call(ctx, ZORV_RPC(UserList), req, &resp).
#define ZORV_RPC(Method) #Method, &::manager::v25::web_manager::ZorvManager::Stub::Method

// The message of a caller's failed call for a failed call: `prefix` followed by the call's one-line
// description, e.g. callFailed("failed to get network list: ", err).
inline util::Error callFailed(std::string_view prefix, const util::Error& callError) {
  return errors::GetGRPCErrorDesc(callError).Wrap(prefix);
}

// Refreshes `stored` with AuthRefreshToken under a plain context, saves the new pair and returns
// it. The caller holds the token file's lock from the load of `stored` on.
util::Result<TokenStore> refreshStoredToken(const std::shared_ptr<ManagerClient>& client,
                                            const TokenStore& stored);

// Resumes a pending login flow (AuthFlowResume under `ctx`), drives it on the terminal, saves
// the tokens (under the token file's lock) and returns them.
util::Result<TokenStore> resumeMfa(const CallContext& ctx);

}  // namespace client
