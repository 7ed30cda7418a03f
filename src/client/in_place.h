#pragma once

// Large bytes fields sent and received where they lie.
//
// A file's content travels as one bytes field of a request or a reply, and can be as large as
// the largest message the connection accepts. Put into a message, it would be copied once more
// on each side of the encoding: an upload sends the file's bytes from where they were read into,
// and an export reply's content is handed out as the pieces of the message as it arrived.

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/proto_buffer_reader.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "client/call.h"
#include "client/interceptor.h"
#include "utils/error.h"

namespace client {

// A bytes field of a received reply: the pieces of the reply that hold it, in order, valid as
// long as this object lives.
class ReceivedBytes {
 public:
  ReceivedBytes() = default;
  ReceivedBytes(const ReceivedBytes&) = delete;
  ReceivedBytes& operator=(const ReceivedBytes&) = delete;

  const std::vector<std::string_view>& pieces() const { return pieces_; }
  size_t size() const;

 private:
  friend util::Error decodeInPlace(grpc::ByteBuffer& reply, int field,
                                   google::protobuf::MessageLite* head, ReceivedBytes* bytes);
  grpc::ByteBuffer reply_;
  std::unique_ptr<grpc::ProtoBufferReader> reader_;
  std::vector<std::string_view> pieces_;
};

// Decodes `reply` (taken over) as the message decoder would decode it into `head`, except that
// the bytes field number `field` stays where it arrived and is given as `bytes`: later
// occurrences of a field replace earlier ones, unknown fields are kept, nesting deeper than the
// decoder's limit (100) is refused, and so is anything the decoder refuses. A reply that does
// not decode fails with undecodableReply().
util::Error decodeInPlace(grpc::ByteBuffer& reply, int field, google::protobuf::MessageLite* head,
                          ReceivedBytes* bytes);

// Calls a unary method through the interceptor and decodes its reply with decodeInPlace: the
// reply's bytes field number `field` lands in `bytes`, every other field in `head`.
template <class Req, class Resp>
util::Error callReceivingInPlace(CallContext& ctx, std::string_view name, UnaryMethod<Req, Resp>,
                                 const Req& req, int field, Resp* head, ReceivedBytes* bytes) {
  grpc::ByteBuffer reply;
  if (auto err = callRaw(ctx, name, req, &reply)) return err;
  return decodeInPlace(reply, field, head, bytes);
}

// The request `head` with the bytes field number `field` set to `bytes`, encoded without copying
// `bytes` (which must outlive every use of the result). `head` must leave that field empty.
util::Result<grpc::ByteBuffer> encodeWithBytes(const google::protobuf::MessageLite& head, int field,
                                               std::string_view bytes);

// Calls a unary method through the interceptor with the request `head` whose bytes field number
// `field` holds `bytes`, sent from where it lies.
template <class Req, class Resp>
util::Error callSendingInPlace(CallContext& ctx, std::string_view name, UnaryMethod<Req, Resp>,
                               const Req& head, int field, std::string_view bytes, Resp* resp) {
  util::Result<grpc::ByteBuffer> request = encodeWithBytes(head, field, bytes);
  if (!request.ok()) return request.error();
  grpc::ByteBuffer reply;
  if (auto err = callRaw(ctx, name, *request, &reply)) return err;
  return decodeReply(reply, resp);
}

}  // namespace client
