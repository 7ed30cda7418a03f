#pragma once

// A plain call to the manager: the connected client, the context every attempt of a call is made
// from, one unary attempt and the decoding of its reply. Nothing here repairs a failed call; the
// interceptor (client/interceptor.h) builds on it, and the calls it must never repair (the
// connection probe, the token refresh, the login flow) use it directly.

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/byte_buffer.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/description.h"
#include "manager/web-manager/api.grpc.pb.h"
#include "utils/error.h"

namespace client {

namespace pb = ::manager::v25::web_manager;

// The connected manager: one channel per run and the service stub on it. The channel is kept
// beside the stub because the interceptor makes its repair calls on the same channel. `address`
// is the manager's address as the user gave it (or the default): the saved session is used only
// with the manager that issued it.
struct ManagerClient {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<pb::ZorvManager::Stub> stub;
  std::string address;
};

// The client every command uses, set by the root's pre-run hook. Null until then.
extern std::shared_ptr<ManagerClient> clientImpl;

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
  // The refresh token of the pair whose access token `metadata` carries; none when the call
  // carries no pair (a plain call, or no session to use). A refused call that carried a pair is
  // repaired by refreshing only while the token file still holds it; once another run has
  // replaced the pair, the call is repeated with the stored one.
  std::optional<std::string> refreshToken;

  std::unique_ptr<grpc::ClientContext> newClientContext() const;
  // The value of "authorization" in `metadata`, or "" when there is none.
  std::string accessToken() const;
  // The address of the manager the calls go to ("" without a client).
  const std::string& managerAddress() const;
};

inline constexpr auto kCallTimeout = std::chrono::seconds(10);

// A context without metadata and without deadline, on the process-wide client.
CallContext plainContext();

// "/manager.v25.web_manager.ZorvManager/<method>".
std::string methodPath(std::string_view method);

template <class Req, class Resp>
using UnaryMethod = grpc::Status (pb::ZorvManager::Stub::*)(grpc::ClientContext*, const Req&,
                                                            Resp*);

// The method's name and its stub function, for the calls: call(ctx, ZORV_RPC(UserList), req,
// &resp).
#define ZORV_RPC(Method) #Method, &::manager::v25::web_manager::ZorvManager::Stub::Method

// One attempt of the unary method at `path` (methodPath) with `ctx`: the encoded request sent as
// it is, the reply kept as it arrived. A failed call is the status's code and message.
util::Error unaryAttempt(const CallContext& ctx, const std::string& path,
                         const grpc::ByteBuffer& request, grpc::ByteBuffer* reply);

// `message` encoded as a request. Fails only for a message too large to encode.
util::Result<grpc::ByteBuffer> encodeRequest(const google::protobuf::MessageLite& message);

// Decodes `reply` into `resp` and releases it. A reply that does not decode fails as the
// generated stub fails then (undecodableReply).
util::Error decodeReply(grpc::ByteBuffer& reply, google::protobuf::MessageLite* resp);

// The failure of a reply that does not decode: UNIMPLEMENTED "No message returned for unary
// request", as the generated stub reports it.
util::Error undecodableReply();

// One attempt of a unary method, nothing repaired: for the calls that must never be (the probe,
// the token refresh, the login flow). The stub function only names the request and reply types.
template <class Req, class Resp>
util::Error plainCall(const CallContext& ctx, std::string_view name, UnaryMethod<Req, Resp>,
                      const Req& req, Resp* resp) {
  util::Result<grpc::ByteBuffer> request = encodeRequest(req);
  if (!request.ok()) return request.error();
  grpc::ByteBuffer reply;
  if (auto err = unaryAttempt(ctx, methodPath(name), *request, &reply)) return err;
  return decodeReply(reply, resp);
}

// The message of a caller's failed call for a failed call: `prefix` followed by the call's one-line
// description, e.g. callFailed("failed to get network list: ", err).
inline util::Error callFailed(std::string_view prefix, const util::Error& callError) {
  return errors::GetGRPCErrorDesc(callError).Wrap(prefix);
}

}  // namespace client
