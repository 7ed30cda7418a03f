#pragma once

// The leaf commands of the `feedback` group: the tickets users send and the administrators'
// answers to them.

#include <memory>

#include "cli/command.h"

namespace cmd {

// Under `feedback`, in this order.
std::unique_ptr<cli::Command> newFeedbackListCmd();
std::unique_ptr<cli::Command> newFeedbackInfoCmd();
std::unique_ptr<cli::Command> newFeedbackReplyCmd();
std::unique_ptr<cli::Command> newFeedbackCloseCmd();

}  // namespace cmd
