#pragma once

// The leaf commands of the `file` group: files the manager stores (feedback attachments, log
// bundles, thumbnails).

#include <memory>

#include "cli/command.h"

namespace cmd {

// Under `file`, in this order.
std::unique_ptr<cli::Command> newFileUploadCmd();
std::unique_ptr<cli::Command> newFileInfoCmd();
std::unique_ptr<cli::Command> newFileDownloadCmd();

}  // namespace cmd
