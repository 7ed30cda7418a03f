/*
 * Helpers for text shown to people: trimming, case mapping, padding, system error messages and
 * timestamps. Those that work on characters step through UTF-8 with DecodeRune, so lengths are
 * counted in code points; ToLower and EqualFold take a shorter path when their input is pure
 * ASCII.
 */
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

int RuneCount(std::string_view s) {
  int count = 0;
  while (!s.empty()) {
    // An invalid byte has width 1 and counts as one, and the width is never 0 here, so the loop
    // ends.
    s.remove_prefix(DecodeRune(s).width);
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
    s.remove_prefix(r.width);
  }
  // Trailing white space is found by stepping back to the start of the last code point. Every
  // white space character is valid UTF-8, so a stray byte at the end simply stops the trim.
  while (!s.empty()) {
    // A code point has at most three continuation bytes, so the search goes back no further. For
    // "x" followed by U+3000 (E3 80 80) it moves from index 3 to 1.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && IsContinuation(s[start])) --start;
    DecodedRune r = DecodeRune(s.substr(start));
    // The decoded character must reach exactly to the end; otherwise the tail is not one whole
    // code point and nothing more is cut.
    if (start + r.width != s.size() || !IsSpace(r.rune)) break;
    s.remove_suffix(r.width);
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
  // Byte lengths prove nothing here: the Kelvin sign takes three bytes yet folds to the one-byte
  // "k". Folding is one code point to one, so "ß" does not equal "ss".
  while (!a.empty() && !b.empty()) {
    DecodedRune ra = DecodeRune(a), rb = DecodeRune(b);
    if (ra.rune != rb.rune &&
        u_foldCase(ra.rune, U_FOLD_CASE_DEFAULT) != u_foldCase(rb.rune, U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    a.remove_prefix(ra.width);
    b.remove_prefix(rb.width);
  }
  return a.empty() && b.empty();
}

// `width` counts code points, not bytes: "é" padded to 3 gets two spaces. Text that is already
// long enough is returned uncut.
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
  // The description is null for a number the C library does not know, which then reads like "errno
  // 9999".
  const char* desc = strerrordesc_np(err);
  std::string text = desc ? desc : "errno " + std::to_string(err);
  // "No such file" becomes "no such file"; an acronym such as "RPC …" keeps its capitals.
  if (text.size() > 1 && !(text[1] >= 'A' && text[1] <= 'Z')) text[0] = AsciiLower(text[0]);
  return text;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  // For ENOENT this reads "open /x: no such file or directory".
  return Error::FromErrno(err, std::string(op) + " " + std::string(path) + ": " + ErrnoText(err));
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
  // The sign has to come from the total minutes, since the hour may be zero: -1800 seconds is -30
  // minutes and gives -00:30, while 19800 gives +05:30. Reusing `buf` is fine because `out` holds
  // its own copy.
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", minutes < 0 ? '-' : '+', std::labs(minutes) / 60,
                std::labs(minutes) % 60);
  return out + buf;
}

}  // namespace util
