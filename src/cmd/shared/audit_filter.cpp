/*
 * Builds audit filters and time ranges for requests and formats audit data as text. A command
 * registers the flags with the two add functions, and after parsing auditFilterFromFlags either
 * builds a filter from the flag values alone or fetches a saved one and lays the given flags over
 * it. Both ways go through auditFilterValues for lists and auditTimeRange for times, so a flag
 * means the same in each. The summary request takes its range from auditTimeRange too.
 */
#include "cmd/shared/audit_filter.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "utils/text.h"

namespace cmd {
namespace {

// Replaces the field's content. The Clear matters when the filter already holds a saved filter's
// list, which would otherwise be extended.
void setList(google::protobuf::RepeatedPtrField<std::string>* field,
             const std::vector<std::string>& values) {
  field->Clear();
  for (const std::string& v : values) field->Add()->assign(v);
}

}  // namespace

// Trims each value and drops blanks and the word "all" in any letter case, so {"ALL", " login "}
// gives {"login"} and {"all"} gives an empty list. Order and duplicates are kept.
std::vector<std::string> auditFilterValues(const std::vector<std::string>& values) {
  std::vector<std::string> kept;
  for (const std::string& value : values) {
    std::string v = util::TrimSpace(value);
    if (v.empty() || util::EqualFold(v, "all")) continue;
    kept.push_back(std::move(v));
  }
  return kept;
}

// Zero stands for an unset time and gives an empty string, so the instant 1970-01-01T00:00:00Z
// itself can't be expressed.
std::string auditTimestamp(int64_t milliseconds) {
  if (milliseconds == 0) return "";
  // Whole seconds toward earlier times, also before 1970: -1 ms is 23:59:59 of the day before.
  int64_t seconds = milliseconds / 1000;
  // Division truncates toward zero, so a negative remainder means one second too late: -1500 gives
  // -1 with remainder -500 and becomes -2, while -1000 has no remainder and stays -1.
  if (milliseconds % 1000 < 0) --seconds;
  return util::FormatRFC3339(static_cast<std::time_t>(seconds));
}

// The input is lowercased first, so the words in these lists must be lower case to match. Any word
// not listed, a misspelled or empty one included, means three days and raises no error.
int32_t auditRangeType(std::string_view timespan) {
  const std::string word = util::ToLower(timespan);
  for (std::string_view w : {"selfdefine", "self-define", "custom"}) {
    if (word == w) return kAuditRangeSelfDefine;
  }
  for (std::string_view w : {"oneweek", "sevenday", "seven_day", "seven-days", "7d"}) {
    if (word == w) return kAuditRangeOneWeek;
  }
  for (std::string_view w : {"onemonth", "month", "30d"}) {
    if (word == w) return kAuditRangeOneMonth;
  }
  return kAuditRangeThreeDay;
}

pb::Audit::TimeRange auditTimeRange(std::string_view timespan, int64_t startMs, int64_t endMs) {
  pb::Audit::TimeRange range;
  range.set_range_type(auditRangeType(timespan));
  // Start and end are filled in only for a self-defined range; for the others the given times are
  // dropped. A self-defined range with a time of 0 gets an empty string on that side.
  if (range.range_type() == kAuditRangeSelfDefine) {
    range.set_start(auditTimestamp(startMs));
    range.set_end(auditTimestamp(endMs));
  }
  return range;
}

pb::Audit::SummaryReq auditSummaryReq(std::string_view timespan, int64_t startMs, int64_t endMs,
                                      int32_t trendType) {
  // Goes through auditTimeRange and then copies the fields, because the summary request holds the
  // range flat instead of as a nested message.
  const pb::Audit::TimeRange range = auditTimeRange(timespan, startMs, endMs);
  pb::Audit::SummaryReq req;
  req.set_range_type(range.range_type());
  req.set_trend_type(trendType);
  req.set_start(range.start());
  req.set_end(range.end());
  return req;
}

void addAuditListFlags(cli::Command& c, std::vector<std::string>* userTypes,
                       std::vector<std::string>* eventTypes, std::vector<std::string>* riskLevels,
                       const std::vector<std::string>& listDefault) {
  // auditFilterFromFlags asks for these flags by name, so a rename here must be made there as
  // well.
  c.Flags().StringSliceVar(userTypes, "user-type", listDefault, "filter subject type");
  c.Flags().StringSliceVar(eventTypes, "event-type", listDefault, "filter event type");
  c.Flags().StringSliceVar(riskLevels, "risk-level", listDefault, "filter risk level");
}

void addAuditTimeFlags(cli::Command& c, std::string* timespan, int64_t* startTime,
                       int64_t* endTime) {
  c.Flags().StringVarP(timespan, "timespan", "t", kAuditDefaultTimespan,
                       "Timespan type: threeDay, oneWeek, oneMonth or selfDefine");
  c.Flags().Int64VarP(startTime, "start-time", "s", 0,
                      "Start time in 13-digit unix timestamp milliseconds, only valid when "
                      "timespan=selfDefine");
  c.Flags().Int64VarP(endTime, "end-time", "e", 0,
                      "End time in 13-digit unix timestamp milliseconds, only valid when "
                      "timespan=selfDefine");
}

util::Result<pb::Audit::Filter> auditFilterFromFlags(CallContext& ctx, cli::Command& cmd,
                                                     const auditFilterFlagValues& f) {
  // Without a template id the flag values are used as they stand, defaults included, and no call
  // is made.
  if (f.templateID.empty()) {
    pb::Audit::Filter filter;
    filter.set_subject_id(f.username);
    setList(filter.mutable_subject_types(), auditFilterValues(f.userTypes));
    setList(filter.mutable_event_types(), auditFilterValues(f.eventTypes));
    setList(filter.mutable_risk_levels(), auditFilterValues(f.riskLevels));
    *filter.mutable_time_range() = auditTimeRange(f.timespan, f.startTime, f.endTime);
    return filter;
  }

  // A lookup, not the command's result: kept out of the json document.
  pb::Audit::Filter::List saved;
  if (auto err = client::call(ctx, ZORV_RPC(AuditListFilters), pb::Empty(), &saved)) {
    return callFailed("failed to get audit filter of id " + f.templateID + ": ", err);
  }
  const auto& filters = saved.filters();
  // Ids are compared exactly, and the first match wins. The iterator points into saved, which must
  // therefore outlive its use below.
  auto stored = std::find_if(filters.begin(), filters.end(),
                             [&](const pb::Audit::Filter& s) { return s.id() == f.templateID; });
  if (stored == filters.end()) {
    return util::Error::New("no audit filter matching given id " + f.templateID + " found");
  }

  pb::Audit::Filter filter;
  filter.set_id(stored->id());
  filter.set_filter_name(stored->filter_name());
  filter.set_subject_id(stored->subject_id());
  *filter.mutable_subject_types() = stored->subject_types();
  *filter.mutable_event_types() = stored->event_types();
  *filter.mutable_risk_levels() = stored->risk_levels();
  // Copied only when present, since mutable_time_range would mark the range as set and
  // has_time_range would then report one the saved filter lacks.
  if (stored->has_time_range()) *filter.mutable_time_range() = stored->time_range();

  // Only flags actually given override the saved filter; testing their values instead would let
  // defaults overwrite it. Giving --user-type=all still counts, and it empties the saved subject
  // types.
  cli::FlagSet& given = cmd.Flags();
  if (given.Changed("username")) filter.set_subject_id(f.username);
  if (given.Changed("user-type")) {
    setList(filter.mutable_subject_types(), auditFilterValues(f.userTypes));
  }
  if (given.Changed("event-type")) {
    setList(filter.mutable_event_types(), auditFilterValues(f.eventTypes));
  }
  if (given.Changed("risk-level")) {
    setList(filter.mutable_risk_levels(), auditFilterValues(f.riskLevels));
  }
  // Any one of the three flags replaces the saved range as a whole. With --timespan=selfDefine and
  // --start-time but no --end-time, the end becomes empty and the saved end is not kept.
  if (given.Changed("timespan") || given.Changed("start-time") || given.Changed("end-time")) {
    *filter.mutable_time_range() = auditTimeRange(f.timespan, f.startTime, f.endTime);
  }
  return filter;
}

std::string auditFormatFields(const google::protobuf::Map<std::string, std::string>& fields) {
  // A protobuf map has no fixed iteration order, so the entries are sorted to keep the output
  // stable: b=2 and a=1 give "a=1, b=2". The views point into fields and copy no text.
  std::vector<std::pair<std::string_view, std::string_view>> sorted(fields.begin(), fields.end());
  std::sort(sorted.begin(), sorted.end());
  std::string text;
  for (const auto& [key, value] : sorted) {
    // Empty text reliably marks the first entry, because even an empty key and value add "=".
    if (!text.empty()) text += ", ";
    text.append(key).append("=").append(value);
  }
  return text;
}

// Gives words that auditRangeType maps back to the same code, except for a self-defined range,
// which shows its two bounds. Unknown codes read "threeDay", matching the fallback there.
std::string auditTimeRangeDisplay(const pb::Audit::Filter& filter) {
  if (!filter.has_time_range()) return "";
  const pb::Audit::TimeRange& range = filter.time_range();
  switch (range.range_type()) {
    case kAuditRangeSelfDefine:
      return range.start() + " ~ " + range.end();
    case kAuditRangeOneWeek:
      return "oneWeek";
    case kAuditRangeOneMonth:
      return "oneMonth";
    default:
      return "threeDay";
  }
}

}  // namespace cmd
