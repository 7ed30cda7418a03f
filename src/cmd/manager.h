#pragma once

// The server-information commands directly under the root: what the manager reports about its
// configuration, version, tunnel encryption and users.

#include <memory>

#include "cli/command.h"

namespace cmd {

// In the order they are registered under the root.
std::unique_ptr<cli::Command> newListEncryptionCmd();
std::unique_ptr<cli::Command> newGetConfigCmd();
std::unique_ptr<cli::Command> newGetManagerVersionCmd();
std::unique_ptr<cli::Command> newGetStatisticsCmd();

}  // namespace cmd
