/*
 * Builds error values and spells gRPC status codes in two styles. The factories start from New(),
 * which marks the error as failed, and then add their cause. Wrap() and WithOrigin() change a
 * copy, so an error already handed out keeps its text and cause, and both pass "no error" through
 * untouched.
 */
#include "utils/error.h"

namespace util {

std::string RpcCodeName(int code) {
  // Indexed by the numeric code, so the order is fixed: 14 must stay "Unavailable".
  static const char* const kNames[] = {
      "OK",       "Canceled",        "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",   "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",      "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated",
  };
  if (code >= 0 && code < static_cast<int>(std::size(kNames))) return kNames[code];
  return "Code(" + std::to_string(code) + ")";
}

std::string RpcCanonicalName(int code) {
  static const char* const kNames[] = {
      "OK",
      "CANCELLED",
      "UNKNOWN",
      "INVALID_ARGUMENT",
      "DEADLINE_EXCEEDED",
      "NOT_FOUND",
      "ALREADY_EXISTS",
      "PERMISSION_DENIED",
      "RESOURCE_EXHAUSTED",
      "FAILED_PRECONDITION",
      "ABORTED",
      "OUT_OF_RANGE",
      "UNIMPLEMENTED",
      "INTERNAL",
      "UNAVAILABLE",
      "DATA_LOSS",
      "UNAUTHENTICATED",
  };
  if (code >= 0 && code < static_cast<int>(std::size(kNames))) return kNames[code];
  return "CODE(" + std::to_string(code) + ")";
}

Error Error::New(std::string text) {
  Error e;
  e.failed_ = true;
  e.text_ = std::move(text);
  return e;
}

Error Error::FromErrno(int err, std::string text) {
  Error e = New(std::move(text));
  e.errno_ = err;
  return e;
}

Error Error::FromRpc(int code, std::string message) {
  // The text is put together before `message` is moved into the status below; the other order
  // would lose it.
  Error e = New("rpc error: code = " + RpcCodeName(code) + " desc = " + message);
  e.rpc_ = RpcStatus{code, std::move(message)};
  return e;
}

Error Error::WithOrigin(int statusCode, std::string errorCode) const {
  if (!failed_) return *this;
  Error e = *this;
  e.statusCode_ = statusCode;
  e.errorCode_ = std::move(errorCode);
  return e;
}

std::optional<int> Error::statusCode() const {
  // An origin recorded by WithOrigin takes precedence over the call's own status.
  if (statusCode_) return statusCode_;
  if (rpc_) return rpc_->code;
  return std::nullopt;
}

Error Error::Wrap(std::string_view prefix) const {
  if (!failed_) return *this;
  Error e = *this;
  // The latest prefix ends up in front: "c" wrapped with "b: " and then "a: " reads "a: b: c".
  e.text_.insert(0, prefix);
  return e;
}

}  // namespace util
