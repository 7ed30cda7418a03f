#pragma once

// The diagnostics listings: read-only views of the live overlay state the manager keeps and no
// configuration record holds (node-to-node legs, client sessions, a network's exit table, a
// node's port pools). They sit in the `network` and `service-node` groups.

#include <memory>

#include "cli/command.h"

namespace cmd {

// Under `service-node`, after `info` and before `toggle`, in this order.
std::unique_ptr<cli::Command> newServiceNodeLegCmd();
std::unique_ptr<cli::Command> newServiceNodePortCmd();

// Under `network`, after `list-service-node` and before `add`, in this order.
std::unique_ptr<cli::Command> newNetworkLegCmd();
std::unique_ptr<cli::Command> newNetworkClientCmd();
std::unique_ptr<cli::Command> newNetworkMemberCmd();

}  // namespace cmd
