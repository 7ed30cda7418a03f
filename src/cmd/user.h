#pragma once

// The leaf commands of the `user` group and of its `user update` sub-group: regular users and
// administrators.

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

}  // namespace cmd
