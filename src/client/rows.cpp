#include "client/rows.h"

#include <grpcpp/support/proto_buffer_reader.h>

#include <cstdint>
#include <string>

#include "client/wire.h"

namespace client {

namespace {

// decodeRows without releasing the reply. The rows are decoded where they lie in the received
// pieces; only a row that straddles two pieces is copied first.
bool readRows(grpc::ByteBuffer& reply, int rowsField, google::protobuf::MessageLite* head,
              google::protobuf::MessageLite* row, const std::function<void()>& onRow) {
  grpc::ProtoBufferReader reader(&reply);
  if (!reader.status().ok()) return false;
  std::string headBytes;  // every field but the rows, in order
  std::string straddling;
  const bool split = splitField(
      &reader, rowsField, &headBytes,
      [&](google::protobuf::io::CodedInputStream& in, uint32_t length) {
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
        return true;
      });
  return split && head->ParseFromString(headBytes);
}

}  // namespace

util::Error decodeRows(grpc::ByteBuffer& reply, int rowsField, google::protobuf::MessageLite* head,
                       google::protobuf::MessageLite* row, const std::function<void()>& onRow) {
  const bool decoded = readRows(reply, rowsField, head, row, onRow);
  reply.Clear();
  return decoded ? util::Error() : undecodableReply();
}

}  // namespace client
