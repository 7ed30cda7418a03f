#include "client/rows.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstdint>
#include <string>
#include <vector>

namespace client {

namespace {

using google::protobuf::internal::WireFormatLite;

}  // namespace

util::Error decodeRows(grpc::ByteBuffer& reply, int rowsField, google::protobuf::MessageLite* head,
                       google::protobuf::MessageLite* row, const std::function<void()>& onRow) {
  // The rows are decoded from one contiguous copy of the reply; the received pieces go as soon
  // as they are copied.
  std::string bytes;
  {
    std::vector<grpc::Slice> slices;
    if (!reply.Dump(&slices).ok()) return undecodableReply();
    bytes.reserve(reply.Length());
    for (const grpc::Slice& s : slices)
      bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
    reply.Clear();
  }
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return undecodableReply();

  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  google::protobuf::io::CodedInputStream in(data, size);
  // Every field but the rows, in order, for `head`.
  std::string headBytes;
  while (in.CurrentPosition() < size) {
    const int start = in.CurrentPosition();
    const uint32_t tag = in.ReadTag();
    if (WireFormatLite::GetTagFieldNumber(tag) == 0) return undecodableReply();
    if (WireFormatLite::GetTagFieldNumber(tag) == rowsField &&
        WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      uint32_t length = 0;
      if (!in.ReadVarint32(&length)) return undecodableReply();
      const int at = in.CurrentPosition();
      if (length > static_cast<uint32_t>(size - at)) return undecodableReply();
      if (!row->ParseFromArray(data + at, static_cast<int>(length))) return undecodableReply();
      in.Skip(static_cast<int>(length));
      onRow();
      continue;
    }
    if (!WireFormatLite::SkipField(&in, tag)) return undecodableReply();
    headBytes.append(bytes, static_cast<size_t>(start),
                     static_cast<size_t>(in.CurrentPosition() - start));
  }
  if (!head->ParseFromString(headBytes)) return undecodableReply();
  return {};
}

}  // namespace client
