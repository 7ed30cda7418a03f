#pragma once

// The `network` group with all its leaves: virtual networks (create, delete, update, info,
// list) and the service nodes that carry a network (list-service-node, add, remove).

#include <memory>

#include "cli/command.h"

namespace cmd {

// Builds `network` and every command under it.
std::unique_ptr<cli::Command> newNetworkCmd();

}  // namespace cmd
