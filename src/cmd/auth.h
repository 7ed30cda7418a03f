#pragma once

#include "cmd/interceptor.h"
#include "utils/error.h"

namespace cmd {

// Follows a login flow from `first` until the manager reports the user authenticated, talking
// to the user on the terminal (factor menu, challenges, codes, TOTP enrolment). Every call of
// the flow is made with `ctx`. Gives the tokens; saving them is the caller's work.
util::Result<pb::Auth::Tokens> driveLoginFlow(const CallContext& ctx,
                                              const pb::Auth::FlowResult& first);

}  // namespace cmd
