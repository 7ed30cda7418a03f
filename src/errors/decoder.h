#pragma once

// Turning a failed call into a structured error. Only the status message is looked at; the
// numeric status code never matters.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "errors/error.h"
#include "utils/error.h"

namespace errors {

// The structured error a status message carries, if it carries one: after trimming white space
// the message must begin with "{", be JSON with a non-null "code", "chain" or "trace_id" of the
// right type, and decode as an Error. Anything else is plain text and gives nothing.
std::optional<Error> parse(std::string_view message);

// Decodes errors on behalf of one service, whose name it appends to every chain it hands out.
// Decoding never fails and records nothing anywhere.
class Decoder {
 public:
  explicit Decoder(std::string service) : service_(std::move(service)) {}

  const std::string& service() const { return service_; }

  // Nothing for no error. For a failed call: FromErrorString of its status message. For any
  // other error: FromError.
  std::optional<Error> DecodeGRPCError(const util::Error& err) const;
  // Nothing for no error; otherwise FromErrorString of the error's text.
  std::optional<Error> FromError(const util::Error& err) const;
  // A structured error made this program's own: `record` adopted.
  Error FromError(Error record) const;
  // The structured error `text` carries, adopted; otherwise a new internal error whose reason is
  // `text` unchanged, with this service as its chain and a new trace identifier.
  Error FromErrorString(std::string_view text) const;
  // Fills what a received record may lack: an empty Code becomes "shared.system.internal", this
  // service is appended to the chain unless it is already the last entry, and an empty TraceID
  // gets a new identifier.
  void adopt(Error& record) const;

 private:
  std::string service_;
};

// The program's decoder; its service name is "zorv".
const Decoder& errHandler();

}  // namespace errors
