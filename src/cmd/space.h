#pragma once

// The leaf commands of the `space` group: tenants and the members on their user lists.

#include <memory>

#include "cli/command.h"

namespace cmd {

// Under `space`, in this order.
std::unique_ptr<cli::Command> newListSpaceCmd();
std::unique_ptr<cli::Command> newCreateSpaceCmd();
std::unique_ptr<cli::Command> newRenameSpaceCmd();
std::unique_ptr<cli::Command> newDeleteSpaceCmd();
std::unique_ptr<cli::Command> newListSpaceUsersCmd();
std::unique_ptr<cli::Command> newUpdateSpaceUserRoleCmd();
std::unique_ptr<cli::Command> newRemoveSpaceUsersCmd();

}  // namespace cmd
