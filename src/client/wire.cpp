/*
 * Splits an encoded protobuf message in one forward pass: a callback reads the chosen field's
 * payloads straight from the stream, and the bytes of the other fields collect in a string.
 */
#include "client/wire.h"

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstdint>

namespace client {

bool splitField(google::protobuf::io::ZeroCopyInputStream* message, int field, std::string* rest,
                const std::function<bool(google::protobuf::io::CodedInputStream& in,
                                         uint32_t length)>& onField) {
  using google::protobuf::internal::WireFormatLite;
  google::protobuf::io::CodedInputStream in(message);
  google::protobuf::io::StringOutputStream restStream(rest);
  // Its destructor trims the unused tail of `rest`, so the string is final only after return.
  google::protobuf::io::CodedOutputStream restOut(&restStream);
  for (;;) {
    const uint32_t tag = in.ReadTag();
    // ReadTag gives 0 at the end and on a bad tag alike; ConsumedEntireMessage tells them apart.
    if (tag == 0) return in.ConsumedEntireMessage();
    if (WireFormatLite::GetTagFieldNumber(tag) == 0) return false;
    if (WireFormatLite::GetTagFieldNumber(tag) != field ||
        WireFormatLite::GetTagWireType(tag) != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      // Groups are followed no deeper than protobuf's nesting limit.
      if (!WireFormatLite::SkipField(&in, tag, &restOut)) return false;
      continue;
    }
    uint32_t length = 0;
    if (!in.ReadVarint32(&length) || length > INT32_MAX) return false;
    if (!onField(in, length)) return false;
  }
}

}  // namespace client
