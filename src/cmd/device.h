#pragma once

// The leaf commands of the `device` group: the devices bound to an account.

#include <memory>

#include "cli/command.h"

namespace cmd {

// Under `device`, in this order.
std::unique_ptr<cli::Command> newDeviceUnbindCmd();
std::unique_ptr<cli::Command> newDeviceRenameCmd();
std::unique_ptr<cli::Command> newDeviceListCmd();
std::unique_ptr<cli::Command> newDeviceIsolationCmd();

}  // namespace cmd
