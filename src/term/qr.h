#pragma once

// QR codes drawn with text, for scanning straight off a terminal.

#include <string>
#include <string_view>

#include "utils/error.h"

namespace term {

// `text` encoded as a QR code at error-correction level M in the smallest version that holds it,
// drawn as lines of block characters. The module grid is surrounded by a quiet zone of 4 modules;
// each line covers two module rows and each character one column: both light "█", both dark " ",
// upper light only "▀", lower light only "▄". The grid always has an odd number of rows, so the
// last line covers one row (light "▀", dark " "). Light modules are the drawn ones, which reads
// correctly on a terminal with a dark background. Every line ends with a line feed.
// Fails with the encoder's error, for instance when the text is too long for any version.
util::Result<std::string> qrText(std::string_view text);

}  // namespace term
