#include "term/width.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "utils/text.h"

namespace term {

int runeWidth(char32_t r) {
  // Every ASCII character, printable or control, is one cell; this spares ICU the common case.
  if (r < 0x80) return 1;
  const auto c = static_cast<UChar32>(r);
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
      return 0;
    default:
      break;
  }
  switch (u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH)) {
    case U_EA_WIDE:
    case U_EA_FULLWIDTH:
      return 2;
    default:
      return 1;
  }
}

int displayWidth(std::string_view s) {
  // Every ASCII character is one cell; most cells of a listing are ASCII.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return static_cast<int>(s.size());
  int width = 0;
  util::ForEachRune(s, [&](char32_t r) { width += runeWidth(r); });
  return width;
}

std::string padString(std::string_view s, int width) {
  std::string out(s);
  int w = displayWidth(s);
  if (w < width) out.append(width - w, ' ');
  return out;
}

}  // namespace term
