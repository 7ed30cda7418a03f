#pragma once

// The `service-node` group with all its leaves: the node inventory (create, delete, list,
// update, info, toggle) and a node's enrolment and per-network record (associate, dissociate,
// network-config).

#include <cstdint>
#include <memory>
#include <string>

#include "cli/command.h"

namespace cmd {

// Builds `service-node` and every command under it.
std::unique_ptr<cli::Command> newServiceNodeCmd();

}  // namespace cmd
