#pragma once

// The `file` group with all its leaves: files the manager stores (feedback attachments, log
// bundles, thumbnails).

#include <memory>

#include "cli/command.h"

namespace cmd {

// Builds `file` and every command under it.
std::unique_ptr<cli::Command> newFileCmd();

}  // namespace cmd
