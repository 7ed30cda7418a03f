/*
 * Encodes a text with libqrencode and draws the symbol with half-block characters, two module rows
 * to an output line. encode() hands back an owning pointer that is null on failure, with the
 * reason in errno, and qrText() turns that into an Error. The drawing loops then sample the grid
 * through a lambda that answers for the margin as well, so they need no border case.
 */
#include "term/qr.h"

#include <qrencode.h>

#include <cerrno>
#include <memory>

#include "utils/text.h"

namespace term {
namespace {

constexpr int kQuietZone = 4;

struct QRcodeDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using QRcodePtr = std::unique_ptr<QRcode, QRcodeDeleter>;

QRcodePtr encode(std::string_view text) {
  std::string data(text);
  // encodeString picks the most compact mix of numeric, alphanumeric and byte segments, but it
  // reads a C string; a text holding a NUL byte is encoded as bytes throughout.
  if (data.find('\0') == std::string::npos) {
    return QRcodePtr(QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  }
  return QRcodePtr(QRcode_encodeData(static_cast<int>(data.size()),
                                     reinterpret_cast<const unsigned char*>(data.data()), 0,
                                     QR_ECLEVEL_M));
}

}  // namespace

util::Result<std::string> qrText(std::string_view text) {
  // Cleared first, so that a null result is not explained by a number left over from an earlier
  // call.
  errno = 0;
  QRcodePtr code = encode(text);
  if (!code) {
    int err = errno;
    return util::Error::FromErrno(
        err, err == ERANGE ? "data too long for a QR code" : util::ErrnoText(err));
  }

  const int width = code->width;
  const int size = width + 2 * kQuietZone;
  auto light = [&](int x, int y) {
    x -= kQuietZone;
    y -= kQuietZone;
    if (x < 0 || y < 0 || x >= width || y >= width) return true;
    // Bit 0 of a module byte is set for a dark module; the other bits describe its role and are
    // masked off.
    return (code->data[y * width + x] & 1) == 0;
  };

  std::string out;
  for (int y = 0; y < size; y += 2) {
    for (int x = 0; x < size; ++x) {
      const bool upper = light(x, y);
      // A symbol of width 21 gives size 29, so at y = 28 there is no row 29 and the lower half
      // counts as dark.
      const bool lower = y + 1 < size && light(x, y + 1);
      if (upper && lower) {
        out += "█";
      } else if (upper) {
        out += "▀";
      } else if (lower) {
        out += "▄";
      } else {
        out += ' ';
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace term
