#pragma once

// Small text rules every command shares: UTF-8 read code point by code point with one U+FFFD
// per invalid byte, Unicode white space and letter case, widths counted in code points, and the
// RFC 3339 form of local times. None of them costs anything until it is called.

#include <ctime>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "utils/quote.h"

namespace util {

// Calls `fn(rune)` for every code point of `s`, read as DecodeRune (utils/quote.h) reads it: every
// invalid byte gives one U+FFFD.
template <class Fn>
void ForEachRune(std::string_view s, Fn&& fn) {
  while (!s.empty()) {
    DecodedRune r = DecodeRune(s);
    fn(r.rune);
    s.remove_prefix(r.width);
  }
}

// The number of code points in `s`; each invalid byte counts as one.
int RuneCount(std::string_view s);

// Whether `r` is Unicode white space: \t \n \v \f \r, space, U+0085, U+00A0, U+1680,
// U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool IsSpace(char32_t r);

// `s` without the white space (IsSpace) at both ends.
std::string TrimSpace(std::string_view s);

// `s` with every code point mapped to its simple Unicode lower case ("ÀB" → "àb"); invalid bytes
// become U+FFFD.
std::string ToLower(std::string_view s);

// Whether `a` and `b` are equal under simple Unicode case folding ("QUIT", "quit" and "QuIt" are
// all equal; so are "ſ" and "s").
bool EqualFold(std::string_view a, std::string_view b);

// `s` followed by spaces up to `width` code points, as a "%-30s" format pads; never cut.
std::string PadRight(std::string_view s, int width);
// Spaces up to `width` code points followed by `s`, as a "%30s" format pads; never cut.
std::string PadLeft(std::string_view s, int width);

// The system's description of error number `err` in lower case, as it ends an error message:
// "inappropriate ioctl for device", "no such file or directory".
std::string ErrnoText(int err);

// "<op> <path>: <ErrnoText(err)>", with `err` kept as the cause ("open /x: permission denied").
Error PathError(std::string_view op, std::string_view path, int err);

// The instant `t` in the process's local time zone as RFC 3339 with whole seconds:
// "2023-11-15T06:13:20+08:00", or "2023-11-14T22:13:20Z" when the local offset is zero.
std::string FormatRFC3339(std::time_t t);

}  // namespace util
