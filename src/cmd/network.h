#pragma once

// The leaf commands of the `network` group: virtual networks (create, delete, update, info,
// list) and the service nodes that carry a network (list-service-node, add, remove).

#include <memory>

#include "cli/command.h"

namespace cmd {

// Under `network`, in this order (the diagnostics listings leg, client and member come between
// list-service-node and add).
std::unique_ptr<cli::Command> newCreateNetworkCmd();
std::unique_ptr<cli::Command> newDeleteNetworkCmd();
std::unique_ptr<cli::Command> newListServiceNodesUnderNetworkCmd();
std::unique_ptr<cli::Command> newAddServiceNodeToNetworkCmd();
std::unique_ptr<cli::Command> newRemoveServiceNodeFromNetworkCmd();
std::unique_ptr<cli::Command> newUpdateNetworkCmd();
std::unique_ptr<cli::Command> newInfoNetworkCmd();
std::unique_ptr<cli::Command> newListNetworkCmd();

}  // namespace cmd
