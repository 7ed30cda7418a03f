#pragma once

// The trace of a run (the hidden global flag --trace): what the client did, what each call
// answered and how long it took, written to standard error as it happens. Every line starts with
// "trace: " and the milliseconds since the program started:
//
//   trace: 3 ms connect 127.0.0.1:7926: attempt 1 of 3
//   trace: 9 ms call ManagerGetConfiguration: OK, 5.9 ms, request 0 bytes, reply 12 bytes
//   trace: 9 ms connected over TLS
//   trace: 110 ms call UserList: UNAUTHENTICATED shared.auth.access_token_expired, 1.2 ms,
//          request 4 bytes, reply 0 bytes; authorization: 1 value, 36 bytes
//
// (one line each). The pieces of the client report here as they act: the connection, the one
// attempt of every unary call (call.h), the stream reader, the interceptor's repairs and the
// token file's lock; a command never writes a trace line, and a new call is traced by the path
// it takes. A line never holds a token, a password, a code or any field of a request or a reply:
// metadata appears by name, number of values and size alone, a call by its method, its status
// name and the manager's error code. The messages of failed connections (the library's and
// OpenSSL's words) are shown; those of calls are not.
//
// Without the flag every report returns at once and nothing is written.

#include <grpcpp/support/byte_buffer.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace client::trace {

using Clock = std::chrono::steady_clock;
using Metadata = std::vector<std::pair<std::string, std::string>>;

// Whether the trace is on; off until enable(true).
bool enabled();
void enable(bool on);

// Writes "trace: <ms> ms <text>" and a line feed to standard error, in one write, when the trace
// is on. The reports below build their text only when it is.
void line(std::string_view text);

// The connection.
void connecting(const std::string& address, int attempt, int attempts);
void roots(std::string_view origin, std::string_view file, std::string_view directory);
void channelFailed(bool tls, const util::Error& err);
void transportProbe(const std::string& address, std::string_view verdict, Clock::time_point start);
void fallback(std::string_view why);
void connected(bool tls);
void pause(std::chrono::milliseconds pause);

// One attempt of a unary call at `path`, started at `start`, with its outcome (an empty error for
// OK) and the sizes of the encoded request and reply.
void unaryAttempt(std::string_view path, const Metadata& metadata, const util::Error& outcome,
                  Clock::time_point start, const grpc::ByteBuffer& request,
                  const grpc::ByteBuffer& reply);

// A server stream at its end: its outcome, frames and bytes received.
void streamEnd(std::string_view path, const Metadata& metadata, const util::Error& outcome,
               Clock::time_point start, size_t frames, size_t bytes);

// A repair of the interceptor: `what` ("refresh", "resume the MFA check", ...) for the call just
// traced, refused with the manager's error code `code`.
void repair(std::string_view what, std::string_view code);
// The outcome of a repair's own work (a refresh, an MFA check): an empty error for success.
void repaired(std::string_view what, const util::Error& outcome);

// The token file's lock, taken (or given up) after waiting since `start`; reported only when
// there was a wait.
void lockWait(Clock::time_point start, bool taken);

}  // namespace client::trace
