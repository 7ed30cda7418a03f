#pragma once

// The leaf commands of the `audit` group: statistics over the audit log, the event listing and
// export, and the saved filters ("templates"). The filter model they share is in audit_filter.h.


#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "utils/error.h"

namespace cmd {

// Under `audit`, in this order.
std::unique_ptr<cli::Command> newGetAuditEventNumCmd();
std::unique_ptr<cli::Command> newGetAuditEventTrendCmd();
std::unique_ptr<cli::Command> newGetAuditEventDistributionCmd();
std::unique_ptr<cli::Command> newGetAuditRiskLevelDistributionCmd();
std::unique_ptr<cli::Command> newGetAuditUserDistributionCmd();
std::unique_ptr<cli::Command> newGetAuditTopUserCmd();
std::unique_ptr<cli::Command> newGetAuditTimeTrendCmd();
std::unique_ptr<cli::Command> newGetAuditLogCmd();
std::unique_ptr<cli::Command> newExportAuditLogCmd();
std::unique_ptr<cli::Command> newGetAuditTemplatesCmd();
std::unique_ptr<cli::Command> newAuditCreateTemplateCmd();
std::unique_ptr<cli::Command> newAuditUpdateTemplateCmd();
std::unique_ptr<cli::Command> newAuditDeleteTemplateCmd();

// The name of the export file for the name the manager suggests: "audit_events.txt" when it
// suggests none; otherwise its last path element (trailing slashes ignored), with every ":"
// replaced by "-" and every "/" and "\" by "_". "reports/2024-01-01T10:00.csv" gives
// "2024-01-01T10-00.csv".
std::string auditExportFileName(std::string_view suggested);

// Where the export file named `name` goes in the directory `dir` (absolute and clean): the two
// joined and cleaned, so "." names `dir` itself and ".." its parent.
std::string auditExportPath(std::string_view dir, std::string_view name);


}  // namespace cmd
