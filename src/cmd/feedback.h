#pragma once

// The `feedback` group with all its leaves: the tickets users send and the administrators'
// answers to them.

#include <memory>

#include "cli/command.h"

namespace cmd {

// Builds `feedback` and every command under it.
std::unique_ptr<cli::Command> newFeedbackCmd();

}  // namespace cmd
