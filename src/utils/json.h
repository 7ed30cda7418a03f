#pragma once

// JSON as the manager and the token file speak it: in the dialect of Go's encoding/json. Texts
// written here match that encoder byte for byte, and reading is as lenient as that decoder:
// object keys match field names in any ASCII letter case, invalid UTF-8 and lone surrogate
// escapes inside strings read as U+FFFD, and null leaves a field as it was.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace util {

// Keys keep the order of the document.
using JSON = nlohmann::ordered_json;

// Appends `s` as a quoted JSON string: `"` and `\` escaped, \b \f \n \r \t by their short
// escapes, other control characters and <, >, & as \u00XX, U+2028 and U+2029 as \u2028 and
// \u2029, and each byte that is not part of valid UTF-8 as \ufffd.
void AppendJSONString(std::string& out, std::string_view s);

// Reads one JSON document. Numbers too large for a double, which that decoder skips
// where no field wants them, read as 0. Never throws; on malformed input the error's text says
// where and what went wrong but never quotes the input, which may hold secrets.
util::Result<JSON> ParseJSON(std::string_view text);

// Whether the object key `key` names the field `name` (an ASCII name): equal after mapping
// letters to upper case, where "ı" reads as I and "ſ" as S.
bool JSONKeyMatches(std::string_view key, std::string_view name);

// Decoders of one field's value. null leaves `out` as it was (a list or map becomes empty);
// a value of another JSON type is an error naming `field`.
util::Error DecodeJSONString(const JSON& value, std::string_view field, std::string& out);
// Elements that are null read as "".
util::Error DecodeJSONStringList(const JSON& value, std::string_view field,
                                 std::vector<std::string>& out);
// Entries are added to `out`; entries that are null read as "".
util::Error DecodeJSONStringMap(const JSON& value, std::string_view field,
                                std::map<std::string, std::string>& out);

// One field of a record read from a JSON object: its name and how to store its value.
struct JSONField {
  std::string_view name;
  std::function<util::Error(const JSON&)> decode;
};

// Reads the object `doc` into the record behind `fields`, member by member in document order
// (a later member naming the same field wins); members that name no field are skipped. A null
// document reads nothing. Stops at the first error; a document that is not an object is one.
util::Error DecodeJSONObject(const JSON& doc, const std::vector<JSONField>& fields);

}  // namespace util
