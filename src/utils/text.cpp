#include "utils/text.h"

#include <unicode/uchar.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace util {
namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  constexpr DecodedRune kInvalid{kRuneError, 1};

  // The accepted range of the second byte depends on the first: it excludes overlong forms
  // (E0, F0), UTF-16 surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  int size;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  if (n < static_cast<size_t>(size) || p[1] < lo || p[1] > hi) return kInvalid;
  for (int i = 2; i < size; ++i) {
    if (!IsContinuation(p[i])) return kInvalid;
  }
  char32_t r;
  switch (size) {
    case 2:
      r = (char32_t{b0} & 0x1F) << 6 | (p[1] & 0x3F);
      break;
    case 3:
      r = (char32_t{b0} & 0x0F) << 12 | (char32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
      break;
    default:
      r = (char32_t{b0} & 0x07) << 18 | (char32_t{p[1]} & 0x3F) << 12 |
          (char32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3F);
      break;
  }
  return {r, size};
}

void AppendRune(std::string& out, char32_t r) {
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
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

int RuneCount(std::string_view s) {
  int count = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).size);
    ++count;
  }
  return count;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
      return true;
    default:
      return r >= U'\u2000' && r <= U'\u200A';
  }
}

std::string TrimSpace(std::string_view s) {
  while (!s.empty()) {
    DecodedRune r = DecodeRune(s);
    if (!IsSpace(r.rune)) break;
    s.remove_prefix(r.size);
  }
  // Trailing white space is found by stepping back to the start of the last code point. Every
  // white space character is valid UTF-8, so a stray byte at the end simply stops the trim.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && IsContinuation(s[start])) --start;
    DecodedRune r = DecodeRune(s.substr(start));
    if (start + r.size != s.size() || !IsSpace(r.rune)) break;
    s.remove_suffix(r.size);
  }
  return std::string(s);
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  if (IsAscii(s)) {
    for (char c : s) out += AsciiLower(c);
    return out;
  }
  ForEachRune(s, [&](char32_t r) { AppendRune(out, static_cast<char32_t>(u_tolower(r))); });
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
  }
  while (!a.empty() && !b.empty()) {
    DecodedRune ra = DecodeRune(a), rb = DecodeRune(b);
    if (ra.rune != rb.rune &&
        u_foldCase(ra.rune, U_FOLD_CASE_DEFAULT) != u_foldCase(rb.rune, U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
  }
  return a.empty() && b.empty();
}

std::string PadRight(std::string_view s, int width) {
  std::string out(s);
  int count = RuneCount(s);
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::string PadLeft(std::string_view s, int width) {
  int count = RuneCount(s);
  std::string out(count < width ? width - count : 0, ' ');
  out += s;
  return out;
}

std::string ErrnoText(int err) {
  const char* desc = strerrordesc_np(err);
  std::string text = desc ? desc : "errno " + std::to_string(err);
  if (!text.empty()) text[0] = AsciiLower(text[0]);
  return text;
}

std::string FormatRFC3339(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  int year = tm.tm_year + 1900;
  int len =
      std::snprintf(buf, sizeof buf, "%s%04d-%02d-%02dT%02d:%02d:%02d", year < 0 ? "-" : "",
                    std::abs(year), tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, len);
  if (tm.tm_gmtoff == 0) return out + "Z";
  // Offsets are written in whole minutes; seconds of historical offsets are dropped.
  long minutes = tm.tm_gmtoff / 60;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", minutes < 0 ? '-' : '+', std::labs(minutes) / 60,
                std::labs(minutes) % 60);
  return out + buf;
}

}  // namespace util
