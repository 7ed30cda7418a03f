#pragma once

// The `device` group with all its leaves: the devices bound to an account.

#include <memory>

#include "cli/command.h"

namespace cmd {

// Builds `device` and every command under it.
std::unique_ptr<cli::Command> newDeviceCmd();

}  // namespace cmd
