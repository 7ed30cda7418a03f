#include "client/in_place.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace client {

namespace {

using google::protobuf::internal::WireFormatLite;

// decodeInPlace's walk over the reply: the bytes field's pieces into `pieces`, every other field,
// as received, into `headBytes`.
bool splitReply(google::protobuf::io::ZeroCopyInputStream* reply, int field,
                std::vector<std::string_view>* pieces, std::string* headBytes) {
  google::protobuf::io::CodedInputStream in(reply);
  google::protobuf::io::StringOutputStream headStream(headBytes);
  google::protobuf::io::CodedOutputStream headOut(&headStream);
  for (;;) {
    const uint32_t tag = in.ReadTag();
    if (tag == 0) return in.ConsumedEntireMessage();
    if (WireFormatLite::GetTagFieldNumber(tag) == 0) return false;
    if (WireFormatLite::GetTagFieldNumber(tag) != field ||
        WireFormatLite::GetTagWireType(tag) != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      // Groups are followed no deeper than the decoder's nesting limit.
      if (!WireFormatLite::SkipField(&in, tag, &headOut)) return false;
      continue;
    }
    uint32_t length = 0;
    if (!in.ReadVarint32(&length) || length > INT32_MAX) return false;
    pieces->clear();
    while (length > 0) {
      const void* data = nullptr;
      int size = 0;
      if (!in.GetDirectBufferPointer(&data, &size)) return false;
      const uint32_t here = std::min(length, static_cast<uint32_t>(size));
      pieces->emplace_back(static_cast<const char*>(data), here);
      in.Skip(static_cast<int>(here));
      length -= here;
    }
  }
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
  bytes->reader_.reset();
  bytes->reply_.Clear();
  bytes->reply_.Swap(&reply);
  // The pieces point into the reply's own memory, which the reader holds while it lives.
  bytes->reader_ = std::make_unique<grpc::ProtoBufferReader>(&bytes->reply_);
  std::string headBytes;
  const bool decoded = bytes->reader_->status().ok() &&
                       splitReply(bytes->reader_.get(), field, &bytes->pieces_, &headBytes) &&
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
  if (!encoded.ok() || bytes.empty()) return encoded;
  std::vector<grpc::Slice> slices;
  if (!encoded->Dump(&slices).ok()) return util::Error::New("cannot encode the request");
  std::string fieldHead;
  {
    google::protobuf::io::StringOutputStream stream(&fieldHead);
    google::protobuf::io::CodedOutputStream out(&stream);
    WireFormatLite::WriteTag(field, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, &out);
    out.WriteVarint64(bytes.size());
  }
  slices.emplace_back(fieldHead);
  slices.emplace_back(bytes.data(), bytes.size(), grpc::Slice::STATIC_SLICE);
  return grpc::ByteBuffer(slices.data(), slices.size());
}

}  // namespace client
