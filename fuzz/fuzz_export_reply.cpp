// The in-place reader of export replies fed with arbitrary replies. The first input byte, when
// not zero, is the size of the pieces the reply arrives in (so that tags, lengths and content
// straddle them); the rest is the reply. Whatever the reader accepts must be what the message
// decoder accepts, with the same file name and content.

#include <grpcpp/support/byte_buffer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/in_place.h"

namespace {

namespace pb = ::manager::v25::web_manager;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t pieceSize = data[0] == 0 ? size : data[0];
  const std::string encoded(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<grpc::Slice> slices;
  for (size_t at = 0; at < encoded.size(); at += pieceSize) {
    slices.emplace_back(encoded.substr(at, pieceSize));
  }
  grpc::ByteBuffer reply(slices.data(), slices.size());

  pb::Audit::Event::ExportRes head;
  client::ReceivedBytes content;
  const bool read = !client::decodeInPlace(
      reply, pb::Audit::Event::ExportRes::kContentFieldNumber, &head, &content);
  pb::Audit::Event::ExportRes decoded;
  const bool parsed = decoded.ParseFromString(encoded);
  if (read != parsed) std::abort();
  if (read) {
    std::string joined;
    for (std::string_view piece : content.pieces()) joined.append(piece);
    if (head.file_name() != decoded.file_name() || joined != decoded.content()) std::abort();
  }
  return 0;
}
