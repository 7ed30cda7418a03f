#pragma once

// The `user` group (regular users and administrators, with the `user update` sub-group) and the
// `user-group` group (a space's user groups), each with all its leaves.

#include <memory>

#include "cli/command.h"

namespace cmd {

// Builds `user` and every command under it.
std::unique_ptr<cli::Command> newUserCmd();
// Builds `user-group` and every command under it.
std::unique_ptr<cli::Command> newUserGroupCmd();

}  // namespace cmd
