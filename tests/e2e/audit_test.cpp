// The audit commands: the statistics (event-num, event-trend, event-distribution,
// risk-level-distribution, user-distribution, top-user, time-trend), the event listing and
// export (log, export-log) and the saved filters (templates, create-template, update-template,
// delete-template).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

// The program runs in the local time zone given by a POSIX TZ rule (no zone database needed):
// the children inherit this process's environment.
class LocalZone {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // stop being valid once the environment changes. The third argument, 1, overwrites a TZ that is
  // already set. Construct the object before the command under test is started: a child takes its
  // environment at launch, so a later change would not reach it.
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
  }
  // Restores the state found by the constructor, so one test's zone does not leak into the next. A
  // TZ that was absent is removed again and not set to an empty string, since the C library treats
  // an unset TZ and an empty one differently.
  ~LocalZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  // Holds no value when TZ was not set at all, which is distinct from holding an empty string; the
  // destructor chooses between setenv and unsetenv by that.
  std::optional<std::string> old_;
};

// Offset zero, which the expected texts show as the "Z" suffix: 1700000000 seconds gives
// "2023-11-14T22:13:20Z".
constexpr const char* kUTC = "UTC0";
// A POSIX TZ rule counts hours west of UTC as positive, so the minus sign means east. The letters
// are only a label the syntax requires. With this rule 1700000000 seconds is
// "2023-11-15T06:13:20+08:00", which falls on the next calendar day, so a mistake in either the
// offset or the date shows up.
constexpr const char* kEast8 = "XYZ-8";  // eight hours east of UTC

// A script that answers `method` with `msg` after the saved filters `filters`.
template <class M>
std::function<void(FakeManager&)> withSavedFilters(const pb::Audit::Filter::List& filters,
                                                   std::string method, M msg) {
  // Captures by value: the returned function is stored in a case table and runs after this call
  // has ended, when references to the parameters would dangle.
  return [filters, method, msg](FakeManager& m) {
    // Commands given -i or --template-id ask for the list of saved filters first and pick the
    // record by its id themselves, so this answer has to be in place for the call to `method` to
    // happen at all.
    m.Reply("AuditListFilters", filters);
    m.Reply(method, msg);
  };
}

// Saved filters: one with a self-defined range, one without a range.
pb::Audit::Filter::List savedFilters() {
  // The two records cover both ends of what a stored filter can hold. Many expected requests below
  // spell out these values field by field, so a change here has to be carried into the log, export
  // and update cases.
  pb::Audit::Filter::List list;
  pb::Audit::Filter& custom = *list.add_filters();
  custom.set_id("f-1");
  custom.set_filter_name("Night shift");
  custom.set_subject_id("acc-1");
  custom.add_subject_types("x");
  custom.add_subject_types("y");
  custom.add_event_types("login");
  custom.add_risk_levels("high");
  // Range type 1 is the self-defined range, the one that carries start and end. The bounds are
  // stored as text and are expected back unchanged, whatever the local zone is.
  custom.mutable_time_range()->set_range_type(1);
  custom.mutable_time_range()->set_start("2024-01-01T00:00:00Z");
  custom.mutable_time_range()->set_end("2024-01-02T00:00:00Z");
  // mutable_time_range() is not called on this record, so the field stays absent and is not merely
  // zero. Requests built from it must show no range_type at all, where a command without a saved
  // filter would send range_type 2.
  pb::Audit::Filter& bare = *list.add_filters();
  bare.set_id("f-2");
  bare.set_filter_name("Bare");
  bare.add_event_types("delete");
  return list;
}

// ---------------------------------------------------------------------------------------------
// Statistics

pb::Audit::Summary sampleSummary() {
  // The four level counts add up to 10, and the three above normal to 4, which gives "event num =
  // 10, alarm event num = 4". The total of 10 also keeps the percentages simple: 1 is 10.00%, 2 is
  // 20.00% and 6 is 60.00%. The map of alarm event types is left empty on purpose of the "No
  // data." section in event-distribution. The event names mix upper and lower case to fix the sort
  // as bytewise: "Zone" comes before "delete" and "login".
  pb::Audit::Summary s;
  s.set_normal_num(6);
  s.set_low_num(2);
  s.set_mid_num(1);
  s.set_high_num(1);
  (*s.mutable_event_types())["login"] = 3;
  (*s.mutable_event_types())["delete"] = 1;
  (*s.mutable_event_types())["Zone"] = 12;
  (*s.mutable_event_subjects())["\u7ba1\u7406\u5458"] = 4;  // CJK: widths count code points
  (*s.mutable_event_subjects())["acc-1"] = 10;
  (*s.mutable_alarm_subjects())["acc-1"] = 2;
  // Appends one alarm user to `s`, which is captured by reference, so the helper is only usable
  // while `s` is alive.
  auto user = [&s](std::string id, std::string name, int32_t num) {
    pb::Audit::AlarmUser* u = s.add_alarm_users();
    u->set_account_id(std::move(id));
    u->set_display_name(std::move(name));
    u->set_num(num);
  };
  // Added out of order, with counts 2, 9, 5, 5, so that top-user has to sort them: the expected
  // rows run 9, 5, 5, 2, and the two users with equal counts keep the order in which they are
  // added here.
  user("acc-2", "Bob", 2);
  user("acc-9", "\u5f20\u4e09", 9);
  user("acc-5", "Eve", 5);
  user("acc-6", "Tie", 5);
  return s;
}

// The second bucket has no alarms, which must print as 0 and not as a blank cell. The start and
// end texts carry no zone and are expected in the table exactly as given.
pb::Audit::SummaryTrend sampleTrend() {
  pb::Audit::SummaryTrend t;
  auto bucket = [&t](std::string start, std::string end, int32_t event, int32_t alarm) {
    pb::Audit::Trend* b = t.add_trends();
    b->set_start(std::move(start));
    b->set_end(std::move(end));
    b->set_event(event);
    b->set_alarm(alarm);
  };
  bucket("2024-01-01 00:00", "2024-01-02 00:00", 120, 3);
  bucket("2024-01-02 00:00", "2024-01-03 00:00", 7, 0);
  return t;
}

// Each column is as wide as its longest cell plus two spaces: the dates take 16 characters and so
// push the next column to 18. The last column is not padded, so rows end right after the alarm
// count. Both event-trend and time-trend are compared with this one text.
const char* const kTrendOut =
    "\nAudit Event Trends:\n\n"
    "START             END               EVENT  ALARM\n"
    "-----             ---               -----  -----\n"
    "2024-01-01 00:00  2024-01-02 00:00  120    3\n"
    "2024-01-02 00:00  2024-01-03 00:00  7      0\n";

// With no rows the columns shrink to the width of their headings, so this is not simply the first
// lines of kTrendOut. The command still prints the heading and exits normally, without a "No
// data." line.
const char* const kEmptyTrendOut =
    "\nAudit Event Trends:\n\n"
    "START  END  EVENT  ALARM\n"
    "-----  ---  -----  -----\n";

