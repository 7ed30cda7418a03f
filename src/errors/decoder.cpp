/*
 * Turns error text into a structured Error with a code, reason, service chain and trace ID. Text
 * goes through parse first: a recognised JSON record is kept and completed by adopt, while other
 * text becomes the reason of a new internal error. The overloads taking a util::Error return
 * nullopt just when that error is unset.
 */
#include "errors/decoder.h"

#include "utils/json.h"
#include "utils/text.h"

namespace errors {

using util::DecodeJSONObject;
using util::DecodeJSONString;
using util::DecodeJSONStringList;
using util::JSON;
using util::ParseJSON;

std::optional<Error> parse(std::string_view message) {
  const std::string trimmed = util::TrimSpace(message);
  if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
  util::Result<JSON> doc = ParseJSON(trimmed);
  if (!doc.ok()) return std::nullopt;

  // A JSON object becomes a structured error only through one of these members.
  bool hasCode = false, hasChain = false, hasTraceID = false;
  // These values are discarded: this pass only checks the members, and UnmarshalJSON below fills
  // the record.
  std::string code, traceID;
  std::vector<std::string> chain;
  util::Error err = DecodeJSONObject(*doc, {
                                               {"code",
                                                [&](const JSON& v) {
                                                  // Null counts as absent, so {"code":null} alone is
                                                  // not a structured error.
                                                  hasCode = !v.is_null();
                                                  return DecodeJSONString(v, "code", code);
                                                }},
                                               {"chain",
                                                [&](const JSON& v) {
                                                  hasChain = !v.is_null();
                                                  return DecodeJSONStringList(v, "chain", chain);
                                                }},
                                               {"trace_id",
                                                [&](const JSON& v) {
                                                  hasTraceID = !v.is_null();
                                                  return DecodeJSONString(v, "trace_id", traceID);
                                                }},
                                           });
  if (err || !(hasCode || hasChain || hasTraceID)) return std::nullopt;

  Error record;
  if (record.UnmarshalJSON(trimmed)) return std::nullopt;
  return record;
}

std::optional<Error> Decoder::DecodeGRPCError(const util::Error& err) const {
  if (!err) return std::nullopt;
  // Uses the bare RPC message because parse needs '{' as the first non-blank character; a prefix
  // would turn a JSON record into plain reason text.
  if (err.rpc()) return FromErrorString(err.rpc()->message);
  return FromError(err);
}

std::optional<Error> Decoder::FromError(const util::Error& err) const {
  if (!err) return std::nullopt;
  return FromErrorString(err.text());
}

Error Decoder::FromError(Error record) const {
  adopt(record);
  return record;
}

Error Decoder::FromErrorString(std::string_view text) const {
  if (std::optional<Error> record = parse(text)) return FromError(std::move(*record));
  Error e;
  e.Code = kInternalCode;
  // Keeps the text as received, untrimmed.
  e.Reason = text;
  e.Chain = {service_};
  e.TraceID = NewTraceID();
  return e;
}

void Decoder::adopt(Error& record) const {
  if (record.Code.empty()) record.Code = kInternalCode;
  // The empty test must come first, since back() on an empty vector is undefined. Only the last
  // entry is compared: for service "b", {"a"} becomes {"a","b"}, {"a","b"} stays, and {"b","a"}
  // gains a second "b".
  if (record.Chain.empty() || record.Chain.back() != service_) record.Chain.push_back(service_);
  if (record.TraceID.empty()) record.TraceID = NewTraceID();
}

const Decoder& errHandler() {
  // Built once, on the first call, and shared by later callers.
  static const Decoder decoder("zorv");
  return decoder;
}

}  // namespace errors
