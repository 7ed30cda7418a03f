#pragma once

// The audit filter model every `audit` command shares: how the list flags become cleaned
// filters, how a timespan word and millisecond bounds become a range code with RFC 3339 bounds
// in the process's local time, and how a saved filter ("template") is refined by the flags that
// were given on the command line.

#include <google/protobuf/map.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmd/shared/common.h"
#include "manager/web-manager/message.pb.h"
#include "utils/error.h"

namespace cmd {

// Range codes of an audit time range.
inline constexpr int32_t kAuditRangeSelfDefine = 1;
inline constexpr int32_t kAuditRangeThreeDay = 2;
inline constexpr int32_t kAuditRangeOneWeek = 3;
inline constexpr int32_t kAuditRangeOneMonth = 4;

// The default of every --timespan flag.
inline constexpr const char* kAuditDefaultTimespan = "threeDay";

// The values of a list flag as a filter: each trimmed of white space at both ends; values that
// are then empty or "all" in any letter case are dropped; the rest are kept in order, duplicates
// included. {" high ", "ALL", "", "x", "x"} gives {"high", "x", "x"}. Empty means no restriction.
std::vector<std::string> auditFilterValues(const std::vector<std::string>& values);

// Milliseconds since 1970-01-01T00:00:00Z as RFC 3339 in the process's local time zone, whole
// seconds (truncated toward earlier times), "Z" for a zero offset: 1700000000000 gives
// "2023-11-14T22:13:20Z" in UTC and "2023-11-15T06:13:20+08:00" at +08:00. 0 gives "".
std::string auditTimestamp(int64_t milliseconds);

// The range code of a timespan word, compared after Unicode lower-casing of the whole word
// without trimming: "selfdefine", "self-define", "custom" give 1; "oneweek", "sevenday",
// "seven_day", "seven-days", "7d" give 3; "onemonth", "month", "30d" give 4; anything else
// (threeDay, the empty word, a misspelling) gives 2.
int32_t auditRangeType(std::string_view timespan);

// The time range of a timespan word: its range code, and only for a self-defined range the
// bounds as auditTimestamp gives them; other codes carry no bounds, whatever the milliseconds.
pb::Audit::TimeRange auditTimeRange(std::string_view timespan, int64_t startMs, int64_t endMs);

// The summary request of the statistics commands: the range of auditTimeRange and `trendType`.
pb::Audit::SummaryReq auditSummaryReq(std::string_view timespan, int64_t startMs, int64_t endMs,
                                      int32_t trendType);

// The flags of a command that reads audit events through a filter.
struct auditFilterFlagValues {
  std::string templateID;
  std::string username;
  std::vector<std::string> userTypes;
  std::vector<std::string> eventTypes;
  std::vector<std::string> riskLevels;
  std::string timespan;
  int64_t startTime = 0;
  int64_t endTime = 0;
};

// Registers --user-type, --event-type and --risk-level ("filter subject type", "filter event
// type", "filter risk level"), comma lists defaulting to `listDefault`, on `c`.
void addAuditListFlags(cli::Command& c, std::vector<std::string>* userTypes,
                       std::vector<std::string>* eventTypes, std::vector<std::string>* riskLevels,
                       const std::vector<std::string>& listDefault);

// Registers --timespan/-t (default threeDay), --start-time/-s and --end-time/-e (milliseconds,
// default 0) on `c`.
void addAuditTimeFlags(cli::Command& c, std::string* timespan, int64_t* startTime,
                       int64_t* endTime);

// The filter the flags of `cmd` ask for. Without a template id: subject = --username, the three
// cleaned lists, and the time range of the three time flags. With one, the saved filters are
// listed under `ctx` and the first whose id equals it byte for byte is the starting point; each
// of --username, --user-type, --event-type, --risk-level replaces its part only when it was given
// on the command line, and the time range is rebuilt from all three time flags only when any of
// them was given. Failures: "failed to get audit filter of id <id>: <description>" and "no audit
// filter matching given id <id> found".
util::Result<pb::Audit::Filter> auditFilterFromFlags(CallContext& ctx, cli::Command& cmd,
                                                     const auditFilterFlagValues& flags);

// The fields of an event as "key=value" pairs, keys in ascending byte order, joined by ", ":
// {b: 2, a: 1} gives "a=1, b=2"; none gives "".
std::string auditFormatFields(const google::protobuf::Map<std::string, std::string>& fields);

// How a saved filter's time range reads in the listing of saved filters: "" when there is none,
// "<start> ~ <end>" for a self-defined range, "oneWeek", "oneMonth", and "threeDay" for every
// other code.
std::string auditTimeRangeDisplay(const pb::Audit::Filter& filter);

}  // namespace cmd