// Runs one table through the summary and trend commands. A case gives its name, the arguments, the
// script for the fake manager, the method to look at, how to print the request, the expected
// request and the expected output; failing cases add exit code 1 at the end. A null script leaves
// the manager unscripted, which these commands see as an empty reply. Where the arguments are
// rejected before a call is made, the request printer is null and the expected request is nullopt.
TEST(AuditTest, Statistics) {
  // Has to outlive the loop at the end of the test, because the commands are started there and not
  // while the table is being built.
  LocalZone zone(kUTC);
  // All counts are zero, so the share of each level would be 0 divided by 0; the expected output
  // is 0.00% for each and not "nan".
  pb::Audit::Summary zero;
  pb::Audit::Summary wrapping;  // 32-bit sums wrap as the manager's counters do
  // 2147483647 + 1 does not fit in 32 bits and comes out as -2147483648 in the expected total. The
  // alarm number leaves the normal count out, so it stays 1.
  wrapping.set_normal_num(2147483647);
  wrapping.set_high_num(1);
  // The timespan words map to numbers in the request: no flag gives range_type 2, "oneWeek" and
  // "7d" give 3, "oneMonth" and "30d" give 4. trend_type is 24 in each expected request. Start and
  // end are dropped unless the range is self-defined, though they are still parsed: "yesterday"
  // fails before the manager is asked. In user-distribution the widths count code points: the
  // three-character name gets two spaces to reach the width of "acc-1", then the two-space gap.
  const CommandCase cases[] = {
      {"event-num",
       {"audit", "event-num"},
       replyWith("AuditGetSummary", sampleSummary()),
       "AuditGetSummary",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 2 trend_type: 24",
       "event num = 10, alarm event num = 4 \n"},
      {"event-num of an empty summary",
       {"audit", "event-num"},
       nullptr,
       "AuditGetSummary",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 2 trend_type: 24",
       "event num = 0, alarm event num = 0 \n"},
      {"event-num sums in 32 bits",
       {"audit", "event-num"},
       replyWith("AuditGetSummary", wrapping),
       "AuditGetSummary",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 2 trend_type: 24",
       "event num = -2147483648, alarm event num = 1 \n"},
      {"event-num: bounds without a self-defined range are not sent",
       {"audit", "event-num", "-s", "1700000000000", "-e", "1700003600000"},
       nullptr,
       "AuditGetSummary",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 2 trend_type: 24",
       "event num = 0, alarm event num = 0 \n"},
      {"event-num failure",
       {"audit", "event-num", "-t", "oneWeek"},
       failWith("AuditGetSummary"),
       "AuditGetSummary",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 3 trend_type: 24",
       failedWith("failed to get audit summary: "),
       1},
      {"event-num with a start time that is not a number",
       {"audit", "event-num", "-s", "yesterday"},
       nullptr,
       "AuditGetSummary",
       nullptr,
       std::nullopt,
       "invalid argument \"yesterday\" for \"-s, --start-time\" flag: strconv.ParseInt: parsing "
       "\"yesterday\": invalid syntax\n",
       1},
      {"risk-level-distribution",
       {"audit", "risk-level-distribution"},
       replyWith("AuditGetSummary", sampleSummary()),
       "AuditGetSummary",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 2 trend_type: 24",
       "\nRisk Level Distribution:\n"
       "HIGH: 1 (10.00%)    MID: 1 (10.00%)    LOW: 2 (20.00%)    NORMAL: 6 (60.00%)\n"},
      {"risk-level-distribution of nothing",
       {"audit", "risk-level-distribution", "--timespan", "30d"},
       replyWith("AuditGetSummary", zero),
       "AuditGetSummary",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 4 trend_type: 24",
       "\nRisk Level Distribution:\n"
       "HIGH: 0 (0.00%)    MID: 0 (0.00%)    LOW: 0 (0.00%)    NORMAL: 0 (0.00%)\n"},
      {"risk-level-distribution failure",
       {"audit", "risk-level-distribution"},
       failWith("AuditGetSummary"),
       "AuditGetSummary",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 2 trend_type: 24",
       failedWith("failed to get audit summary: "),
       1},
      {"event-distribution",
       {"audit", "event-distribution"},
       replyWith("AuditGetSummary", sampleSummary()),
       "AuditGetSummary",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 2 trend_type: 24",
       "\nAll Event Type Counts:\n\n"
       "NAME    COUNT\n"
       "----    -----\n"
       "Zone    12\n"
       "delete  1\n"
       "login   3\n"
       "\nAlarm Event Type Counts:\n\n"
       "No data.\n"},
      {"event-distribution failure",
       {"audit", "event-distribution"},
       failWith("AuditGetSummary"),
       "AuditGetSummary",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 2 trend_type: 24",
       failedWith("failed to get audit summary: "),
       1},
      {"user-distribution",
       {"audit", "user-distribution"},
       replyWith("AuditGetSummary", sampleSummary()),
       "AuditGetSummary",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 2 trend_type: 24",
       "\nAll Event Subject Counts:\n\n"
       "NAME   COUNT\n"
       "----   -----\n"
       "acc-1  10\n"
       "\u7ba1\u7406\u5458    4\n"
       "\nAlarm Event Subject Counts:\n\n"
       "NAME   COUNT\n"
       "----   -----\n"
       "acc-1  2\n"},
      {"user-distribution of nothing",
       {"audit", "user-distribution"},
       nullptr,
       "AuditGetSummary",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 2 trend_type: 24",
       "\nAll Event Subject Counts:\n\nNo data.\n\nAlarm Event Subject Counts:\n\nNo data.\n"},
      {"user-distribution failure",
       {"audit", "user-distribution"},
       failWith("AuditGetSummary"),
       "AuditGetSummary",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 2 trend_type: 24",
       failedWith("failed to get audit summary: "),
       1},
      {"top-user",
       {"audit", "top-user"},
       replyWith("AuditGetSummary", sampleSummary()),
       "AuditGetSummary",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 2 trend_type: 24",
       "\nTop Users by Alerts:\n\n"
       "ACCOUNT ID  DISPLAY NAME  ALARM NUM\n"
       "----------  ------------  ---------\n"
       "acc-9       \u5f20\u4e09            9\n"
       "acc-5       Eve           5\n"
       "acc-6       Tie           5\n"
       "acc-2       Bob           2\n"},
      {"top-user of nothing",
       {"audit", "top-user"},
       nullptr,
       "AuditGetSummary",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 2 trend_type: 24",
       "\nTop Users by Alerts:\n\n"
       "ACCOUNT ID  DISPLAY NAME  ALARM NUM\n"
       "----------  ------------  ---------\n"},
      {"top-user failure",
       {"audit", "top-user"},
       failWith("AuditGetSummary"),
       "AuditGetSummary",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 2 trend_type: 24",
       failedWith("failed to get audit summary: "),
       1},
      {"event-trend",
       {"audit", "event-trend", "--timespan", "oneMonth"},
       replyWith("AuditGetSummaryTrend", sampleTrend()),
       "AuditGetSummaryTrend",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 4 trend_type: 24",
       kTrendOut},
      {"time-trend is the same",
       {"audit", "time-trend", "--timespan", "oneMonth"},
       replyWith("AuditGetSummaryTrend", sampleTrend()),
       "AuditGetSummaryTrend",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 4 trend_type: 24",
       kTrendOut},
      {"event-trend of nothing",
       {"audit", "event-trend"},
       nullptr,
       "AuditGetSummaryTrend",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 2 trend_type: 24",
       kEmptyTrendOut},
      {"event-trend failure",
       {"audit", "event-trend"},
       failWith("AuditGetSummaryTrend"),
       "AuditGetSummaryTrend",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 2 trend_type: 24",
       failedWith("failed to get audit event trend: "),
       1},
      {"time-trend failure",
       {"audit", "time-trend", "-t", "7d"},
       failWith("AuditGetSummaryTrend"),
       "AuditGetSummaryTrend",
       requestText<pb::Audit::SummaryReq>,
       "range_type: 3 trend_type: 24",
       failedWith("failed to get audit event trend: "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// The bounds of a self-defined range are the local time of the program's zone.
TEST(AuditTest, StatisticsSendLocalTimeBounds) {
  // One command line with the zone it runs in. The method is part of the case because the trend
  // commands call AuditGetSummaryTrend while the others call AuditGetSummary, though both send the
  // same request type.
  struct Case {
    const char* tz;
    std::vector<std::string> args;
    std::string method;
    std::string wantRequest;
  };
  // The flags take milliseconds: 1700000000000 is 1700000000 seconds, 22:13:20 UTC on 14 November
  // 2023, and the end is 3600 seconds later. In the eastern zone the same instants must be written
  // as 06:13:20 and 07:13:20 on the 15th with "+08:00". The spellings selfDefine, CUSTOM,
  // self-define and selfdefine all give range_type 1. A bound that is not given is left out of the
  // request, and the last case shows that "oneWeek" drops both.
  const Case cases[] = {
      {kUTC,
       {"audit", "event-num", "-t", "selfDefine", "-s", "1700000000000", "-e", "1700003600000"},
       "AuditGetSummary",
       R"(range_type: 1 trend_type: 24 start: "2023-11-14T22:13:20Z" )"
       R"(end: "2023-11-14T23:13:20Z")"},
      {kEast8,
       {"audit", "event-num", "-t", "selfDefine", "-s", "1700000000000", "-e", "1700003600000"},
       "AuditGetSummary",
       R"(range_type: 1 trend_type: 24 start: "2023-11-15T06:13:20+08:00" )"
       R"(end: "2023-11-15T07:13:20+08:00")"},
      {kEast8,
       {"audit", "top-user", "-t", "CUSTOM", "-e", "1700003600000"},
       "AuditGetSummary",
       R"(range_type: 1 trend_type: 24 end: "2023-11-15T07:13:20+08:00")"},
      {kUTC,
       {"audit", "time-trend", "--timespan=self-define", "--start-time=1700000000000"},
       "AuditGetSummaryTrend",
       R"(range_type: 1 trend_type: 24 start: "2023-11-14T22:13:20Z")"},
      {kEast8,
       {"audit", "event-trend", "-t", "selfdefine", "-s", "1700000000000", "-e", "1700003600000"},
       "AuditGetSummaryTrend",
       R"(range_type: 1 trend_type: 24 start: "2023-11-15T06:13:20+08:00" )"
       R"(end: "2023-11-15T07:13:20+08:00")"},
      {kEast8,
       {"audit", "event-num", "-t", "oneWeek", "-s", "1700000000000", "-e", "1700003600000"},
       "AuditGetSummary",
       "range_type: 3 trend_type: 24"},
  };
  for (const Case& c : cases) {
    // args[1] is the subcommand, so a failure names the zone and the command, for instance "XYZ-8
    // top-user".
    SCOPED_TRACE(std::string(c.tz) + " " + c.args[1]);
    // Declared inside the loop and before the run, so that each command starts with its own case's
    // zone and the previous TZ is back before the next case begins.
    LocalZone zone(c.tz);
    // A new session for each case keeps the recorded calls apart; with a shared one the count of
    // one request below would fail from the second call to the same method on.
    Session s;
    const ProcessResult r = s.run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const auto sent = s.requests<pb::Audit::SummaryReq>(c.method);
    // An ASSERT and not an EXPECT, because sent[0] on an empty list is undefined behaviour. It
    // leaves the whole test function, so the cases after it do not run.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(textOf(sent[0]), c.wantRequest);
  }
}

// ---------------------------------------------------------------------------------------------
// audit log

pb::Audit::Event::List sampleEvents() {
  // Two events against a total of 45, to keep the two numbers apart in the output: "Showing"
  // counts the rows received, while the page count comes from the total and the page size asked
  // for, 45 / 20 rounded up to 3. Using the page size of 999 from the reply would give "Page 1 of
  // 1 (Page Size: 999)" instead. The fields are inserted as b, a and expected as "a=1, b=2", so
  // the output has to be sorted by key.
  pb::Audit::Event::List list;
  list.set_total(45);
  list.set_page(1);
  list.set_page_size(999);  // not shown
  pb::Audit::Event& e = *list.add_data();
  e.set_timestamp("2024-01-01T00:00:00Z");  // not shown
  e.set_subject_id("acc-1");
  e.set_display_name("\u5f20\u4e09");
  e.set_device_id("dev-1");
  e.set_subject_type("Admin");
  e.set_event_type("login");
  e.set_risk_level("high");
  e.set_operation(7);
  e.set_result("ok");
  e.set_message("signed in");
  (*e.mutable_fields())["b"] = "2";
  (*e.mutable_fields())["a"] = "1";
  // Most fields are left unset to fix how blanks print: each label stays, with nothing after it,
  // while the FIELDS line disappears altogether when the map is empty. The operation of -1 checks
  // that the number is printed as signed.
  pb::Audit::Event& bare = *list.add_data();
  bare.set_subject_id("acc-2");
  bare.set_operation(-1);
  return list;
}

// The parentheses matter: with braces the compiler would take 50 and '-' as two characters and
// build a two-character string. It has to stay above kSampleEventsPage, since namespace-scope
// objects in one source file are initialized in the order of their definitions and that string is
// built from this one.
const std::string kRule(50, '-');

// `audit log` of sampleEvents() on page 1 of 20 rows.
const std::string kSampleEventsPage = "\nTotal Events: 45 (Showing: 2)\n\n" + kRule +
                                      "\n"
                                      "ACCOUNT: acc-1 | DISPLAY NAME: \u5f20\u4e09\n"
                                      "DEVICE: dev-1\n"
                                      "SUBJECT TYPE: Admin | EVENT TYPE: login | RISK LEVEL: high\n"
                                      "OPERATION: 7 | RESULT: ok\n"
                                      "MESSAGE: signed in\n"
                                      "FIELDS: a=1, b=2\n" +
                                      kRule +
                                      "\n"
                                      "ACCOUNT: acc-2 | DISPLAY NAME: \n"
                                      "DEVICE: \n"
                                      "SUBJECT TYPE:  | EVENT TYPE:  | RISK LEVEL: \n"
                                      "OPERATION: -1 | RESULT: \n"
                                      "MESSAGE: \n"
                                      "\nPage 1 of 3 (Page Size: 20)\n";

// Checks how `audit log` turns flags, saved filters and defaults into one ListReq, and how it
// prints the reply. A saved filter supplies the starting values and a flag that is given replaces
// just its own field; fields without a flag keep what was stored.
TEST(AuditTest, Log) {
  LocalZone zone(kUTC);
  pb::Audit::Event::List none;
  // The "no events" case asks for page 4 and gets this page 1 back, and the footer reads "Page 1
  // of 0 (Page Size: 50)": the page number is taken from the reply, the page size from the command
  // line.
  none.set_page(1);
  // Page 0 and page size -3 fall back to 1 and 20. In the list flags the word "all", in either
  // case, is dropped, so "all,Admin" sends only "Admin" and "ALL" sends nothing; blanks around "
  // high " are trimmed. An unknown timespan counts as range_type 2 and its start time is not sent.
  // With f-1, an end time alone rebuilds the stored range as type 2 without bounds, and
  // "--username=" clears the stored subject, because an empty value that is given differs from a
  // flag left out.
  const CommandCase cases[] = {
      {"no flags",
       {"audit", "log"},
       replyWith("AuditListEvents", sampleEvents()),
       "AuditListEvents",
       requestText<pb::Audit::ListReq>,
       "page: 1 page_size: 20 range_type: 2",
       kSampleEventsPage},
      {"no events",
       {"audit", "log", "--page", "4", "--page-size", "50"},
       replyWith("AuditListEvents", none),
       "AuditListEvents",
       requestText<pb::Audit::ListReq>,
       "page: 4 page_size: 50 range_type: 2",
       "\nTotal Events: 0 (Showing: 0)\n\n"
       "No audit events available under current filter.\n"
       "\nPage 1 of 0 (Page Size: 50)\n"},
      {"pages below 1 are corrected",
       {"audit", "log", "--page", "0", "--page-size", "-3"},
       replyWith("AuditListEvents", sampleEvents()),
       "AuditListEvents",
       requestText<pb::Audit::ListReq>,
       "page: 1 page_size: 20 range_type: 2",
       kSampleEventsPage},
      {"filters from the flags; ignored flags accepted",
       {"audit", "log", "--username", "acc-1", "--user-type", "all,Admin", "--risk-level", " high ",
        "--event-type", "ALL", "--fuzzy", "--device", "d", "--virtual-ip", "10.0.0.1", "-t", "7d"},
       replyWith("AuditListEvents", none),
       "AuditListEvents",
       requestText<pb::Audit::ListReq>,
       R"(page: 1 page_size: 20 subject_id: "acc-1" subject_type: "Admin" )"
       R"(risk_level: "high" range_type: 3)",
       "\nTotal Events: 0 (Showing: 0)\n\n"
       "No audit events available under current filter.\n"
       "\nPage 1 of 0 (Page Size: 20)\n"},
      {"timespan words",
       {"audit", "log", "-t", "ONEMONTH"},
       replyWith("AuditListEvents", none),
       "AuditListEvents",
       requestText<pb::Audit::ListReq>,
       "page: 1 page_size: 20 range_type: 4",
       "\nTotal Events: 0 (Showing: 0)\n\n"
       "No audit events available under current filter.\n"
       "\nPage 1 of 0 (Page Size: 20)\n"},
      {"a misspelt timespan is three days",
       {"audit", "log", "-t", "bogus", "-s", "1700000000000"},
       replyWith("AuditListEvents", none),
       "AuditListEvents",
       requestText<pb::Audit::ListReq>,
       "page: 1 page_size: 20 range_type: 2",
       "\nTotal Events: 0 (Showing: 0)\n\n"
       "No audit events available under current filter.\n"
       "\nPage 1 of 0 (Page Size: 20)\n"},
      {"a saved filter",
       {"audit", "log", "-i", "f-1"},
       withSavedFilters(savedFilters(), "AuditListEvents", none),
       "AuditListEvents",
       requestText<pb::Audit::ListReq>,
       R"(page: 1 page_size: 20 subject_id: "acc-1" subject_type: "x" subject_type: "y" )"
       R"(event_type: "login" risk_level: "high" range_type: 1 )"
       R"(start: "2024-01-01T00:00:00Z" end: "2024-01-02T00:00:00Z")",
       "\nTotal Events: 0 (Showing: 0)\n\n"
       "No audit events available under current filter.\n"
       "\nPage 1 of 0 (Page Size: 20)\n"},
      {"a saved filter refined by an end time",
       {"audit", "log", "--template-id", "f-1", "--end-time", "1700003600000", "--username="},
       withSavedFilters(savedFilters(), "AuditListEvents", none),
       "AuditListEvents",
       requestText<pb::Audit::ListReq>,
       R"(page: 1 page_size: 20 subject_type: "x" subject_type: "y" )"
       R"(event_type: "login" risk_level: "high" range_type: 2)",
       "\nTotal Events: 0 (Showing: 0)\n\n"
       "No audit events available under current filter.\n"
       "\nPage 1 of 0 (Page Size: 20)\n"},
      {"a saved filter without a range",
       {"audit", "log", "-i", "f-2"},
       withSavedFilters(savedFilters(), "AuditListEvents", none),
       "AuditListEvents",
       requestText<pb::Audit::ListReq>,
       R"(page: 1 page_size: 20 event_type: "delete")",
       "\nTotal Events: 0 (Showing: 0)\n\n"
       "No audit events available under current filter.\n"
       "\nPage 1 of 0 (Page Size: 20)\n"},
      {"an unknown saved filter",
       {"audit", "log", "-i", "f-9"},
       replyWith("AuditListFilters", savedFilters()),
       "AuditListEvents",
       nullptr,
       std::nullopt,
       "no audit filter matching given id f-9 found\n",
       1},
      {"the saved filters cannot be listed",
       {"audit", "log", "-i", "f-1"},
       failWith("AuditListFilters"),
       "AuditListEvents",
       nullptr,
       std::nullopt,
       failedWith("failed to get audit filter of id f-1: "),
       1},
      {"failure",
       {"audit", "log"},
       failWith("AuditListEvents"),
       "AuditListEvents",
       requestText<pb::Audit::ListReq>,
       "page: 1 page_size: 20 range_type: 2",
       failedWith("failed to get audit events: "),
       1},
      {"a positional word",
       {"audit", "log", "extra"},
       nullptr,
       "AuditListEvents",
       nullptr,
       std::nullopt,
       "unknown command \"extra\" for \"zorv-manager-cli audit log\"\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// The same conversion as for the statistics, here on top of a saved filter. f-2 stores one event
// type and no range: "--event-type all" has to clear the first and "-t custom" has to add the
// second, so the expected request holds only the page, the size and the new range.
TEST(AuditTest, LogSendsLocalTimeBounds) {
  struct Case {
    const char* tz;
    std::string wantRequest;
  };
  const Case cases[] = {
      {kUTC, R"(page: 1 page_size: 20 range_type: 1 start: "2023-11-14T22:13:20Z" )"
             R"(end: "2023-11-14T23:13:20Z")"},
      {kEast8, R"(page: 1 page_size: 20 range_type: 1 start: "2023-11-15T06:13:20+08:00" )"
               R"(end: "2023-11-15T07:13:20+08:00")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    LocalZone zone(c.tz);
    Session s;
    // Needed for the lookup that -i causes. AuditListEvents gets no scripted reply: only the
    // request matters here, and the command is still expected to exit with 0.
    s.manager.Reply("AuditListFilters", savedFilters());
    const ProcessResult r = s.run({"audit", "log", "-i", "f-2", "--event-type", "all", "-t",
                                   "custom", "-s", "1700000000000", "-e", "1700003600000"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const auto sent = s.requests<pb::Audit::ListReq>("AuditListEvents");
    // Guards sent[0] below: if the lookup failed, no listing would have been sent and the index
    // would be out of range.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(textOf(sent[0]), c.wantRequest);
  }
}

// The lookup of the saved filter and the listing share one deadline: a listing sent a second
// after the lookup began still ends when the lookup's deadline does.
TEST(AuditTest, LogLookupAndListingShareOneDeadline) {
  // The deadlines are compared as the fake manager recorded them on the two calls. If the listing
  // got a fresh timeout of the same length, its deadline would lie about one second after that of
  // the lookup, which is the delay scripted here; with a shared deadline the two are nearly equal.
  Session s;
  ScriptedReply slow;
  // A frame is the serialized bytes of a reply message, so a scripted reply needs its content
  // encoded by hand, unlike Reply, which takes the message itself.
  slow.frames.push_back(savedFilters().SerializeAsString());
  // Has to be clearly longer than the tolerance of 0.5 seconds checked at the end. With a delay
  // below that, two separate deadlines would pass as one.
  slow.delay = std::chrono::milliseconds(1000);
  s.manager.Script("AuditListFilters", slow);
  const ProcessResult r = s.run({"audit", "log", "-i", "f-2"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const auto lookup = s.manager.Calls("AuditListFilters");
  const auto listing = s.manager.Calls("AuditListEvents");
  // Both lists are indexed below, so the counts are asserted first. Exactly one call each also
  // rules out that a repeated lookup is what gets measured.
  ASSERT_EQ(lookup.size(), 1u);
  ASSERT_EQ(listing.size(), 1u);
  // The deadline travels as a rounded timeout, so the two agree only to a fraction of a second.
  const double apart =
      std::chrono::duration<double>(listing[0].deadline - lookup[0].deadline).count();
  // Half a second lies midway between the two outcomes: about 0 for a shared deadline and about 1
  // for separate ones. The absolute value is used because rounding can move either deadline ahead
  // of the other.
  EXPECT_LT(std::abs(apart), 0.5);
}

// ---------------------------------------------------------------------------------------------
// audit export-log

std::string readFile(const std::string& path) {
  // Reads the bytes as they are, embedded NULs included. A file that cannot be opened gives an
  // empty string, the same as an empty file, so the tests below use access() where they need to
  // know that a file is absent.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds the manager's reply to an export: the name it proposes and the content. The name is data
// from the other side, and the tests below pin down what the command makes of it before creating a
// file.
pb::Audit::Event::ExportRes exportOf(std::string name, std::string content) {
  pb::Audit::Event::ExportRes res;
  res.set_file_name(std::move(name));
  res.set_content(std::move(content));
  return res;
}

TEST(AuditTest, ExportWritesTheContentAsItArrived) {
  // The length is passed explicitly because the text contains a NUL byte; without it the string
  // would end after "\r\n" at 12 bytes. The carriage return, the NUL and the two bytes that are
  // not valid UTF-8 would each be damaged if the content were treated as text on its way to the
  // file.
  const std::string content = std::string("time,event\r\n\0\xff\xfe,\u5ba1\u8ba1\n", 22);
  struct Case {
    std::string fileName;
    std::string wantFile;  // in the working directory
  };
  // Only the part after the last "/" is kept, so "../../etc/cron.d/x" becomes "x" inside the
  // working directory. In what is left, ":" turns into "-" and "\\" into "_", which makes
  // "C:\\exports\\a.txt" a single name, "C-_exports_a.txt". An empty name falls back to
  // audit_events.txt.
  const Case cases[] = {
      {"", "audit_events.txt"},
      {"events.csv", "events.csv"},
      {"reports/2024-01-01T10:00.csv", "2024-01-01T10-00.csv"},
      {"../../etc/cron.d/x", "x"},
      {"C:\\exports\\a.txt", "C-_exports_a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    Session s;
    // Fresh for each case, so a file left by an earlier case cannot make a later one pass or
    // collide with it.
    TempDir work;
    s.manager.Reply("AuditExportEvents", exportOf(c.fileName, content));
    ProcessOptions options = s.options({"audit", "export-log"});
    // The command writes into its current directory. Without this the exported files would end up
    // wherever the test program was started.
    options.workingDir = work.path();
    // Written with the namespace because the body of a TEST is a member function of a class
    // derived from testing::Test, which has a private member named Run; the plain name would find
    // that one first.
    const ProcessResult r = e2e::Run(options);
    const std::string path = work.file(c.wantFile);
    EXPECT_EQ(r.out, "Successfully exported audit events to file: " + path + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFile(path), content);
    struct stat st;
    // Asserted because `st` is not initialized and its mode is read below.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // umask() can only be read by setting it, so it is set to 0 and put back at once. The child
    // inherits this mask, which is why the expected mode depends on it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The & 0777 removes the file type bits from st_mode. The file is expected to be asked for
    // with 0644 and cut by the mask: a mask of 022 leaves 0644, a mask of 077 leaves 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
    const auto sent = s.requests<pb::Audit::ExportReq>("AuditExportEvents");
    ASSERT_EQ(sent.size(), 1u);
    // An export without flags still limits itself to range_type 2, the same default as the
    // listing, but the request has no page fields.
    EXPECT_EQ(textOf(sent[0]), "range_type: 2");
  }
}

// An existing name must make the export fail, whatever kind of entry it is. One session and one
// directory serve the whole table, so the checks after the loop cover all three attempts together.
TEST(AuditTest, ExportNeverReplacesWhatIsThere) {
  Session s;
  TempDir work;
  const std::string target = work.write("target", "kept");
  // A link to a file that exists: writing through it would replace "kept" in the target while the
  // link itself looked untouched.
  ASSERT_EQ(::symlink(target.c_str(), work.file("link").c_str()), 0);
  // A link to a path that does not exist. A check that follows links would report the name as
  // free, and a plain create would then make "nowhere" through the link. The name of the link
  // itself has to count as taken.
  ASSERT_EQ(::symlink(work.file("nowhere").c_str(), work.file("dangling").c_str()), 0);
  struct Case {
    std::string fileName;
    std::string wantPath;
  };
  // For "." the expected path is the directory itself and the error is the same "file exists" as
  // for the links.
  const Case cases[] = {
      {"link", work.file("link")},
      {"dangling", work.file("dangling")},
      {".", work.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    // The session is shared by the cases, so the reply is set again for each one to carry its own
    // file name.
    s.manager.Reply("AuditExportEvents", exportOf(c.fileName, "export"));
    ProcessOptions options = s.options({"audit", "export-log"});
    options.workingDir = work.path();
    const ProcessResult r = e2e::Run(options);
    EXPECT_EQ(r.out,
              "failed to write audit events to file: open " + c.wantPath + ": file exists\n");
    EXPECT_EQ(r.exitCode, 1);
  }
  EXPECT_EQ(readFile(target), "kept");
  // access() returns 0 when the path exists, so a non-zero result means that the export did not
  // create the file behind the dangling link.
  EXPECT_NE(::access(work.file("nowhere").c_str(), F_OK), 0);
}

// A name the manager chose that a shell or a tool would act on, that holds control characters or
// a separator, or that is not the name the user sees, is refused before anything is created.
TEST(AuditTest, ExportRefusesAnUnsafeNameFromTheManager) {
  // `sent` is the name in the manager's reply and `quoted` is how the error message must show it,
  // quotes included. The two can differ by more than the escapes, since the message shows the name
  // after it was reduced and rewritten.
  struct Case {
    std::string sent;
    std::string quoted;
  };
  const Case cases[] = {
      {".bashrc", "\".bashrc\""},
      {"/home/u/.envrc", "\".envrc\""},
      {"..x", "\"..x\""},
      {"a\x1b[2J.csv", "\"a\\x1b[2J.csv\""},
      {"nel\xc2\x85.csv", "\"nel\\u0085.csv\""},
      {"del\x7f", "\"del\\x7f\""},
      {"-rf.csv", "\"-rf.csv\""},
      {":x.csv", "\"-x.csv\""},
      {" .csv", "\" .csv\""},
      {"a\u202egnp.csv", "\"a\\u202egnp.csv\""},
      {"rlm\u200f.csv", "\"rlm\\u200f.csv\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    Session s;
    TempDir work;
    // Stands in the directory for each case, not just for the first, whose name it shares. It
    // shows that the file survives, and it is the single entry the directory may hold afterwards.
    const std::string rc = work.write(".bashrc", "my shell");
    s.manager.Reply("AuditExportEvents", exportOf(c.sent, "export"));
    ProcessOptions options = s.options({"audit", "export-log"});
    options.workingDir = work.path();
    const ProcessResult r = e2e::Run(options);
    EXPECT_EQ(r.out, "failed to write audit events to file: the manager's file name " + c.quoted +
                         " is not safe to create here\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readFile(rc), "my shell");
    // Lists the whole directory instead of probing one name, because a file created under a
    // changed name would otherwise go unnoticed. The iterator's order is unspecified, which does
    // not matter as only one entry is expected.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work.path()))
      names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{".bashrc"});
  }
}

// Covers the failures around the export call itself. Each case must print one message on standard
// output, exit with 1 and leave no file behind.
TEST(AuditTest, ExportFailures) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(FakeManager&)> script;
    // Tells failures of the export itself from those of the saved filter lookup. After a failed
    // lookup the export must not be requested at all; otherwise it could run without the filter
    // the user asked for.
    bool exportCalled;
    std::string wantOut;
  };
  const Case cases[] = {
      {"the export call",
       {"audit", "export-log"},
       failWith("AuditExportEvents"),
       true,
       failedWith("failed to export audit events: ")},
      {"an unknown saved filter",
       {"audit", "export-log", "-i", "nope"},
       replyWith("AuditListFilters", savedFilters()),
       false,
       "no audit filter matching given id nope found\n"},
      {"the saved filters cannot be listed",
       {"audit", "export-log", "-i", "f-1"},
       failWith("AuditListFilters"),
       false,
       failedWith("failed to get audit filter of id f-1: ")},
      {"a reply that does not decode",
       {"audit", "export-log"},
       [](FakeManager& m) {
         // The second byte announces five bytes of content but only two follow, so the message
         // cannot be parsed. The literal is split after \x05 because a hex escape takes all hex
         // digits that follow it, and "a" and "b" are hex digits. The call itself succeeds on the
         // manager's side, so the expected error comes from the client.
         ScriptedReply broken;
         broken.frames.push_back(
             std::string("\x12\x05"
                         "ab",
                         4));  // content cut short
         m.Script("AuditExportEvents", broken);
       },
       true,
       "failed to export audit events: No message returned for unary request\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    TempDir work;
    c.script(s.manager);
    ProcessOptions options = s.options(c.args);
    options.workingDir = work.path();
    const ProcessResult r = e2e::Run(options);
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(s.manager.Calls("AuditExportEvents").size(), c.exportCalled ? 1u : 0u);
    // audit_events.txt is the name used when the reply gives none, so it is the file that would
    // appear if the command went on with an empty reply after a failure.
    EXPECT_NE(::access(work.file("audit_events.txt").c_str(), F_OK), 0);
  }
}

// The export has to build its filter by the same rules as the listing, only without paging. The
// cases check flags alone, local time bounds, and saved filters with and without a flag on top.
TEST(AuditTest, ExportRequestFromFlagsAndSavedFilters) {
  struct Case {
    const char* tz;
    // Only the flags; the words "audit export-log" are put in front of them in the loop.
    std::vector<std::string> args;
    std::string wantRequest;
  };
  // A list flag given twice adds up, so "login" and "logout" are both sent, and "all" is dropped
  // from "Admin,all". The device and virtual IP flags are accepted but leave no trace in the
  // request. With f-1, "--risk-level low" replaces the stored "high" while subject, types and
  // range stay as stored. f-2 has no range, and the default of 2 is not filled in for it.
  const Case cases[] = {
      {kUTC,
       {"--username", "acc-3", "--user-type", "Admin,all", "--event-type", "login", "--event-type",
        "logout", "--risk-level", "ALL", "--device", "ignored", "--virtual-ip", "ignored"},
       R"(subject_id: "acc-3" subject_type: "Admin" event_type: "login" event_type: "logout" )"
       R"(range_type: 2)"},
      {kUTC,
       {"-t", "custom", "-s", "1700000000000", "-e", "1700003600000"},
       R"(range_type: 1 start: "2023-11-14T22:13:20Z" end: "2023-11-14T23:13:20Z")"},
      {kEast8,
       {"-t", "custom", "-s", "1700000000000", "-e", "1700003600000"},
       R"(range_type: 1 start: "2023-11-15T06:13:20+08:00" end: "2023-11-15T07:13:20+08:00")"},
      {kUTC,
       {"-i", "f-1", "--risk-level", "low"},
       R"(subject_id: "acc-1" subject_type: "x" subject_type: "y" event_type: "login" )"
       R"(risk_level: "low" range_type: 1 start: "2024-01-01T00:00:00Z" )"
       R"(end: "2024-01-02T00:00:00Z")"},
      {kUTC, {"-i", "f-2"}, R"(event_type: "delete")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    LocalZone zone(c.tz);
    Session s;
    TempDir work;
    // Set for all cases for simplicity; those without -i do not depend on it.
    s.manager.Reply("AuditListFilters", savedFilters());
    std::vector<std::string> args = {"audit", "export-log"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessOptions options = s.options(args);
    // The command succeeds here and writes a file, so it needs a directory of its own although the
    // test looks only at the request.
    options.workingDir = work.path();
    const ProcessResult r = e2e::Run(options);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const auto sent = s.requests<pb::Audit::ExportReq>("AuditExportEvents");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(textOf(sent[0]), c.wantRequest);
  }
}

// ---------------------------------------------------------------------------------------------
// Saved filters

TEST(AuditTest, Templates) {
  // The records are chosen for the cells of the listing: blank and filled subjects, one and two
  // list entries, a name outside ASCII, and the different forms of time range.
  pb::Audit::Filter::List list;
  // An empty `code` leaves time_range absent, while 0 creates one that holds the default value.
  // The listing tells them apart: the first prints a blank cell, the second "threeDay".
  auto add = [&list](std::string id, std::string name, std::string subject,
                     std::vector<std::string> types, std::vector<std::string> events,
                     std::vector<std::string> risks, std::optional<int32_t> code) {
    pb::Audit::Filter& f = *list.add_filters();
    f.set_id(std::move(id));
    f.set_filter_name(std::move(name));
    f.set_subject_id(std::move(subject));
    for (auto& v : types) f.add_subject_types(v);
    for (auto& v : events) f.add_event_types(v);
    for (auto& v : risks) f.add_risk_levels(v);
    if (code) {
      f.mutable_time_range()->set_range_type(*code);
      // Only a self-defined range has bounds. "A" and "B" are not times, which shows that the
      // listing prints the stored texts as they are, joined to "A ~ B", without parsing them.
      if (*code == 1) {
        f.mutable_time_range()->set_start("A");
        f.mutable_time_range()->set_end("B");
      }
    }
  };
  // Expected in the TIME RANGE column for the codes: 3 is "oneWeek", 1 is the pair of bounds, no
  // range is blank, 0 and 2 are both "threeDay", and 4 is "oneMonth".
  add("f1", "Weekly", "", {"x", "y"}, {"login"}, {}, 3);
  add("f2", "\u591c\u73ed", "acc-1", {}, {}, {"high", "low"}, 1);
  add("f3", "Old", "", {}, {}, {}, std::nullopt);
  add("f4", "Zero", "", {}, {}, {}, 0);
  add("f5", "Two", "", {}, {}, {}, 2);
  add("f6", "Month", "", {}, {}, {}, 4);

  // The ID column has a minimum width of ten, as its ten dashes show, so short ids are padded even
  // when the table is empty; the other columns follow their longest cell. The two-character name
  // of f2 gets four spaces to match "Weekly", as widths count code points. The row of f3 ends in
  // blanks because the padding of the column before is kept when the last cell is empty.
  const CommandCase cases[] = {
      {"listing",
       {"audit", "templates"},
       replyWith("AuditListFilters", list),
       "AuditListFilters",
       requestText<pb::Empty>,
       "",
       "\nAudit filters:\n\n"
       "ID          NAME    SUBJECT ID  SUBJECT TYPES  EVENT TYPES  RISK LEVELS  TIME RANGE\n"
       "----------  ----    ----------  -------------  -----------  -----------  ----------\n"
       "f1          Weekly              x,y            login                     oneWeek\n"
       "f2          \u591c\u73ed      acc-1                                   high,low     A ~ "
       "B\n"
       "f3          Old                                                          \n"
       "f4          Zero                                                         threeDay\n"
       "f5          Two                                                          threeDay\n"
       "f6          Month                                                        oneMonth\n"},
      {"no filters",
       {"audit", "templates"},
       nullptr,
       "AuditListFilters",
       requestText<pb::Empty>,
       "",
       "\nAudit filters:\n\n"
       "ID          NAME  SUBJECT ID  SUBJECT TYPES  EVENT TYPES  RISK LEVELS  TIME RANGE\n"
       "----------  ----  ----------  -------------  -----------  -----------  ----------\n"},
      {"failure",
       {"audit", "templates"},
       failWith("AuditListFilters"),
       "AuditListFilters",
       requestText<pb::Empty>,
       "",
       failedWith("failed to get audit filters: "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

TEST(AuditTest, CreateAndDeleteTemplate) {
  // One case converts a self-defined range to local time, and its expected text ends in "Z".
  LocalZone zone(kUTC);
  // Creating a filter sends a time range even when no timespan is given, as range_type 2, so
  // filters made by this command do not end up without one. "high, low" is split at the comma and
  // trimmed, and "all" leaves the list empty. The name outside ASCII appears in the request text
  // as octal escapes of its UTF-8 bytes, which the raw string keeps as literal backslashes. A
  // missing required flag is reported before the manager is called.
  const CommandCase cases[] = {
      {"create with a timespan",
       {"audit", "create-template", "-n", "Weekly", "--timespan", "oneWeek"},
       nullptr,
       "AuditCreateFilter",
       requestText<pb::Audit::CreateFilterReq>,
       R"(filter_name: "Weekly" time_range { range_type: 3 })",
       "Successfully created new audit filter named 'Weekly'\n"},
      {"create with defaults sends a time range",
       {"audit", "create-template", "--name", "\u591c\u73ed"},
       nullptr,
       "AuditCreateFilter",
       requestText<pb::Audit::CreateFilterReq>,
       R"(filter_name: "\345\244\234\347\217\255" time_range { range_type: 2 })",
       "Successfully created new audit filter named '\u591c\u73ed'\n"},
      {"create with lists",
       {"audit", "create-template", "-n", "F", "--user-type", "all", "--event-type", "login",
        "--risk-level", "high, low", "--username", "acc-1"},
       nullptr,
       "AuditCreateFilter",
       requestText<pb::Audit::CreateFilterReq>,
       R"(filter_name: "F" subject_id: "acc-1" event_types: "login" risk_levels: "high" )"
       R"(risk_levels: "low" time_range { range_type: 2 })",
       "Successfully created new audit filter named 'F'\n"},
      {"create with a self-defined range",
       {"audit", "create-template", "-n", "F", "-t", "selfDefine", "-s", "1700000000000", "-e",
        "1700003600000"},
       nullptr,
       "AuditCreateFilter",
       requestText<pb::Audit::CreateFilterReq>,
       R"(filter_name: "F" time_range { range_type: 1 start: "2023-11-14T22:13:20Z" )"
       R"(end: "2023-11-14T23:13:20Z" })",
       "Successfully created new audit filter named 'F'\n"},
      {"create failure",
       {"audit", "create-template", "-n", "F"},
       failWith("AuditCreateFilter"),
       "AuditCreateFilter",
       requestText<pb::Audit::CreateFilterReq>,
       R"(filter_name: "F" time_range { range_type: 2 })",
       failedWith("filter creation failed: "),
       1},
      {"create without a name",
       {"audit", "create-template"},
       nullptr,
       "AuditCreateFilter",
       nullptr,
       std::nullopt,
       "required flag(s) \"name\" not set\n",
       1},
      {"delete",
       {"audit", "delete-template", "-i", "F"},
       nullptr,
       "AuditDeleteFilter",
       requestText<pb::Audit::Filter::Id>,
       R"(id: "F")",
       "Successfully deleted audit filter id F\n"},
      {"delete failure",
       {"audit", "delete-template", "--id", "F"},
       failWith("AuditDeleteFilter"),
       "AuditDeleteFilter",
       requestText<pb::Audit::Filter::Id>,
       R"(id: "F")",
       failedWith("failed to delete audit filter: "),
       1},
      {"delete without an id",
       {"audit", "delete-template"},
       nullptr,
       "AuditDeleteFilter",
       nullptr,
       std::nullopt,
       "required flag(s) \"id\" not set\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

TEST(AuditTest, CreateTemplateSendsLocalTimeBounds) {
  // East of UTC, so that bounds sent in UTC by mistake would differ from the expected text; under
  // kUTC the two could not be told apart.
  LocalZone zone(kEast8);
  Session s;
  const ProcessResult r = s.run({"audit", "create-template", "-n", "F", "-t", "custom", "-s",
                                 "1700000000000", "-e", "1700003600000"});
  EXPECT_EQ(r.out, "Successfully created new audit filter named 'F'\n");
  const auto sent = s.requests<pb::Audit::CreateFilterReq>("AuditCreateFilter");
  ASSERT_EQ(sent.size(), 1u);
  // The bounds are turned into text when the filter is saved, with the offset of the zone in which
  // the command ran. That text is what is stored, not the milliseconds from the command line.
  EXPECT_EQ(textOf(sent[0]),
            R"(filter_name: "F" time_range { range_type: 1 start: "2023-11-15T06:13:20+08:00" )"
            R"(end: "2023-11-15T07:13:20+08:00" })");
}

// An update works in two calls: it lists the saved filters, finds the record by its id, lays the
// given flags over it and sends the complete record back. Fields without a flag must therefore be
// repeated in the request, which is what most cases check.
TEST(AuditTest, UpdateTemplate) {
  LocalZone zone(kUTC);
  // The fields of f-1 between its name and its range, in the order in which the text form prints
  // them. It has to match savedFilters(); the cases put id and name in front and a range behind
  // it.
  const std::string stored =
      R"(subject_id: "acc-1" subject_types: "x" subject_types: "y" event_types: "login" )"
      R"(risk_levels: "high")";
  // Kept apart from `stored` because the range is replaced as a unit: the case with only a start
  // time keeps all the other fields but expects this part to become range_type 2 without bounds.
  const std::string storedRange =
      R"(time_range { range_type: 1 start: "2024-01-01T00:00:00Z" end: "2024-01-02T00:00:00Z" })";
  const std::string ok = "Successfully updated audit filter with ID 'f-1'\n";
  // A flag that is given with an empty value clears its field, while a flag left out keeps it, so
  // `--username ""` removes the subject. One time flag is enough to rebuild the whole range: "-s"
  // alone gives range_type 2 and discards the stored bounds. Without time flags the range is sent
  // back as stored, and f-2, which has none, does not gain one. An unknown id or a failed listing
  // must end the command before an update is sent.
  const CommandCase cases[] = {
      {"a new name only",
       {"audit", "update-template", "--id", "f-1", "--name", "Renamed"},
       replyWith("AuditListFilters", savedFilters()),
       "AuditUpdateFilter",
       requestText<pb::Audit::UpdateFilterReq>,
       R"(id: "f-1" filter_name: "Renamed" )" + stored + " " + storedRange,
       ok},
      {"nothing given sends the stored record",
       {"audit", "update-template", "--id", "f-1"},
       replyWith("AuditListFilters", savedFilters()),
       "AuditUpdateFilter",
       requestText<pb::Audit::UpdateFilterReq>,
       R"(id: "f-1" filter_name: "Night shift" )" + stored + " " + storedRange,
       ok},
      {"all clears a list; an empty username clears the subject",
       {"audit", "update-template", "--id", "f-1", "--user-type", "all", "--username", ""},
       replyWith("AuditListFilters", savedFilters()),
       "AuditUpdateFilter",
       requestText<pb::Audit::UpdateFilterReq>,
       R"(id: "f-1" filter_name: "Night shift" event_types: "login" risk_levels: "high" )" +
           storedRange,
       ok},
      {"only a start time rebuilds the range as three days",
       {"audit", "update-template", "--id", "f-1", "-s", "1700000000000"},
       replyWith("AuditListFilters", savedFilters()),
       "AuditUpdateFilter",
       requestText<pb::Audit::UpdateFilterReq>,
       R"(id: "f-1" filter_name: "Night shift" )" + stored + " time_range { range_type: 2 }",
       ok},
      {"a self-defined range",
       {"audit", "update-template", "--id", "f-1", "-t", "Custom", "-s", "1700000000000", "-e",
        "1700003600000", "--event-type", "a,b", "--risk-level", " mid "},
       replyWith("AuditListFilters", savedFilters()),
       "AuditUpdateFilter",
       requestText<pb::Audit::UpdateFilterReq>,
       R"(id: "f-1" filter_name: "Night shift" subject_id: "acc-1" subject_types: "x" )"
       R"(subject_types: "y" event_types: "a" event_types: "b" risk_levels: "mid" )"
       R"(time_range { range_type: 1 start: "2023-11-14T22:13:20Z" )"
       R"(end: "2023-11-14T23:13:20Z" })",
       ok},
      {"a filter stored without a range keeps none",
       {"audit", "update-template", "--id", "f-2", "-n", "B2"},
       replyWith("AuditListFilters", savedFilters()),
       "AuditUpdateFilter",
       requestText<pb::Audit::UpdateFilterReq>,
       R"(id: "f-2" filter_name: "B2" event_types: "delete")",
       "Successfully updated audit filter with ID 'f-2'\n"},
      {"an unknown id",
       {"audit", "update-template", "--id", "f-9", "-n", "X"},
       replyWith("AuditListFilters", savedFilters()),
       "AuditUpdateFilter",
       nullptr,
       std::nullopt,
       "audit filter with ID 'f-9' not found\n",
       1},
      {"the listing fails",
       {"audit", "update-template", "--id", "f-1"},
       failWith("AuditListFilters"),
       "AuditUpdateFilter",
       nullptr,
       std::nullopt,
       failedWith("failed to fetch audit filters: "),
       1},
      {"the update fails",
       {"audit", "update-template", "--id", "f-2"},
       [](FakeManager& m) {
         // The lookup has to succeed for the update to be reached, so this case scripts both
         // calls; failing only the update without a filter list would end in the "not found"
         // message for the id instead.
         m.Reply("AuditListFilters", savedFilters());
         m.Fail("AuditUpdateFilter", grpc::StatusCode::NOT_FOUND, kNotFoundStatus);
       },
       "AuditUpdateFilter",
       requestText<pb::Audit::UpdateFilterReq>,
       R"(id: "f-2" filter_name: "Bare" event_types: "delete")",
       failedWith("audit filter update failed: "),
       1},
      {"without an id",
       {"audit", "update-template", "-n", "X"},
       nullptr,
       "AuditUpdateFilter",
       nullptr,
       std::nullopt,
       "required flag(s) \"id\" not set\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

TEST(AuditTest, UpdateTemplateSendsLocalTimeBounds) {
  LocalZone zone(kEast8);
  Session s;
  // f-2 has no stored range, so the one in the request can only come from the flags.
  s.manager.Reply("AuditListFilters", savedFilters());
  const ProcessResult r =
      s.run({"audit", "update-template", "--id", "f-2", "-t", "custom", "-e", "1700003600000"});
  EXPECT_EQ(r.out, "Successfully updated audit filter with ID 'f-2'\n");
  const auto sent = s.requests<pb::Audit::UpdateFilterReq>("AuditUpdateFilter");
  ASSERT_EQ(sent.size(), 1u);
  // Only the end was given, and the expected range has no start: a missing bound is left out and
  // not filled with a default. The name and the event type of f-2 are sent along unchanged.
  EXPECT_EQ(textOf(sent[0]),
            R"(id: "f-2" filter_name: "Bare" event_types: "delete" time_range { range_type: 1 )"
            R"(end: "2023-11-15T07:13:20+08:00" })");
}

}  // namespace
}  // namespace e2e
