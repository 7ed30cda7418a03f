/*
 * Builds the `audit` command group and runs its leaves: statistics, the event log, its export to a
 * file, and saved filters. For a leaf with flags, the constructor function allocates a flag
 * record, binds the flags to its fields and stores a run function that shares ownership of the
 * record, so parsing must come before the run. The run function turns the fields into a request,
 * calls the manager, and prints its result only after the call has succeeded. The statistics
 * leaves draw on two shared requests, one for a summary and one for a trend.
 */
#include "cmd/audit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <utility>

#include "client/in_place.h"
#include "cmd/shared/audit_filter.h"
#include "cmd/shared/common.h"
#include "utils/file.h"
#include "utils/quote.h"
#include "utils/text.h"

namespace cmd {
namespace {

// The bucketing every statistics request asks for.
constexpr int32_t kAuditTrendType = 24;

// The run function of a leaf whose work needs the command itself (to ask which flags were
// given), bound to its flag record as runWith binds the others.
template <class Flags>
cli::RunFunc runWithCommand(std::shared_ptr<Flags> flags,
                            util::Error (*run)(Flags&, cli::Command&)) {
  // The lambda holds a share of the flag record, which keeps the fields alive that the flag set
  // writes to through plain pointers. The two silence settings are assigned when the run starts,
  // so this function does not apply them to errors raised before that point.
  return [flags = std::move(flags), run](cli::Command& c, const std::vector<std::string>&) {
    c.SilenceErrors = true;
    c.SilenceUsage = true;
    return output::runLeaf([&] { return run(*flags, c); });
  };
}

// A 32-bit sum that wraps around as the manager's own 32-bit counters do.
int32_t sum32(std::initializer_list<int32_t> counts) {
  // Adding as uint32_t keeps overflow defined, where signed addition would be undefined behaviour.
  // For example, 2147483647 + 1 becomes 2147483648 here and is returned as -2147483648. An empty
  // list gives 0.
  uint32_t total = 0;
  for (int32_t n : counts) total += static_cast<uint32_t>(n);
  return static_cast<int32_t>(total);
}

// "%.2f" of `value`.
std::string twoDecimals(double value) {
  // %f writes out every integer digit: 309 for the largest double, and with a sign, the point, two
  // decimals and the terminating null that makes 314 bytes.
  char buf[400];  // room for the largest double
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

// The time flags of a statistics command.
struct auditTimeFlags {
  std::string timespan;
  int64_t startTime = 0;
  int64_t endTime = 0;

  // Hands out the addresses of the fields, so the record must not move and must live as long as
  // the command can parse or run. newAuditStatisticsCmd ensures this by keeping it in a shared_ptr
  // that the run function also holds.
  void bind(cli::Command& c) { addAuditTimeFlags(c, &timespan, &startTime, &endTime); }
};

// The summary of the range the flags name. Fails with "failed to get audit summary: <description>".
util::Result<pb::Audit::Summary> getAuditSummary(const auditTimeFlags& f) {
  const pb::Audit::SummaryReq req =
      auditSummaryReq(f.timespan, f.startTime, f.endTime, kAuditTrendType);
  pb::Audit::Summary summary;
  // The prefix goes in with the call, so callers return this error as it is and add no text of
  // their own. They must test ok() before reading the summary through the result.
  if (auto err =
          authCall(ZORV_RPC(AuditGetSummary), req, &summary, "failed to get audit summary: ")) {
    return err;
  }
  return summary;
}

// "\n<title>:\n\n", then "No data." alone on a line for an empty map, else a NAME/COUNT table
// with the names in ascending byte order.
void printAuditMap(std::string_view title, const google::protobuf::Map<std::string, int32_t>& m) {
  std::cout << "\n" << title << ":\n\n";
  if (m.empty()) {
    std::cout << "No data.\n";
    return;
  }
  // A protobuf map iterates in no defined order, so the entries are copied and sorted to make the
  // output repeatable. The views point at the keys inside `m`, which therefore has to stay
  // unchanged until the rows are built. Keys are unique, so the counts never decide the order;
  // byte order puts "Zed" before "adam".
  std::vector<std::pair<std::string_view, int32_t>> sorted(m.begin(), m.end());
  std::sort(sorted.begin(), sorted.end());
  alignedTable table("NAME\tCOUNT", "----\t-----");
  for (const auto& [name, count] : sorted) table.row({name, std::to_string(count)});
  table.print();
}

// "\n<title>:\n\n", then the START/END/EVENT/ALARM table of the buckets in the order received.
void printAuditTrends(std::string_view title,
                      const google::protobuf::RepeatedPtrField<pb::Audit::Trend>& trends) {
  std::cout << "\n" << title << ":\n\n";
  alignedTable table("START\tEND\tEVENT\tALARM", "-----\t---\t-----\t-----");
  // An empty list simply adds no rows; there is no "No data." branch here as there is in
  // printAuditMap.
  for (const pb::Audit::Trend& t : trends) {
    table.row({t.start(), t.end(), std::to_string(t.event()), std::to_string(t.alarm())});
  }
  table.print();
}

// The trend of the range the flags name, printed under "Audit Event Trends".
util::Error runAuditTrend(const auditTimeFlags& f) {
  // Both event-trend and time-trend end here, so equal flags give the same request and the same
  // heading; a change to this function shows in both commands. The heading is printed after the
  // call, so a failed call puts nothing on standard output from here.
  const pb::Audit::SummaryReq req =
      auditSummaryReq(f.timespan, f.startTime, f.endTime, kAuditTrendType);
  pb::Audit::SummaryTrend resp;
  if (auto err = authCall(ZORV_RPC(AuditGetSummaryTrend), req, &resp,
                          "failed to get audit event trend: ")) {
    return err;
  }
  printAuditTrends("Audit Event Trends", resp.trends());
  return {};
}

// A statistics leaf: its three time flags and its run function.
template <class Flags>
std::unique_ptr<cli::Command> newAuditStatisticsCmd(std::string use, std::string shortText,
                                                    std::string longText,
                                                    util::Error (*run)(Flags&)) {
  // `Flags` is deduced from the run function's parameter, so callers never name it; the type needs
  // a `bind` method, which the records here inherit from auditTimeFlags. Each call makes a fresh
  // record, so values parsed for one leaf do not appear in another.
  auto flags = std::make_shared<Flags>();
  auto c = newLeafCmd(std::move(use), std::move(shortText), std::move(longText));
  flags->bind(*c);
  c->SetRunE(runWith(flags, run));
  return c;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// audit event-num

namespace {

// Adds no fields to auditTimeFlags. The type of its own gives this leaf's run function a distinct
// signature, from which newAuditStatisticsCmd deduces the record to allocate.
struct getAuditEventNumFlags : auditTimeFlags {};
// Declared ahead so that the constructor function below can name it. The unnamed namespace
// reopened further down is the same one within this source file, so the later definition matches
// this declaration.
util::Error runGetAuditEventNum(getAuditEventNumFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newGetAuditEventNumCmd() {
  return newAuditStatisticsCmd("event-num", "Get audit event num",
                               "Get audit event and alarm counts based on a time range.",
                               runGetAuditEventNum);
}

namespace {

util::Error runGetAuditEventNum(getAuditEventNumFlags& f) {
  auto summary = getAuditSummary(f);
  if (!summary.ok()) return summary.error();
  // Alarms are the low, mid and high counts, and events add the normal ones, so alarms are part of
  // the event number. With normal 10, low 3, mid 2 and high 1 the line shows 16 events and 6 alarm
  // events.
  const int32_t alarms = sum32({summary->low_num(), summary->mid_num(), summary->high_num()});
  const int32_t events = sum32({summary->normal_num(), alarms});
  std::cout << "event num = " << events << ", alarm event num = " << alarms << " \n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// audit event-trend

namespace {

struct getAuditEventTrendFlags : auditTimeFlags {};
util::Error runGetAuditEventTrend(getAuditEventTrendFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newGetAuditEventTrendCmd() {
  return newAuditStatisticsCmd("event-trend", "Get audit event trend",
                               "Get audit event trend based on a time range.",
                               runGetAuditEventTrend);
}

namespace {

util::Error runGetAuditEventTrend(getAuditEventTrendFlags& f) { return runAuditTrend(f); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// audit event-distribution

namespace {

struct getAuditEventDistributionFlags : auditTimeFlags {};
util::Error runGetAuditEventDistribution(getAuditEventDistributionFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newGetAuditEventDistributionCmd() {
  return newAuditStatisticsCmd("event-distribution", "Get audit event distribution",
                               "Get audit event distribution based on a time range.",
                               runGetAuditEventDistribution);
}

namespace {

util::Error runGetAuditEventDistribution(getAuditEventDistributionFlags& f) {
  // One summary feeds both tables, so they describe the same reply. Each map handles its own
  // emptiness: having no alarms prints "No data." under the second title and leaves the first
  // table as it is.
  auto summary = getAuditSummary(f);
  if (!summary.ok()) return summary.error();
  printAuditMap("All Event Type Counts", summary->event_types());
  printAuditMap("Alarm Event Type Counts", summary->alarm_types());
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// audit risk-level-distribution

namespace {

struct getAuditRiskLevelDistributionFlags : auditTimeFlags {};
util::Error runGetAuditRiskLevelDistribution(getAuditRiskLevelDistributionFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newGetAuditRiskLevelDistributionCmd() {
  return newAuditStatisticsCmd("risk-level-distribution", "Get audit risk level distribution",
                               "Get audit risk level distribution based on a time range.",
                               runGetAuditRiskLevelDistribution);
}

namespace {

util::Error runGetAuditRiskLevelDistribution(getAuditRiskLevelDistributionFlags& f) {
  auto summary = getAuditSummary(f);
  if (!summary.ok()) return summary.error();
  const int32_t total =
      sum32({summary->normal_num(), summary->low_num(), summary->mid_num(), summary->high_num()});
  std::cout << "\nRisk Level Distribution:\n";
  // Dividing by a zero total would give NaN or infinity instead of a percentage, so this case
  // prints a fixed line in the same layout.
  if (total == 0) {
    std::cout << "HIGH: 0 (0.00%)    MID: 0 (0.00%)    LOW: 0 (0.00%)    NORMAL: 0 (0.00%)\n";
    return {};
  }
  auto group = [total](std::string_view label, int32_t count) {
    // The casts come before the division because integer division would drop the fraction. For
    // high 1, mid 2, low 3 and normal 10 the total is 16, and the shares are 6.25, 12.50, 18.75
    // and 62.50. Each share is rounded on its own, so the printed ones need not add up to 100.00:
    // three counts of 1 show 33.33 each.
    const double share = static_cast<double>(count) / static_cast<double>(total) * 100;
    return std::string(label) + ": " + std::to_string(count) + " (" + twoDecimals(share) + "%)";
  };
  std::cout << group("HIGH", summary->high_num()) << "    " << group("MID", summary->mid_num())
            << "    " << group("LOW", summary->low_num()) << "    "
            << group("NORMAL", summary->normal_num()) << "\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// audit user-distribution

namespace {

struct getAuditUserDistributionFlags : auditTimeFlags {};
util::Error runGetAuditUserDistribution(getAuditUserDistributionFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newGetAuditUserDistributionCmd() {
  return newAuditStatisticsCmd("user-distribution", "Get audit user distribution",
                               "Get audit subject distribution based on a time range.",
                               runGetAuditUserDistribution);
}

namespace {

util::Error runGetAuditUserDistribution(getAuditUserDistributionFlags& f) {
  auto summary = getAuditSummary(f);
  if (!summary.ok()) return summary.error();
  // The counts per subject arrive ready in the summary and nothing is added up here; printAuditMap
  // orders them by name, not by size.
  printAuditMap("All Event Subject Counts", summary->event_subjects());
  printAuditMap("Alarm Event Subject Counts", summary->alarm_subjects());
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// audit top-user

namespace {

struct getAuditTopUserFlags : auditTimeFlags {};
util::Error runGetAuditTopUser(getAuditTopUserFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newGetAuditTopUserCmd() {
  return newAuditStatisticsCmd("top-user", "Get audit top user",
                               "Get audit top users by alarm count based on a time range.",
                               runGetAuditTopUser);
}

namespace {

// Every account with alarms, most alarms first; accounts with equal counts keep the order
// received.
util::Error runGetAuditTopUser(getAuditTopUserFlags& f) {
  auto summary = getAuditSummary(f);
  if (!summary.ok()) return summary.error();
  // Sorting pointers avoids moving whole messages about. They point into `summary`, which has to
  // stay alive and unmodified until the table is filled.
  std::vector<const pb::Audit::AlarmUser*> users;
  for (const pb::Audit::AlarmUser& u : summary->alarm_users()) users.push_back(&u);
  // The strict comparison is required: with >= two equal counts would each come before the other,
  // which breaks the ordering rule of stable_sort. Counts 5, 9, 5 come out as 9, the first 5, then
  // the second 5.
  std::stable_sort(users.begin(), users.end(),
                   [](const auto* a, const auto* b) { return a->num() > b->num(); });
  std::cout << "\nTop Users by Alerts:\n\n";
  alignedTable table("ACCOUNT ID\tDISPLAY NAME\tALARM NUM", "----------\t------------\t---------");
  // No cutoff is applied; the table has as many rows as the reply has alarm users.
  for (const pb::Audit::AlarmUser* u : users) {
    table.row({u->account_id(), u->display_name(), std::to_string(u->num())});
  }
  table.print();
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// audit time-trend

namespace {

struct getAuditTimeTrendFlags : auditTimeFlags {};
util::Error runGetAuditTimeTrend(getAuditTimeTrendFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newGetAuditTimeTrendCmd() {
  return newAuditStatisticsCmd("time-trend", "Get audit time trend",
                               "Get audit time trend based on a time range.", runGetAuditTimeTrend);
}

namespace {

util::Error runGetAuditTimeTrend(getAuditTimeTrendFlags& f) { return runAuditTrend(f); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// audit log

namespace {

// The filter flags of `audit log` and `audit export-log`, after the paging flags of the former.
void addAuditFilterFlags(cli::Command& c, auditFilterFlagValues& f, bool* fuzzy,
                         std::string* device, std::string* virtualIP) {
  c.Flags().StringVarP(&f.templateID, "template-id", "i", "", "filter using existing filter ID");
  c.Flags().StringVar(&f.username, "username", "", "filter subject/account ID");
  // export-log passes null, so this flag is not registered there at all, while `device` and
  // `virtualIP` must be valid pointers for both commands.
  if (fuzzy != nullptr) c.Flags().BoolVar(fuzzy, "fuzzy", false, "ignored by current audit API");
  c.Flags().StringVar(device, "device", "", "ignored by current audit API");
  c.Flags().StringVar(virtualIP, "virtual-ip", "", "ignored by current audit API");
  addAuditListFlags(c, &f.userTypes, &f.eventTypes, &f.riskLevels, {"all"});
  addAuditTimeFlags(c, &f.timespan, &f.startTime, &f.endTime);
}

// The filter's lists and time range as a request's fields; a filter without a time range sends
// range code 0 and no bounds.
template <class Req>
void setAuditRequestFilter(const pb::Audit::Filter& filter, Req* req) {
  // Works for both the list and the export request because their filter fields carry the same
  // names. The list assignments replace what `req` held. When the filter has no time range,
  // protobuf's getter returns the default instance, so the three reads below need no presence
  // check. Paging is left to the caller, since only the list request has it.
  req->set_subject_id(filter.subject_id());
  *req->mutable_subject_type() = filter.subject_types();
  *req->mutable_event_type() = filter.event_types();
  *req->mutable_risk_level() = filter.risk_levels();
  req->set_range_type(filter.time_range().range_type());
  req->set_start(filter.time_range().start());
  req->set_end(filter.time_range().end());
}

struct getAuditLogFlags : listPageFlags {
  auditFilterFlagValues filter;
  // This and the next two fields only give their flags a place to store values; runGetAuditLog
  // passes on `filter` alone, so they do not affect the request.
  bool fuzzy = false;
  std::string device;
  std::string virtualIP;
};
util::Error runGetAuditLog(getAuditLogFlags& f, cli::Command& c);

}  // namespace

std::unique_ptr<cli::Command> newGetAuditLogCmd() {
  auto flags = std::make_shared<getAuditLogFlags>();
  auto c = newLeafCmd("log", "Get audit events",
                      "Get audit events based on time range, filters and pagination.");
  c->Flags().Int64Var(&flags->page, "page", 1, "page number");
  c->Flags().Int64Var(&flags->pageSize, "page-size", 20, "events per page");
  addAuditFilterFlags(*c, flags->filter, &flags->fuzzy, &flags->device, &flags->virtualIP);
  // Needs runWithCommand rather than runWith because auditFilterFromFlags takes the command along
  // with the flag values.
  c->SetRunE(runWithCommand(flags, runGetAuditLog));
  return c;
}

namespace {

// Writes to a stream chosen by the caller, which lets runGetAuditLog hold the text back. The line
// of 50 dashes comes before each event, so the first one is set off from the heading too, and
// FIELDS is left out when there are none.
void printAuditEvent(std::ostream& out, const pb::Audit::Event& e) {
  out << std::string(50, '-') << "\n";
  out << "ACCOUNT: " << e.subject_id() << " | DISPLAY NAME: " << e.display_name() << "\n";
  out << "DEVICE: " << e.device_id() << "\n";
  out << "SUBJECT TYPE: " << e.subject_type() << " | EVENT TYPE: " << e.event_type()
      << " | RISK LEVEL: " << e.risk_level() << "\n";
  out << "OPERATION: " << e.operation() << " | RESULT: " << e.result() << "\n";
  out << "MESSAGE: " << e.message() << "\n";
  if (!e.fields().empty()) out << "FIELDS: " << auditFormatFields(e.fields()) << "\n";
}

util::Error runGetAuditLog(getAuditLogFlags& f, cli::Command& c) {
  // Must run before the paging values are read: they go into the request here and into the page
  // count at the end, and both have to use the same numbers.
  f.normalize();
  CallContext ctx = newAuthContext();
  // The filter is settled with the same call context as the listing that follows, and a failure
  // here ends the command before any events are requested.
  auto filter = auditFilterFromFlags(ctx, c, f.filter);
  if (!filter.ok()) return filter.error();

  pb::Audit::ListReq req;
  req.set_page(f.page);
  req.set_page_size(f.pageSize);
  setAuditRequestFilter(*filter, &req);
  // Each event is rendered as it decodes; the text is printed once the whole reply has.
  std::ostringstream events;
  int64_t shown = 0;
  pb::Audit::Event::List resp;
  // The callback receives the events, while `resp` supplies the total and the page number
  // afterwards. If the reply breaks off halfway, some events may already be in the buffer;
  // returning here drops them, so no partial list is shown.
  if (auto err = listRows<pb::Audit::Event>(ctx, ZORV_RPC(AuditListEvents), req,
                                            pb::Audit::Event::List::kDataFieldNumber, &resp,
                                            [&](const pb::Audit::Event& e) {
                                              printAuditEvent(events, e);
                                              ++shown;
                                            })) {
    return callFailed("failed to get audit events: ", err);
  }

  std::cout << "\nTotal Events: " << resp.total() << " (Showing: " << shown << ")\n\n";
  // The events shown decide this, not the total. A reply that reports 45 events but carries none,
  // as for a page past the end, prints "Total Events: 45 (Showing: 0)" and then this line.
  if (shown == 0) std::cout << "No audit events available under current filter.\n";
  std::cout << events.view();
  // The page number is the one in the reply, not the one requested, whereas the number of pages is
  // worked out from the reply's total and the local page size.
  printPageCount(resp.page(), f.pageCount(resp.total()), f.pageSize);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// audit export-log

std::string auditExportFileName(std::string_view suggested) {
  // Reduces a suggested name to its last path component and then replaces characters in it, so the
  // result holds no slash, backslash or colon and is never empty. Trailing slashes go first, so
  // "logs/audit/" gives "audit" and not an empty name. A name like ".." passes through unchanged,
  // which is why runExportAuditLog still checks the result with safeServerFileName.
  std::string_view name = suggested.empty() ? std::string_view("audit_events.txt") : suggested;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  // A lone slash, which is also what "///" is trimmed to, skips this step: cutting after the slash
  // would leave nothing. It becomes "_" in the loop below.
  if (name != "/") {
    const size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  }
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    // Only a forward slash separated components above, so a backslash is still in the name here:
    // "logs/audit 10:30.txt" becomes "audit 10-30.txt", and "a\b" becomes "a_b".
    if (ch == ':') {
      out += '-';
    } else if (ch == '/' || ch == '\\') {
      out += '_';
    } else {
      out += ch;
    }
  }
  return out;
}

std::string auditExportPath(std::string_view dir, std::string_view name) {
  // The separator is added whatever `dir` ends with, so "/" as the directory makes a doubled slash
  // that is left to CleanPath.
  return util::CleanPath(std::string(dir) + "/" + std::string(name));
}

namespace {

// Has no paging fields, as an export is not paged, and no `fuzzy`, for which addAuditFilterFlags
// is given null.
struct exportAuditLogFlags {
  auditFilterFlagValues filter;
  std::string device;
  std::string virtualIP;
};
util::Error runExportAuditLog(exportAuditLogFlags& f, cli::Command& c);

}  // namespace

std::unique_ptr<cli::Command> newExportAuditLogCmd() {
  auto flags = std::make_shared<exportAuditLogFlags>();
  auto c = newLeafCmd("export-log", "Export audit events",
                      "Export audit events to a file based on time range and filters.");
  addAuditFilterFlags(*c, flags->filter, nullptr, &flags->device, &flags->virtualIP);
  c->SetRunE(runWithCommand(flags, runExportAuditLog));
  return c;
}

namespace {

util::Error runExportAuditLog(exportAuditLogFlags& f, cli::Command& c) {
  CallContext ctx = newAuthContext();
  auto filter = auditFilterFromFlags(ctx, c, f.filter);
  if (!filter.ok()) return filter.error();

  pb::Audit::ExportReq req;
  setAuditRequestFilter(*filter, &req);
  // The content is written from the reply as it arrived: decoding it into the message would
  // copy the whole export file once more.
  pb::Audit::Event::ExportRes reply;
  // Holds the export's bytes apart from `reply`, which supplies the file name. It has to live
  // until the file is written and its size has been read for the result.
  client::ReceivedBytes content;
  if (auto err = client::callReceivingInPlace(ctx, ZORV_RPC(AuditExportEvents), req,
                                              pb::Audit::Event::ExportRes::kContentFieldNumber,
                                              &reply, &content)) {
    return callFailed("failed to export audit events: ", err);
  }

  // The local side starts only after the export has arrived, so a failed call leaves no file
  // behind.
  auto dir = inWorkingDir("");
  if (!dir.ok()) return dir.error().Wrap("failed to get working directory: ");
  std::string wd = *dir;
  // "/srv/logs/" becomes "/srv/logs". The size test keeps the root directory "/", which would
  // otherwise turn into an empty string.
  if (wd.size() > 1) wd.pop_back();  // the separator inWorkingDir ends with
  const std::string name = auditExportFileName(reply.file_name());
  // The check is made on the converted name, since that is the one to be created, and not on the
  // manager's raw suggestion. It has to stay ahead of the write, because the name comes from the
  // other side of the connection.
  if (!safeServerFileName(name)) {
    return util::Error::New("failed to write audit events to file: the manager's file name " +
                            util::Quote(name) + " is not safe to create here");
  }
  const std::string target = auditExportPath(wd, name);
  if (auto err = util::WriteNewFile(target, content.pieces())) {
    return err.Wrap("failed to write audit events to file: ");
  }
  std::cout << "Successfully exported audit events to file: " << target << "\n";
  // The size comes from `content` because the payload was kept out of `reply`; the path is the
  // same one printed above.
  output::setResult({{"path", target}, {"size", content.size()}});
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// audit templates

namespace {

util::Error runGetAuditTemplates();

}  // namespace

std::unique_ptr<cli::Command> newGetAuditTemplatesCmd() {
  auto c = newLeafCmd("templates", "Get audit filters",
                      "Get all audit filters for the current account.");
  // This leaf has no flags, so no record is allocated and runWith gets the run function alone.
  c->SetRunE(runWith(runGetAuditTemplates));
  return c;
}

namespace {

util::Error runGetAuditTemplates() {
  pb::Audit::Filter::List resp;
  if (auto err = authCall(ZORV_RPC(AuditListFilters), pb::Empty(), &resp,
                          "failed to get audit filters: ")) {
    return err;
  }
  std::cout << "\nAudit filters:\n\n";
  alignedTable table(
      "ID\tNAME\tSUBJECT ID\tSUBJECT TYPES\tEVENT TYPES\tRISK LEVELS\tTIME RANGE",
      "----------\t----\t----------\t-------------\t-----------\t-----------\t----------");
  // Filters are listed in the order received. The seven cells must stay in step with the
  // tab-separated headings above; a new column needs a change in all three places.
  for (const pb::Audit::Filter& saved : resp.filters()) {
    table.row({saved.id(), saved.filter_name(), saved.subject_id(),
               join(saved.subject_types(), ","), join(saved.event_types(), ","),
               join(saved.risk_levels(), ","), auditTimeRangeDisplay(saved)});
  }
  table.print();
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// audit create-template

namespace {

struct auditCreateTemplateFlags {
  std::string templateName;
  std::string username;
  std::vector<std::string> eventTypes;
  std::vector<std::string> userTypes;
  std::vector<std::string> riskLevels;
  std::string timespan;
  int64_t startTime = 0;
  int64_t endTime = 0;
};
util::Error runAuditCreateTemplate(auditCreateTemplateFlags& f);

// Registers the flags create-template and update-template share, after their own first flags.
template <class Flags>
void addAuditTemplateFlags(cli::Command& c, Flags& f, const std::vector<std::string>& listDefault) {
  // The create and update records have no common base; the template relies on both using the same
  // field names, so renaming a field in one of them stops the build here.
  c.Flags().StringVar(&f.username, "username", "", "filter subject/account ID");
  // `listDefault` is where the two commands differ. Create passes "all", which goes through
  // auditFilterValues when a list flag is omitted. Update passes an empty list, because there an
  // omitted flag means keeping the stored values.
  addAuditListFlags(c, &f.userTypes, &f.eventTypes, &f.riskLevels, listDefault);
  addAuditTimeFlags(c, &f.timespan, &f.startTime, &f.endTime);
}

}  // namespace

std::unique_ptr<cli::Command> newAuditCreateTemplateCmd() {
  auto flags = std::make_shared<auditCreateTemplateFlags>();
  auto c = newLeafCmd(
      "create-template", "Create audit filter",
      "Create a new audit filter by specifying a name. The name must be unique under the current "
      "account.");
  c->Flags().StringVarP(&flags->templateName, "name", "n", "", "(Required) filter name");
  addAuditTemplateFlags(*c, *flags, {"all"});
  c->MarkFlagRequired("name");
  c->SetRunE(runWith(flags, runAuditCreateTemplate));
  return c;
}

namespace {

util::Error runAuditCreateTemplate(auditCreateTemplateFlags& f) {
  // The request is built from the flags alone, defaults included. The time range is set even when
  // no time flag was given, unlike in runAuditUpdateTemplate, where an omitted flag leaves the
  // stored value in place.
  pb::Audit::CreateFilterReq req;
  req.set_filter_name(f.templateName);
  req.set_subject_id(f.username);
  // The loop keeps the returned list alive while it runs, so its strings can be moved into the
  // request instead of being copied.
  for (std::string& v : auditFilterValues(f.userTypes)) req.add_subject_types(std::move(v));
  for (std::string& v : auditFilterValues(f.eventTypes)) req.add_event_types(std::move(v));
  for (std::string& v : auditFilterValues(f.riskLevels)) req.add_risk_levels(std::move(v));
  *req.mutable_time_range() = auditTimeRange(f.timespan, f.startTime, f.endTime);
  return callAndConfirm(ZORV_RPC(AuditCreateFilter), req, "filter creation failed: ",
                        "Successfully created new audit filter named '" + f.templateName + "'\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// audit update-template

namespace {

// The values alone cannot tell an omitted flag from one given as empty or zero, so
// runAuditUpdateTemplate asks the command which flags were given before it uses any of the
// optional ones.
struct auditUpdateTemplateFlags {
  std::string templateID;
  std::string templateName;
  std::string username;
  std::vector<std::string> eventTypes;
  std::vector<std::string> userTypes;
  std::vector<std::string> riskLevels;
  std::string timespan;
  int64_t startTime = 0;
  int64_t endTime = 0;
};
util::Error runAuditUpdateTemplate(auditUpdateTemplateFlags& f, cli::Command& c);

}  // namespace

std::unique_ptr<cli::Command> newAuditUpdateTemplateCmd() {
  auto flags = std::make_shared<auditUpdateTemplateFlags>();
  auto c = newLeafCmd("update-template", "Update audit filter",
                      "Update an existing audit filter based on its ID.");
  c->Flags().StringVar(&flags->templateID, "id", "", "(Required) filter id to update");
  c->Flags().StringVarP(&flags->templateName, "name", "n", "", "new filter name");
  addAuditTemplateFlags(*c, *flags, {});
  c->MarkFlagRequired("id");
  c->SetRunE(runWithCommand(flags, runAuditUpdateTemplate));
  return c;
}

namespace {

// A read-modify-write of the whole saved filter: what is not given on the command line is sent
// back as stored. Nothing guards against a change made in between; the last writer wins.
util::Error runAuditUpdateTemplate(auditUpdateTemplateFlags& f, cli::Command& c) {
  CallContext ctx = newAuthContext();
  pb::Audit::Filter::List saved;
  if (auto err = call(ctx, ZORV_RPC(AuditListFilters), pb::Empty(), &saved)) {
    return callFailed("failed to fetch audit filters: ", err);
  }
  const auto& filters = saved.filters();
  // The stored filter is picked out of the full list by its exact id. `stored` points into
  // `saved`, so the list has to outlive the copying below.
  auto stored = std::find_if(filters.begin(), filters.end(),
                             [&](const pb::Audit::Filter& s) { return s.id() == f.templateID; });
  // An unknown id ends here, before any update is sent; past this point `stored` may be
  // dereferenced.
  if (stored == filters.end()) {
    return util::Error::New("audit filter with ID '" + f.templateID + "' not found");
  }

  pb::Audit::UpdateFilterReq req;
  // The request starts as a copy of the stored filter and the given flags are laid over it
  // afterwards. The order matters: copying later would overwrite the new values with the old ones.
  req.set_id(f.templateID);
  req.set_filter_name(stored->filter_name());
  req.set_subject_id(stored->subject_id());
  *req.mutable_subject_types() = stored->subject_types();
  *req.mutable_event_types() = stored->event_types();
  *req.mutable_risk_levels() = stored->risk_levels();
  // The test keeps an absent range absent. Calling mutable_time_range() marks the field as set, so
  // an unconditional copy would send an empty range where the filter had none.
  if (stored->has_time_range()) *req.mutable_time_range() = stored->time_range();

  auto setList = [](google::protobuf::RepeatedPtrField<std::string>* list,
                    const std::vector<std::string>& values) {
    // The list still holds the stored values at this point. With "a" and "b" stored and "c" given,
    // the result is "c" alone; without clearing it would be all three.
    list->Clear();
    for (std::string& v : auditFilterValues(values)) list->Add(std::move(v));
  };
  cli::FlagSet& given = c.Flags();
  // Changed asks whether the flag was given, not whether its value differs, so an empty name given
  // on purpose replaces the stored one.
  if (given.Changed("name")) req.set_filter_name(f.templateName);
  if (given.Changed("username")) req.set_subject_id(f.username);
  if (given.Changed("user-type")) setList(req.mutable_subject_types(), f.userTypes);
  if (given.Changed("event-type")) setList(req.mutable_event_types(), f.eventTypes);
  if (given.Changed("risk-level")) setList(req.mutable_risk_levels(), f.riskLevels);
  // The range is replaced as a unit: any one of the three flags rebuilds it from all three fields,
  // and the stored bounds are not merged in. A user who wants to keep the old start while changing
  // the end has to give both.
  if (given.Changed("timespan") || given.Changed("start-time") || given.Changed("end-time")) {
    *req.mutable_time_range() = auditTimeRange(f.timespan, f.startTime, f.endTime);
  }

  pb::Empty resp;
  // The reply carries no data, so the error alone decides the outcome; the confirmation names the
  // id and not the fields that changed.
  if (auto err = call(ctx, ZORV_RPC(AuditUpdateFilter), req, &resp)) {
    return callFailed("audit filter update failed: ", err);
  }
  std::cout << "Successfully updated audit filter with ID '" << f.templateID << "'\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// audit delete-template

namespace {

struct auditDeleteTemplateFlags {
  std::string id;
};
util::Error runAuditDeleteTemplate(auditDeleteTemplateFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newAuditDeleteTemplateCmd() {
  auto flags = std::make_shared<auditDeleteTemplateFlags>();
  auto c = newLeafCmd("delete-template", "Delete audit filter",
                      "Delete audit filter based on filter ID.");
  c->Flags().StringVarP(&flags->id, "id", "i", "", "filter ID to delete");
  c->MarkFlagRequired("id");
  c->SetRunE(runWith(flags, runAuditDeleteTemplate));
  return c;
}

namespace {

util::Error runAuditDeleteTemplate(auditDeleteTemplateFlags& f) {
  // The id is sent without looking the filter up first, so an unknown id is left for the manager
  // to answer, unlike in runAuditUpdateTemplate.
  pb::Audit::Filter::Id req;
  req.set_id(f.id);
  return callAndConfirm(ZORV_RPC(AuditDeleteFilter), req, "failed to delete audit filter: ",
                        "Successfully deleted audit filter id " + f.id + "\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// the `audit` group

std::unique_ptr<cli::Command> newAuditCmd() {
  auto audit =
      newGroupCmd("audit", "Manage log audit",
                  "Commands for managing log audit, including overview and event/user/...");
  // Each leaf is handed over as a unique_ptr, so the group owns its leaves and the caller owns the
  // whole tree through the returned pointer. A new leaf has to be added here to become part of
  // `audit`.
  audit->AddCommand(newGetAuditEventNumCmd());
  audit->AddCommand(newGetAuditEventTrendCmd());
  audit->AddCommand(newGetAuditEventDistributionCmd());
  audit->AddCommand(newGetAuditRiskLevelDistributionCmd());
  audit->AddCommand(newGetAuditUserDistributionCmd());
  audit->AddCommand(newGetAuditTopUserCmd());
  audit->AddCommand(newGetAuditTimeTrendCmd());
  audit->AddCommand(newGetAuditLogCmd());
  audit->AddCommand(newExportAuditLogCmd());
  audit->AddCommand(newGetAuditTemplatesCmd());
  audit->AddCommand(newAuditCreateTemplateCmd());
  audit->AddCommand(newAuditUpdateTemplateCmd());
  audit->AddCommand(newAuditDeleteTemplateCmd());
  return audit;
}

}  // namespace cmd
