/*
 * Moves one bytes field of a gRPC message without copying its contents. On receipt, decodeInPlace
 * takes over the reply, collects views of the field and parses the remaining bytes into the head
 * message. Those views stay valid only while the ReceivedBytes object keeps its reader and buffer.
 * For sending, encodeWithBytes appends the field to the encoded head as a slice over the caller's
 * memory.
 */
#include "client/in_place.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "client/wire.h"

namespace client {

namespace {

using google::protobuf::internal::WireFormatLite;

// The pieces of the received message that hold `length` bytes of `in`, taken where they lie.
bool takePieces(google::protobuf::io::CodedInputStream& in, uint32_t length,
                std::vector<std::string_view>* pieces) {
  pieces->clear();  // a later occurrence replaces an earlier one
  while (length > 0) {
    const void* data = nullptr;
    int size = 0;
    if (!in.GetDirectBufferPointer(&data, &size)) return false;
    // The buffer may run past the field: for a length of 10 and buffers of 6 and 8 bytes, the
    // pieces are 6 and 4. Skip is what advances the stream, as fetching the pointer does not.
    const uint32_t here = std::min(length, static_cast<uint32_t>(size));
    pieces->emplace_back(static_cast<const char*>(data), here);
    in.Skip(static_cast<int>(here));
    length -= here;
  }
  return true;
}

}  // namespace

size_t ReceivedBytes::size() const {
  size_t total = 0;
  for (std::string_view piece : pieces_) total += piece.size();
  return total;
}

util::Error decodeInPlace(grpc::ByteBuffer& reply, int field, google::protobuf::MessageLite* head,
                          ReceivedBytes* bytes) {
  bytes->pieces_.clear();
  // The reader goes before the buffer it reads from. The swap then leaves the caller's reply
  // empty, even if decoding fails.
  bytes->reader_.reset();
  bytes->reply_.Clear();
  bytes->reply_.Swap(&reply);
  // The pieces point into the reply's own memory, which the reader holds while it lives.
  bytes->reader_ = std::make_unique<grpc::ProtoBufferReader>(&bytes->reply_);
  std::string headBytes;
  const bool decoded =
      bytes->reader_->status().ok() &&
      splitField(bytes->reader_.get(), field, &headBytes,
                 [bytes](google::protobuf::io::CodedInputStream& in, uint32_t length) {
                   return takePieces(in, length, &bytes->pieces_);
                 }) &&
      head->ParseFromString(headBytes);
  if (!decoded) {
    bytes->pieces_.clear();
    return undecodableReply();
  }
  return {};
}

util::Result<grpc::ByteBuffer> encodeWithBytes(const google::protobuf::MessageLite& head, int field,
                                               std::string_view bytes) {
  util::Result<grpc::ByteBuffer> encoded = encodeRequest(head);
  // Empty bytes leave the field out, which proto3 reads as empty.
  if (!encoded.ok() || bytes.empty()) return encoded;
  std::vector<grpc::Slice> slices;
  if (!encoded->Dump(&slices).ok()) return util::Error::New("cannot encode the request");
  std::string fieldHead;
  {
    // The inner block destroys the coded stream, which trims fieldHead to the bytes written,
    // before it is used. Field 2 with 300 bytes gives 12 AC 02 in hex.
    google::protobuf::io::StringOutputStream stream(&fieldHead);
    google::protobuf::io::CodedOutputStream out(&stream);
    WireFormatLite::WriteTag(field, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, &out);
    out.WriteVarint64(bytes.size());
  }
  slices.emplace_back(fieldHead);
  // A static slice neither copies nor frees, so the caller's bytes must stay unchanged until the
  // last use of the returned buffer.
  slices.emplace_back(bytes.data(), bytes.size(), grpc::Slice::STATIC_SLICE);
  return grpc::ByteBuffer(slices.data(), slices.size());
}

}  // namespace client
