/*
 * Turns JSON text into values and records, and writes strings back out as JSON. Reading takes two
 * steps: ParseJSON has Lenient rewrite what the strict nlohmann parser would refuse, then parses
 * the result and turns an exception into an Error whose text ParseErrorText has shortened. Storing
 * is separate: DecodeJSONObject pairs the members of a parsed object with the caller's fields
 * through JSONKeyMatches and hands each match to that field's callback, for which the other Decode
 * functions are building blocks. AppendJSONString is the writing side and uses none of this. No
 * state is kept between calls.
 */
#include "utils/json.h"

#include <cmath>
#include <cstdlib>
#include <exception>

#include "utils/quote.h"
#include "utils/text.h"

namespace util {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char32_t kRuneError = U'\uFFFD';

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of the escape "\uXXXX" starting at s[i], or -1 when there is none there.
long UnicodeEscapeAt(std::string_view s, size_t i) {
  // The length test comes first, so callers may pass an index at or past the end, as Lenient does
  // when it looks for the second half of a pair.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long u = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const char c = s[k];
    if (!IsHex(c)) return -1;
    u = u * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return u;
}

// Whether `s` is exactly one JSON number.
bool IsJSONNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading zero must stand alone. In "01" the index stops at 1, neither later part matches, and
  // the final length test fails.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

bool IsHighSurrogate(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

// `text` with every invalid UTF-8 byte replaced by U+FFFD, inside strings every escape of a
// surrogate that is not part of a high-low pair replaced by \ufffd, and every number too large
// for a double replaced by 0: what that dialect accepts there and the strict parser
// underneath would refuse. (No record read here holds a number.)
std::string Lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      util::DecodedRune r = util::DecodeRune(text.substr(i));
      // Only width 1 marks a bad byte. A U+FFFD that was really in the text decodes with width 3
      // and is copied like any other character.
      if (r.rune == kRuneError && r.width == 1) {
        util::AppendRune(out, kRuneError);
      } else {
        out.append(text.substr(i, r.width));
      }
      i += r.width;
      continue;
    }
    // Digits inside strings must stay untouched, hence the inString test. The run is taken
    // greedily, so "1-2" is one piece; it is no JSON number and is copied as it stands for the
    // parser to reject.
    if (!inString && (c == '-' || (c >= '0' && c <= '9'))) {
      size_t end = i;
      while (end < text.size() &&
             std::string_view("0123456789.eE+-").find(text[end]) != std::string_view::npos) {
        ++end;
      }
      const std::string number(text.substr(i, end - i));
      // "1e999" is a valid number that strtod turns into infinity, so it becomes "0". The grammar
      // check keeps malformed runs from being replaced, which would hide the syntax error.
      const bool overflows =
          IsJSONNumber(number) && !std::isfinite(std::strtod(number.c_str(), nullptr));
      out += overflows ? "0" : number;
      i = end;
      continue;
    }
    // An escaped quote never gets here, because the escape branch below copies its two bytes
    // together. So each quote seen here opens or closes a string.
    if (c == '"') inString = !inString;
    if (!inString || c != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    const long u = UnicodeEscapeAt(text, i);
    if (u < 0) {  // any other escape, including \" and \\, is copied whole
      out.append(text.substr(i, 2));
      // Skipping both bytes matters for "\\\\" as well: the second backslash must not be taken for
      // the start of another escape.
      i += 2;
    } else if (IsHighSurrogate(u) && IsLowSurrogate(UnicodeEscapeAt(text, i + 6))) {
      out.append(text.substr(i, 12));
      i += 12;
    } else {
      out.append(IsHighSurrogate(u) || IsLowSurrogate(u) ? "\\ufffd" : text.substr(i, 6));
      i += 6;
    }
  }
  return out;
}

// The parser's message without its exception tag and without the "last read" excerpt of the
// input.
std::string ParseErrorText(const std::string& what) {
  std::string msg = what;
  if (msg.rfind("[json.exception.", 0) == 0) {
    const size_t close = msg.find("] ");
    if (close != std::string::npos) msg.erase(0, close + 2);
  }
  const std::string kExcerpt = "; last read: '";
  const size_t start = msg.find(kExcerpt);
  if (start != std::string::npos) {
    // The excerpt may itself contain anything; the parser's own "; expected" follows it.
    const size_t expected = msg.rfind("'; expected ");
    msg.erase(start, expected != std::string::npos && expected >= start + kExcerpt.size()
                         ? expected + 1 - start
                         : std::string::npos);
  }
  return msg;
}

