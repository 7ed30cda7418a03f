/*
 * Renders an error record as readable text and as JSON, reads it back from JSON, and makes the
 * identifiers that tie records to a trace. Both renderings build their string by hand in a fixed
 * field order, and the readable one shares its details part with callers that need only that.
 * Decoding goes through one handler per key and touches the record only once everything has
 * succeeded.
 */
#include "errors/error.h"

#include <openssl/rand.h>

#include <random>

#include "utils/json.h"

namespace errors {

using util::AppendJSONString;
using util::DecodeJSONObject;
using util::DecodeJSONString;
using util::DecodeJSONStringList;
using util::DecodeJSONStringMap;
using util::JSON;
using util::ParseJSON;

std::string Error::text() const {
  std::string s = Code + metaText();
  if (!Chain.empty()) {
    s += " [";
    // Empty for the first entry and ">" afterwards, so the chain a, b becomes " [a>b]".
    const char* sep = "";
    for (const std::string& service : Chain) {
      s += sep + service;
      sep = ">";
    }
    s += "]";
  }
  if (!TraceID.empty()) s += " trace=" + TraceID;
  if (!Reason.empty()) s += ": " + Reason;
  return s;
}

std::string Error::metaText() const {
  if (Meta.empty()) return "";
  std::string s = " {";
  const char* sep = "";
  for (const auto& [key, value] : Meta) {
    s += sep + key + "=" + value;
    sep = ",";
  }
  return s + "}";
}

std::string Error::MarshalJSON() const {
  std::string out = "{\"code\":";
  AppendJSONString(out, Code);
  if (!Meta.empty()) {
    out += ",\"meta\":{";
    // NUL means that no entry has been written yet, so the first one gets no comma.
    char sep = '\0';
    for (const auto& [key, value] : Meta) {
      if (sep) out += sep;
      sep = ',';
      AppendJSONString(out, key);
      out += ':';
      AppendJSONString(out, value);
    }
    out += '}';
  }
  if (!Reason.empty()) {
    out += ",\"reason\":";
    AppendJSONString(out, Reason);
  }
  out += ",\"chain\":";
  if (Chain.empty()) {
    out += "null";
  } else {
    // The opening bracket serves as the first separator, which works only because the empty chain
    // was handled above.
    char sep = '[';
    for (const std::string& service : Chain) {
      out += sep;
      sep = ',';
      AppendJSONString(out, service);
    }
    out += ']';
  }
  out += ",\"trace_id\":";
  AppendJSONString(out, TraceID);
  out += '}';
  return out;
}

util::Error Error::UnmarshalJSON(std::string_view data) {
  util::Result<JSON> doc = ParseJSON(data);
  if (!doc.ok()) return doc.error();
  // Handlers fill this temporary, so a failure in a late member cannot leave the record half
  // replaced.
  Error e;
  util::Error err = DecodeJSONObject(
      *doc,
      {
          {"code", [&](const JSON& v) { return DecodeJSONString(v, "code", e.Code); }},
          {"meta", [&](const JSON& v) { return DecodeJSONStringMap(v, "meta", e.Meta); }},
          {"reason", [&](const JSON& v) { return DecodeJSONString(v, "reason", e.Reason); }},
          {"chain", [&](const JSON& v) { return DecodeJSONStringList(v, "chain", e.Chain); }},
          {"trace_id", [&](const JSON& v) { return DecodeJSONString(v, "trace_id", e.TraceID); }},
      });
  if (err) return err;
  *this = std::move(e);
  return {};
}

std::string Error::Origin() const { return Chain.empty() ? "" : Chain.front(); }

std::string NewTraceID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The system's generator is only a fallback: the identifier must exist, not be secret.
    std::random_device rd;
    for (unsigned char& byte : b) byte = static_cast<unsigned char>(rd());
  }
  // Keeps the low four bits and forces the high ones: 0xff becomes 0x4f.
  b[6] = (b[6] & 0x0F) | 0x40;  // version 4
  // Only the top two bits are fixed, so 0xff becomes 0xbf and the digit here is 8, 9, a or b.
  b[8] = (b[8] & 0x3F) | 0x80;  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[b[i] >> 4];
    id += kHex[b[i] & 0x0F];
  }
  return id;
}

}  // namespace errors
