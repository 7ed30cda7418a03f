#pragma once

// The `auth` group with all its leaves: the logins, logout and the token refresh, and the
// signed-in account's own credentials and second factors.

#include <memory>

#include "cli/command.h"

namespace cmd {

// Builds `auth` and every command under it.
std::unique_ptr<cli::Command> newAuthCmd();

}  // namespace cmd
