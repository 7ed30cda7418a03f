#pragma once

// The diagnostics listings: read-only views of the live overlay state the manager keeps and no
// configuration record holds (node-to-node legs, client sessions, a network's exit table, a
// node's port pools). They sit in the `network` and `service-node` groups.

#include <memory>

#include "cli/command.h"

namespace cmd {

// Adds the node diagnostics (leg, port) to the `service-node` group, in this order;
// newServiceNodeCmd calls it after `info` and before `toggle`.
void addServiceNodeDiagnosticsCmds(cli::Command& serviceNode);

// Adds the network diagnostics (leg, client, member) to the `network` group, in this order;
// newNetworkCmd calls it after `list-service-node` and before `add`.
void addNetworkDiagnosticsCmds(cli::Command& network);

}  // namespace cmd
