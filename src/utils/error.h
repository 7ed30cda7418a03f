#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace util {

// The status a failed remote call came back with: the numeric gRPC code and its message.
struct RpcStatus {
  int code = 0;
  std::string message;
};

// Go's name of a gRPC status code ("Unavailable", "DeadlineExceeded", …; "Code(N)" when unknown).
std::string RpcCodeName(int code);

// The canonical upper-case name of a gRPC status code ("UNAVAILABLE", "NOT_FOUND", …;
// "CODE(N)" when unknown).
std::string RpcCanonicalName(int code);

// An error value. A default-constructed Error means "no error"; every other Error carries the
// text the user will see and, where a caller must test it, the cause: a system error number
// (ENOENT for "does not exist") or the status of a failed remote call. Wrapping prefixes the
// text and keeps the cause, so a cause stays recognisable through any number of wrappers.
class Error {
 public:
  Error() = default;

  // A plain error with this text and no cause.
  static Error New(std::string text);
  // An error caused by the system error number `err`; `text` is the whole message.
  static Error FromErrno(int err, std::string text);
  // The error of a failed remote call. Its text is the runtime's own form,
  // "rpc error: code = <Go code name> desc = <message>".
  static Error FromRpc(int code, std::string message);

  explicit operator bool() const { return failed_; }
  const std::string& text() const { return text_; }

  // `prefix` followed by this error's text; the cause is kept. Wrapping "no error" gives
  // "no error".
  Error Wrap(std::string_view prefix) const;

  // The system error number behind this error, 0 when there is none.
  int sysErrno() const { return errno_; }
  bool IsNotExist() const { return errno_ == ENOENT; }
  // The remote call's status, when this error is (or wraps) a failed call.
  const std::optional<RpcStatus>& rpc() const { return rpc_; }

  // This error, remembering where a described call failure came from: the call's status code
  // and the manager's structured error code ("" when the manager sent none). Unlike rpc(), these
  // do not make the error a failed call; they only feed machine-readable output.
  Error WithOrigin(int statusCode, std::string errorCode) const;
  // The status code of the failed call behind this error: the one WithOrigin kept, else rpc()'s.
  std::optional<int> statusCode() const;
  // The manager's structured error code kept by WithOrigin, or "".
  const std::string& errorCode() const { return errorCode_; }

 private:
  bool failed_ = false;
  std::string text_;
  int errno_ = 0;
  std::optional<RpcStatus> rpc_;
  std::optional<int> statusCode_;
  std::string errorCode_;
};

// A value or an error. Functions that can fail return Result<T> (or a bare Error when there is
// no value to give).
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : err_(std::move(err)) {}    // NOLINT: implicit by design

  bool ok() const { return !err_; }
  const Error& error() const { return err_; }

  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace util
