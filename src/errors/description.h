#pragma once

#include "utils/error.h"

namespace errors {

// The one-line description of a failed call that commands put into their messages. No error
// gives no error; an error without a call status is returned unchanged. A structured error is
// described by its code (after adoption), " {k=v,...}" for its details and ": " with its reason;
// any other status message by itself, trimmed. Reasons and messages that say the login token is
// invalid or expired are replaced by advice to log in again. The result carries no call status,
// only its origin (util::Error::WithOrigin): the status code and the structured error's code.
util::Error GetGRPCErrorDesc(const util::Error& err);

// `err` itself, for a command that shows a failed call as it came ("rpc error: code = … desc =
// …"), with the origin GetGRPCErrorDesc would keep: the status code and, when the status message
// is a structured error, its code (after adoption). No error, or one without a call status, is
// returned unchanged.
util::Error WithCallOrigin(const util::Error& err);

}  // namespace errors
