#pragma once

// The `space` group with all its leaves: tenants and the members on their user lists.

#include <memory>

#include "cli/command.h"

namespace cmd {

// Builds `space` and every command under it.
std::unique_ptr<cli::Command> newSpaceCmd();

}  // namespace cmd
