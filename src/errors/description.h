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

}  // namespace errors
