/*
 * Converts flag text to integers and booleans, returning either the value or an error that quotes
 * the input. Both integer functions share parseUnsigned, which handles base prefixes, underscores
 * and overflow; ParseInt removes the sign first and then checks the magnitude against the signed
 * range. ParseUint removes no sign, so "+5" is a syntax error there. `bits` must lie between 1 and
 * 64, since it is used as a shift count.
 */
#include "cli/number.h"

#include <limits>
#include <string>

#include "utils/quote.h"

namespace cli {
namespace {

util::Error syntaxError(const char* fn, std::string_view num) {
  return util::Error::New(std::string("strconv.") + fn + ": parsing " + util::Quote(num) +
                          ": invalid syntax");
}

util::Error rangeError(const char* fn, std::string_view num) {
  return util::Error::New(std::string("strconv.") + fn + ": parsing " + util::Quote(num) +
                          ": value out of range");
}

// Setting this bit lowers ASCII letters and leaves digits alone. No other byte lands in a to z, so
// the range checks made on the result hold.
char lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores are allowed only between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  // A base prefix counts as a digit, so "0x_1f" passes, while "_1", "1__0" and "10_" fail.
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// The unsigned conversion both kinds share. A range error wins over a later syntax error, as it
// does in the runtime: digits are checked one by one and overflow ends the scan.
util::Result<uint64_t> parseUnsigned(std::string_view s0, int bits, const char* fn) {
  if (s0.empty()) return syntaxError(fn, s0);
  std::string_view s = s0;
  unsigned base = 10;
  // "0755" is read as octal, 493. A lone "0" leaves no digits and yields 0, and a bare "0x" falls
  // to the octal case, where "x" is refused as a digit.
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t maxVal =
      bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  // The smallest n for which n * base no longer fits in 64 bits; for base 10 it is
  // 1844674407370955162.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return syntaxError(fn, s0);
    }
    if (d >= base) return syntaxError(fn, s0);
    if (n >= cutoff) return rangeError(fn, s0);
    n *= base;
    const uint64_t n1 = n + d;
    // The first test catches a wrapped addition, the second the narrower limit: at 32 bits
    // "4294967296" reaches 4294967290 + 6 and is refused.
    if (n1 < n || n1 > maxVal) return rangeError(fn, s0);
    n = n1;
  }
  if (underscores && !underscoreOK(s0)) return syntaxError(fn, s0);
  return n;
}

}  // namespace

util::Result<int64_t> ParseInt(std::string_view s, int bits) {
  static constexpr const char* kFn = "ParseInt";
  if (s.empty()) return syntaxError(kFn, s);
  std::string_view digits = s;
  bool neg = false;
  if (s[0] == '+') {
    digits.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    digits.remove_prefix(1);
  }
  util::Result<uint64_t> un = parseUnsigned(digits, bits, kFn);
  if (!un.ok()) {
    // The message names the whole text, sign included.
    const bool range = un.error().text().ends_with("value out of range");
    return range ? rangeError(kFn, s) : syntaxError(kFn, s);
  }
  // Negative values reach one further: at 32 bits the cutoff is 2147483648, accepted with a minus
  // sign and refused without.
  const uint64_t cutoff = uint64_t{1} << (bits - 1);
  if (!neg && *un >= cutoff) return rangeError(kFn, s);
  if (neg && *un > cutoff) return rangeError(kFn, s);
  // Negating while still unsigned wraps instead of overflowing, which keeps the lowest 64-bit
  // value correct.
  return neg ? static_cast<int64_t>(0 - *un) : static_cast<int64_t>(*un);
}

util::Result<uint64_t> ParseUint(std::string_view s, int bits) {
  return parseUnsigned(s, bits, "ParseUint");
}

// The whole text must match, with no trimming or case folding: "tRUE" and " true" both fail.
util::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return syntaxError("ParseBool", s);
}

}  // namespace cli
