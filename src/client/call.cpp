/*
 * Carries a unary call to the manager as raw bytes, with encoding, sending and decoding as
 * separate steps. encodeRequest produces a buffer, unaryAttempt sends it and hands back the
 * undecoded reply, and decodeReply turns that into a message. Since the request is only read, one
 * encoded buffer can serve several attempts.
 */
#include "client/call.h"

#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/proto_utils.h>

#include "client/trace.h"

namespace client {

std::shared_ptr<ManagerClient> clientImpl;

std::unique_ptr<grpc::ClientContext> CallContext::newClientContext() const {
  auto cc = std::make_unique<grpc::ClientContext>();
  for (const auto& [key, value] : metadata) cc->AddMetadata(key, value);
  // The per-call timeout wins over the shared deadline and is counted from now, so a repeated
  // attempt gets the full time again. With neither set, the call has no time limit.
  if (perCallTimeout)
    cc->set_deadline(std::chrono::system_clock::now() + *perCallTimeout);
  else if (deadline)
    cc->set_deadline(*deadline);
  return cc;
}

std::string CallContext::accessToken() const {
  for (const auto& [key, value] : metadata)
    if (key == "authorization") return value;
  return {};
}

const std::string& CallContext::managerAddress() const {
  // The function returns a reference, so the empty case needs a string that outlives the call.
  static const std::string none;
  return client ? client->address : none;
}

// Copies the pointer as it stands now: a context made before clientImpl is set keeps a null
// client, which unaryAttempt would dereference.
CallContext plainContext() {
  CallContext ctx;
  ctx.client = clientImpl;
  return ctx;
}

std::string methodPath(std::string_view method) {
  return std::string("/") + pb::ZorvManager::service_full_name() + "/" + std::string(method);
}

util::Error unaryAttempt(const CallContext& ctx, const std::string& path,
                         const grpc::ByteBuffer& request, grpc::ByteBuffer* reply) {
  const grpc::internal::RpcMethod method(path.c_str(), grpc::internal::RpcMethod::NORMAL_RPC);
  auto cc = ctx.newClientContext();
  const auto start = trace::Clock::now();
  const grpc::Status s = grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer,
                                                           grpc::ByteBuffer, grpc::ByteBuffer>(
      ctx.client->channel.get(), method, cc.get(), request, reply);
  util::Error outcome =
      s.ok() ? util::Error() : util::Error::FromRpc(s.error_code(), s.error_message());
  // Failed attempts are traced too, before the outcome is returned.
  trace::unaryAttempt(path, ctx.metadata, outcome, start, request, *reply);
  return outcome;
}

util::Result<grpc::ByteBuffer> encodeRequest(const google::protobuf::MessageLite& message) {
  grpc::ByteBuffer request;
  bool own = false;
  const grpc::Status s =
      grpc::SerializationTraits<google::protobuf::MessageLite>::Serialize(message, &request, &own);
  if (!s.ok()) return util::Error::FromRpc(s.error_code(), s.error_message());
  return request;
}

util::Error decodeReply(grpc::ByteBuffer& reply, google::protobuf::MessageLite* resp) {
  if (!grpc::SerializationTraits<google::protobuf::MessageLite>::Deserialize(&reply, resp).ok()) {
    // The library's own status text is dropped, so decodeInPlace and this function report the same
    // error.
    return undecodableReply();
  }
  return {};
}

util::Error undecodableReply() {
  return util::Error::FromRpc(grpc::StatusCode::UNIMPLEMENTED,
                              "No message returned for unary request");
}

}  // namespace client
