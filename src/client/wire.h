#pragma once

// The one walk over an encoded message that the client's in-place readers share (rows.cpp,
// in_place.cpp): one field is handed out as it lies, every other field goes to protobuf.

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <functional>
#include <string>

namespace client {

// Walks the message in `message` field by field. Each length-delimited occurrence of field number
// `field` is handed to `onField` with its length; it must read exactly that many bytes from `in`
// and says whether they were good. Every other field is copied, as received, to `rest`, for the
// caller to decode with protobuf. False when the encoding breaks off or is malformed (groups
// nested deeper than protobuf's limit included) or `onField` refuses.
bool splitField(google::protobuf::io::ZeroCopyInputStream* message, int field, std::string* rest,
                const std::function<bool(google::protobuf::io::CodedInputStream& in,
                                         uint32_t length)>& onField);

}  // namespace client
