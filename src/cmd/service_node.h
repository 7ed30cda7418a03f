#pragma once

// The leaf commands of the `service-node` group: the node inventory (create, delete, list,
// update, info, toggle) and a node's enrolment and per-network record (associate, dissociate,
// network-config).

#include <cstdint>
#include <memory>
#include <string>

#include "cli/command.h"

namespace cmd {

// Under `service-node`, in this order (the diagnostics listings leg and port come between info
// and toggle).
std::unique_ptr<cli::Command> newCreateServiceNodeCmd();
std::unique_ptr<cli::Command> newAssociateServiceNodeCmd();
std::unique_ptr<cli::Command> newDissociateServiceNodeCmd();
std::unique_ptr<cli::Command> newDeleteServiceNodeCmd();
std::unique_ptr<cli::Command> newListServiceNodeCmd();
std::unique_ptr<cli::Command> newUpdateServiceNodeCmd();
std::unique_ptr<cli::Command> newGetServiceNodeInfoCmd();
std::unique_ptr<cli::Command> newToggleServiceNodeCmd();
std::unique_ptr<cli::Command> newSetNetworkServiceNodeCmd();

}  // namespace cmd
