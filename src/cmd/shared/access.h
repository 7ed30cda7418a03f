#pragma once

// The access ceiling of user groups and subscriptions: the six flags that build an Access, and
// the texts that listings and `info` show of one.

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "manager/web-manager/message.pb.h"

namespace cmd {

// The ceiling flags of a command that writes an Access. Every field is always sent, whatever
// `unlimited` says; the server judges the combination.
struct accessFlags {
  bool unlimited = true;
  bool repeat = false;
  int64_t timeNum = 0;
  std::string timeUnit;
  int64_t trafficNum = 0;
  std::string trafficUnit;

  // Registers --unlimited/-u, --repeat/-r, --time-num, --time-unit, --traffic-num and
  // --traffic-unit on the command's own flags.
  void bind(cli::Command& c);
  // The Access these flags give: the numbers' low 32 bits, the unit words coded exactly and
  // case-sensitively ("Month" is 3, "month" is 0).
  ::manager::v25::web_manager::Access toAccess() const;
};

// "Day" 1, "Week" 2, "Month" 3, "Year" 4; any other word, the empty one included, 0.
int32_t timeUnitCode(std::string_view word);
// "B" 1, "KB" 2, "MB" 3, "GB" 4, "TB" 5; any other word 0.
int32_t trafficUnitCode(std::string_view word);

// The name of a time unit code ("Month" for 3); empty for an unknown code. Subscription trial
// lengths use the same codes and names.
std::string_view timeUnitName(int32_t unit);

// The name of a traffic unit code ("GB" for 4); empty for an unknown code.
std::string_view trafficUnitName(int32_t unit);

// The kind of a ceiling: "N/A" when there is none (null), "Unlimited", "Periodic" when it
// repeats, else "Total".
std::string_view accessLimitText(const ::manager::v25::web_manager::Access* access);

// The traffic limit as a listing shows it: "N/A" without a ceiling or when unlimited; else the
// traffic ("10 GB", or "Unlimited" for an amount of 0 or less) and, when there is a time part,
// " / " and that part ("1 Month", "2 Weeks", or "Never Expire" for a period of 0 or less). A
// period with an unknown unit has no time part.
std::string accessTrafficListText(const ::manager::v25::web_manager::Access* access);

// The traffic limit as `info` shows it: "N/A" without a ceiling or when unlimited; else the
// amount and the unit's name ("10 GB"; "0 GB"; "100 " for an unknown unit), without a period.
std::string accessTrafficInfoText(const ::manager::v25::web_manager::Access* access);

}  // namespace cmd
