/*
 * Decodes and encodes UTF-8 one code point at a time and builds the quoted forms of text on top of
 * that. The quoting functions walk their input with DecodeRune, whose width both advances the loop
 * and tells a bad byte (U+FFFD, width 1) from a real U+FFFD (width 3). Quote and QuoteRune share
 * appendEscapedRune, which asks IsPrint what may stay as it is; QuoteProtoText has its own,
 * shorter set of escapes.
 */
#include "utils/quote.h"

#include <unicode/uchar.h>

namespace util {
namespace {

constexpr char32_t kReplacement = 0xFFFD;  // stands for bytes that are not valid UTF-8
constexpr char kLowerHex[] = "0123456789abcdef";

bool inRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

void appendEscapedRune(std::string& out, char32_t r, char quote) {
  // Only the quote in use is escaped, so Quote leaves ' alone and QuoteRune leaves " alone. This
  // must precede the IsPrint test, since both quotes and the backslash are printable.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    AppendRune(out, r);
    return;
  }
  if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7f) {
    out += "\\x";
    out += kLowerHex[(r >> 4) & 0xF];
    out += kLowerHex[r & 0xF];
    return;
  }
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
  if (r < 0x10000) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kLowerHex[(r >> shift) & 0xF];
  } else {
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4) out += kLowerHex[(r >> shift) & 0xF];
  }
}

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  // Width 0 occurs only here; a loop that advances by the width must test for empty input first.
  if (s.empty()) return {kReplacement, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // accepted range of the second byte
  char32_t r;
  if (inRange(b0, 0xC2, 0xDF)) {
    need = 2;
    r = b0 & 0x1F;
  } else if (inRange(b0, 0xE0, 0xEF)) {
    need = 3;
    r = b0 & 0x0F;
    // The narrowed second byte rules out bad values before they are assembled: after E0 or F0 a
    // lower byte would be an overlong form, after ED a higher one a surrogate, and after F4 a
    // higher one a value past U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (inRange(b0, 0xF0, 0xF4)) {
    need = 4;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Covers stray continuation bytes, C0 and C1, which could only start overlong forms, and F5
    // upwards.
    return {kReplacement, 1};
  }
  if (s.size() < need) return {kReplacement, 1};
  for (size_t i = 1; i < need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Failure consumes one byte however many were examined, so decoding resumes at the very next
    // byte and a valid character there is not lost.
    if (i == 1 ? !inRange(b, lo, hi) : !inRange(b, 0x80, 0xBF)) return {kReplacement, 1};
    // Each continuation byte adds six bits. C3 A9 starts with 3, and 3 * 64 + 0x29 gives U+00E9.
    r = (r << 6) | (b & 0x3F);
  }
  return {r, need};
}

void AppendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    // U+20AC splits into 2, 2 and 0x2C, giving the bytes E2 82 AC.
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool IsPrint(char32_t r) {
  // Latin-1 is decided here so that the common case never touches the Unicode tables.
  if (r <= 0xFF) {
    if (r >= 0x20 && r <= 0x7E) return true;
    // U+00AD, the soft hyphen, is an invisible format character; U+00A0 falls below this range and
    // counts as not printable.
    if (r >= 0xA1) return r != 0xAD;
    return false;
  }
  if (r > 0x10FFFF) return false;
  const uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(r));
  // Separators are absent from the mask, so spaces such as U+3000 are escaped when quoted.
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    DecodedRune d{static_cast<unsigned char>(s[0]), 1};
    if (d.rune >= 0x80) d = DecodeRune(s);
    // The original byte is shown, not the replacement: a lone FF becomes \xff.
    if (d.width == 1 && d.rune == kReplacement) {
      const auto b = static_cast<unsigned char>(s[0]);
      out += "\\x";
      out += kLowerHex[b >> 4];
      out += kLowerHex[b & 0xF];
    } else {
      appendEscapedRune(out, d.rune, '"');
    }
    s.remove_prefix(d.width);
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
  std::string out = "'";
  appendEscapedRune(out, r, '\'');
  out += '\'';
  return out;
}

bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    s.remove_prefix(d.width);
    // A wider result is valid UTF-8, so of these only U+FEFF is refused; a replacement character
    // of width 1 below is an invalid byte.
    if (d.width > 1) {
      if (d.rune == 0xFEFF) return false;
      continue;
    }
    if (d.rune == kReplacement) return false;
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

std::string QuoteListBackquoted(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    // The choice is made per item: the items a b and x`y give [`a b` "x`y"], and an empty item
    // gives a bare pair of back quotes.
    out += CanBackquote(items[i]) ? "`" + items[i] + "`" : Quote(items[i]);
  }
  out += ']';
  return out;
}

std::string QuoteProtoText(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    // A one-byte rune is ASCII or an invalid byte, which is escaped as itself.
    const char32_t r = d.width == 1 ? static_cast<unsigned char>(s[0]) : d.rune;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r < 0x20 || r == 0x7f || (d.width == 1 && r >= 0x80)) {
      out += "\\x";
      out += kHex[r >> 4];
      out += kHex[r & 0xf];
    } else if (r >= 0x80 && r <= 0x9f) {
      out += "\\u00";
      out += kHex[r >> 4];
      out += kHex[r & 0xf];
    } else {
      out.append(s.substr(0, d.width));
    }
    s.remove_prefix(d.width);
  }
  return out + "\"";
}

}  // namespace util
