#pragma once

// The manager's structured error: what failed (a dotted code), its details, a reason for people,
// the services it passed through and the trace it belongs to. It travels as JSON in the status
// message of a failed call.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace errors {

// The code of an error whose cause is not known more precisely.
inline constexpr std::string_view kInternalCode = "shared.system.internal";

struct Error {
  std::string Code{};
  std::map<std::string, std::string> Meta{};
  std::string Reason{};
  // The services that produced and passed on the error, originating service first.
  std::vector<std::string> Chain{};
  std::string TraceID{};

  // The error's text: Code, then " {k=v,...}" when Meta has entries (keys in byte order),
  // " [a>b]" when Chain has entries, " trace=<id>" when TraceID is set, ": <reason>" when Reason
  // is set.
  std::string text() const;
  // " {k=v,...}" for the entries of Meta, keys in byte order; "" when there are none.
  std::string metaText() const;

  // The JSON form: keys code, meta (left out when empty), reason (left out when empty), chain
  // (null when empty), trace_id, in that order; meta's keys in byte order; compact, no line feed.
  std::string MarshalJSON() const;
  // The JSON form as text; encoding cannot fail.
  std::string Marshal() const { return MarshalJSON(); }
  // Replaces this record with the one `data` holds. Members may come in any order and letter
  // case; unknown members are ignored; null leaves a field empty. On failure the record is left
  // unchanged.
  util::Error UnmarshalJSON(std::string_view data);

  // The first service of the chain, or "".
  std::string Origin() const;

  friend bool operator==(const Error&, const Error&) = default;
};

// A new trace identifier: a random version-4 UUID in canonical form, 36 characters of lower-case
// hexadecimal with dashes after the 8th, 12th, 16th and 20th digit.
std::string NewTraceID();

}  // namespace errors
