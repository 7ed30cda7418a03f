#pragma once

// The leaf commands of the `user` group and of its `user update` sub-group (regular users and
// administrators), and of the `user-group` group (a space's user groups).

#include <memory>

#include "cli/command.h"

namespace cmd {

// Under `user`, in this order.
std::unique_ptr<cli::Command> newCreateUserCmd();
std::unique_ptr<cli::Command> newCreateBatchCmd();
std::unique_ptr<cli::Command> newListAdminCmd();
std::unique_ptr<cli::Command> newDeleteUserCmd();
std::unique_ptr<cli::Command> newListUserCmd();
// (the `user update` group comes here)
std::unique_ptr<cli::Command> newGetUserInfoCmd();
std::unique_ptr<cli::Command> newUserRenameCmd();
std::unique_ptr<cli::Command> newResetPasswordCmd();

// Under `user update`, in this order.
std::unique_ptr<cli::Command> newUserUpdateMfaCmd();
std::unique_ptr<cli::Command> newUserUpdateDeviceLimitCmd();

// Under `user-group`, in this order.
std::unique_ptr<cli::Command> newCreateUserGroupCmd();
std::unique_ptr<cli::Command> newDeleteUserGroupCmd();
std::unique_ptr<cli::Command> newListUserGroupCmd();
std::unique_ptr<cli::Command> newListUserGroupMembersCmd();
std::unique_ptr<cli::Command> newUpdateUserGroupCmd();
std::unique_ptr<cli::Command> newAddUsersToUserGroupCmd();
std::unique_ptr<cli::Command> newRemoveUsersFromUserGroupCmd();
std::unique_ptr<cli::Command> newAddNetworkToUserGroupCmd();
std::unique_ptr<cli::Command> newRemoveNetworkFromUserGroupCmd();
std::unique_ptr<cli::Command> newGetUserGroupCmd();
std::unique_ptr<cli::Command> newListUserGroupNetworksCmd();

}  // namespace cmd