const char* TypeName(const JSON& value) {
  switch (value.type()) {
    case JSON::value_t::null:
      return "null";
    case JSON::value_t::boolean:
      return "bool";
    case JSON::value_t::string:
      return "string";
    case JSON::value_t::array:
      return "array";
    case JSON::value_t::object:
      return "object";
    // Signed, unsigned and floating-point values are separate kinds in the library but one type in
    // JSON, so they share a name here.
    default:
      return "number";
  }
}

util::Error TypeError(const JSON& value, std::string_view field, std::string_view type) {
  return util::Error::New("json: cannot unmarshal " + std::string(TypeName(value)) +
                          " into field " + std::string(field) + " of type " + std::string(type));
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
        case '\\':
          out += '\\';
          out += static_cast<char>(c);
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    util::DecodedRune r = util::DecodeRune(s.substr(i));
    // Width 1 tells an invalid byte from a genuine U+FFFD, which is three bytes long and is copied
    // below.
    if (r.rune == kRuneError && r.width == 1) {
      out += "\\ufffd";
    } else if (r.rune == U'\u2028' || r.rune == U'\u2029') {
      out += r.rune == U'\u2028' ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  out += '"';
}

util::Result<JSON> ParseJSON(std::string_view text) {
  // The library's parser skips a leading byte order mark, so the mark has to be refused before the
  // text reaches it.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return util::Error::New(
        "parse error at line 1, column 1: syntax error while parsing value - byte order mark");
  }
  try {
    return JSON::parse(Lenient(text));
  } catch (const std::exception& e) {
    return util::Error::New(ParseErrorText(e.what()));
  }
}

// Compares one code point of the key with one byte of the name, both in upper case, so "uſer"
// matches "user" although the byte lengths differ. An invalid byte in the key decodes as U+FFFD
// and cannot equal an ASCII letter.
bool JSONKeyMatches(std::string_view key, std::string_view name) {
  size_t n = 0;
  while (!key.empty()) {
    util::DecodedRune r = util::DecodeRune(key);
    key.remove_prefix(r.width);
    char32_t upper = r.rune;
    if (upper >= 'a' && upper <= 'z') upper -= 'a' - 'A';
    if (upper == U'\u0131') upper = 'I';  // dotless i
    if (upper == U'\u017F') upper = 'S';  // long s
    if (n >= name.size()) return false;
    char want = name[n++];
    if (want >= 'a' && want <= 'z') want -= 'a' - 'A';
    // The cast keeps a negative char from widening into a huge code point.
    if (upper != static_cast<unsigned char>(want)) return false;
  }
  // A key that is a mere prefix of the name ends the loop early and fails here.
  return n == name.size();
}

util::Error DecodeJSONString(const JSON& value, std::string_view field, std::string& out) {
  // Leaving `out` alone is what lets the list and map decoders read a null element as "": they
  // pass in a fresh empty string.
  if (value.is_null()) return {};
  if (!value.is_string()) return TypeError(value, field, "string");
  out = value.get<std::string>();
  return {};
}

util::Error DecodeJSONStringList(const JSON& value, std::string_view field,
                                 std::vector<std::string>& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  if (!value.is_array()) return TypeError(value, field, "list of strings");
  // The list is built aside and moved over at the end, so an element of the wrong type leaves
  // `out` unchanged.
  std::vector<std::string> list;
  for (const JSON& element : value) {
    std::string s;
    if (util::Error err = DecodeJSONString(element, field, s)) return err;
    list.push_back(std::move(s));
  }
  out = std::move(list);
  return {};
}

util::Error DecodeJSONStringMap(const JSON& value, std::string_view field,
                                std::map<std::string, std::string>& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  if (!value.is_object()) return TypeError(value, field, "map of strings");
  for (const auto& [key, element] : value.items()) {
    std::string s;
    if (util::Error err = DecodeJSONString(element, field, s)) return err;
    // Entries go straight into `out`: an existing key is overwritten, and after an error the
    // entries before the bad one remain.
    out[key] = std::move(s);
  }
  return {};
}

util::Error DecodeJSONObject(const JSON& doc, const std::vector<JSONField>& fields) {
  if (doc.is_null()) return {};
  if (!doc.is_object()) {
    return util::Error::New("json: cannot unmarshal " + std::string(TypeName(doc)) +
                            " into an object");
  }
  for (const auto& [key, value] : doc.items()) {
    for (const JSONField& field : fields) {
      if (!JSONKeyMatches(key, field.name)) continue;
      // Fields decoded before the failing one keep their new values.
      if (util::Error err = field.decode(value)) return err;
      // The first field that matches takes the member, so the order of `fields` decides if two
      // names differ only in case.
      break;
    }
  }
  return {};
}

}  // namespace util
