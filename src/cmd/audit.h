#pragma once

// The `audit` group with all its leaves: statistics over the audit log, the event listing and
// export, and the saved filters ("templates"). The filter model they share is in
// shared/audit_filter.h.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "utils/error.h"

namespace cmd {

// Builds `audit` and every command under it.
std::unique_ptr<cli::Command> newAuditCmd();

// Pieces of the family that the unit tests check on their own.

// The name of the export file for the name the manager suggests: "audit_events.txt" when it
// suggests none; otherwise its last path element (trailing slashes ignored), with every ":"
// replaced by "-" and every "/" and "\" by "_". "reports/2024-01-01T10:00.csv" gives
// "2024-01-01T10-00.csv".
std::string auditExportFileName(std::string_view suggested);

// Where the export file named `name` goes in the directory `dir` (absolute and clean): the two
// joined and cleaned, so "." names `dir` itself and ".." its parent.
std::string auditExportPath(std::string_view dir, std::string_view name);

}  // namespace cmd
