/*
 * Converts access ceiling flags into an Access message, and an Access back into the texts that
 * commands print. The two name functions hold the code tables, and the word-to-code functions
 * search those same tables, so parsing and display can't drift apart. A command calls bind before
 * its arguments are parsed and toAccess afterwards. The text functions take a pointer so that a
 * missing ceiling stays distinct from one whose fields are all zero.
 */
#include "cmd/shared/access.h"

namespace cmd {

namespace pb = ::manager::v25::web_manager;

std::string_view timeUnitName(int32_t unit) {
  switch (unit) {
    case 1:
      return "Day";
    case 2:
      return "Week";
    case 3:
      return "Month";
    case 4:
      return "Year";
    default:
      return {};
  }
}

// The flags receive the addresses of this struct's fields, so the struct must stay in place until
// parsing is done.
void accessFlags::bind(cli::Command& c) {
  c.Flags().BoolVarP(&unlimited, "unlimited", "u", true,
                     "Unlimited traffic limit, default is true, to disable use --unlimited=false");
  c.Flags().BoolVarP(&repeat, "repeat", "r", false,
                     "Repeat traffic limit, only valid when --unlimited=false");
  c.Flags().Int64Var(&timeNum, "time-num", 0,
                     "Number of time periods, only valid when --unlimited=false");
  c.Flags().StringVar(&timeUnit, "time-unit", "",
                      "Time period unit (Day|Week|Month|Year), only valid when --unlimited=false");
  c.Flags().Int64Var(&trafficNum, "traffic-num", 0,
                     "Traffic limit number, only valid when --unlimited=false");
  c.Flags().StringVar(&trafficUnit, "traffic-unit", "",
                      "Traffic limit unit (B|KB|MB|GB|TB), only valid when --unlimited=false");
}

pb::Access accessFlags::toAccess() const {
  pb::Access access;
  access.set_unlimited(unlimited);
  access.set_repeat(repeat);
  // Narrowing gives no error: 4294967297 is sent as 1.
  access.set_time_num(static_cast<int32_t>(timeNum));
  access.set_time_unit(timeUnitCode(timeUnit));
  access.set_traffic_num(static_cast<int32_t>(trafficNum));
  access.set_traffic_unit(trafficUnitCode(trafficUnit));
  return access;
}

int32_t timeUnitCode(std::string_view word) {
  // The bound must equal the last named code. One step further, timeUnitName(5) is empty and an
  // empty word would match it, giving 5 instead of 0.
  for (int32_t code = 1; code <= 4; ++code) {
    if (word == timeUnitName(code)) return code;
  }
  return 0;
}

int32_t trafficUnitCode(std::string_view word) {
  // Ends at the last named code for the same reason as in timeUnitCode; a new unit needs both a
  // case and a higher bound.
  for (int32_t code = 1; code <= 5; ++code) {
    if (word == trafficUnitName(code)) return code;
  }
  return 0;
}

std::string_view trafficUnitName(int32_t unit) {
  switch (unit) {
    case 1:
      return "B";
    case 2:
      return "KB";
    case 3:
      return "MB";
    case 4:
      return "GB";
    case 5:
      return "TB";
    default:
      return {};
  }
}

std::string_view accessLimitText(const pb::Access* access) {
  if (access == nullptr) return "N/A";
  if (access->unlimited()) return "Unlimited";
  return access->repeat() ? "Periodic" : "Total";
}

std::string accessTrafficListText(const pb::Access* access) {
  if (access == nullptr || access->unlimited()) return "N/A";
  std::string text = "Unlimited";
  if (access->traffic_num() > 0) {
    text = std::to_string(access->traffic_num()) + " " +
           std::string(trafficUnitName(access->traffic_unit()));
  }
  const int32_t periods = access->time_num();
  std::string_view unit = timeUnitName(access->time_unit());
  // Tested before the unit, so a period of 0 reads "Never Expire" even when the unit code is
  // unknown. An amount of 10 with unit 4 and 2 periods of unit 2 gives "10 GB / 2 Weeks".
  if (periods <= 0) return text + " / Never Expire";
  if (unit.empty()) return text;
  return text + " / " + std::to_string(periods) + " " + std::string(unit) +
         (periods > 1 ? "s" : "");
}

std::string accessTrafficInfoText(const pb::Access* access) {
  if (access == nullptr || access->unlimited()) return "N/A";
  return std::to_string(access->traffic_num()) + " " +
         std::string(trafficUnitName(access->traffic_unit()));
}

}  // namespace cmd
