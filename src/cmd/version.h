#pragma once

#include <memory>

#include "cli/command.h"
#include "utils/error.h"

namespace cmd {

// `version`: prints the build's version text. It never connects.
std::unique_ptr<cli::Command> newGetVersionCmd();
// Prints "Current manager CLI version: <version>\n" on stdout.
util::Error runGetVersion();

}  // namespace cmd
