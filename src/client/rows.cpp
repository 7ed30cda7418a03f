#include "client/rows.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>
#include <grpcpp/support/proto_buffer_reader.h>

#include <cstdint>
#include <string>

namespace client {

namespace {

using google::protobuf::internal::WireFormatLite;

// decodeRows without releasing the reply. The rows are decoded where they lie in the received
// pieces; only a row that straddles two pieces is copied first.
bool readRows(grpc::ByteBuffer& reply, int rowsField, google::protobuf::MessageLite* head,
              google::protobuf::MessageLite* row, const std::function<void()>& onRow) {
  grpc::ProtoBufferReader reader(&reply);
  if (!reader.status().ok()) return false;
  google::protobuf::io::CodedInputStream in(&reader);
  // Every field but the rows, in order, for `head`.
  std::string headBytes;
  {
    google::protobuf::io::StringOutputStream headStream(&headBytes);
    google::protobuf::io::CodedOutputStream headOut(&headStream);
    std::string straddling;
    for (;;) {
      const uint32_t tag = in.ReadTag();
      if (tag == 0) {
        if (!in.ConsumedEntireMessage()) return false;
        break;
      }
      if (WireFormatLite::GetTagFieldNumber(tag) == 0) return false;
      if (WireFormatLite::GetTagFieldNumber(tag) != rowsField ||
          WireFormatLite::GetTagWireType(tag) != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
        if (!WireFormatLite::SkipField(&in, tag, &headOut)) return false;
        continue;
      }
      uint32_t length = 0;
      if (!in.ReadVarint32(&length) || length > INT32_MAX) return false;
      const void* data = nullptr;
      int size = 0;
      if (in.GetDirectBufferPointer(&data, &size) && static_cast<uint32_t>(size) >= length) {
        if (!row->ParseFromArray(data, static_cast<int>(length))) return false;
        in.Skip(static_cast<int>(length));
      } else {
        if (!in.ReadString(&straddling, static_cast<int>(length))) return false;
        if (!row->ParseFromString(straddling)) return false;
      }
      onRow();
    }
  }
  return head->ParseFromString(headBytes);
}

}  // namespace

util::Error decodeRows(grpc::ByteBuffer& reply, int rowsField, google::protobuf::MessageLite* head,
                       google::protobuf::MessageLite* row, const std::function<void()>& onRow) {
  const bool decoded = readRows(reply, rowsField, head, row, onRow);
  reply.Clear();
  return decoded ? util::Error() : undecodableReply();
}

}  // namespace client
