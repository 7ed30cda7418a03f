#pragma once

// The commands that start and end an authenticated use of the program.

#include <memory>

#include "cli/command.h"

namespace cmd {

// Leaf commands of the auth group.
std::unique_ptr<cli::Command> newLoginCmd();
std::unique_ptr<cli::Command> newAuthLoginWithEmailCodeCmd();
std::unique_ptr<cli::Command> newAuthLoginWithPhoneCodeCmd();
std::unique_ptr<cli::Command> newLogoutCmd();
std::unique_ptr<cli::Command> newAuthRefreshTokenCmd();

}  // namespace cmd
