/*
 * Pins down how audit filter flags become a filter message and how stored filters are shown as
 * text. The first tests feed tables to single helpers. The fixture then runs the whole path: a
 * flag line is parsed, a filter is built from it, and with a template id a saved filter is fetched
 * over gRPC from a server inside the test process. Messages are compared as one-line debug text,
 * so an unset field must be missing there. Timestamps depend on the process's time zone, so tests
 * with bounds set it through LocalZone first.
 */
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/shared/audit_filter.h"

namespace cmd {
namespace {

// Runs the test's body with the process's local time zone set by a POSIX TZ rule, and puts the
// previous zone back afterwards.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    // The value is copied into a string because the setenv below may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalZone() {
    // An unset TZ and an empty one mean different things to tzset, so the absent case is put back
    // with unsetenv and not with an empty value.
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(AuditFilterValuesTest, TrimsAndDropsAllAndEmptyValues) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> want;
  };
  // Trimming comes before the comparison with all, so " all " is dropped too. Only the whole word
  // counts, in whatever case: alle and a ll stay. Order and duplicates are kept, and inner spaces
  // are untouched: mid level stays one value.
  const Case cases[] = {
      {{}, {}},
      {{"all"}, {}},
      {{"ALL"}, {}},
      {{"All", "aLl"}, {}},
      {{"all", "Admin"}, {"Admin"}},
      {{"  high  "}, {"high"}},
      {{"\thigh\n"}, {"high"}},
      {{"\u3000high\u00a0"}, {"high"}},  // Unicode white space
      {{"", "   ", "\t"}, {}},
      {{" all "}, {}},
      {{"x", "x", "y"}, {"x", "x", "y"}},
      {{"b", "a"}, {"b", "a"}},
      {{"al l", "alle", "a ll"}, {"al l", "alle", "a ll"}},
      {{"mid level"}, {"mid level"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(auditFilterValues(c.in), c.want) << ::testing::PrintToString(c.in);
  }
}

TEST(AuditTimestampTest, LocalTimeWithWholeSeconds) {
  struct Case {
    const char* tz;
    int64_t ms;
    std::string want;
  };
  // Zero means no time and gives an empty text, not 1970. Other values go down to whole seconds
  // toward minus infinity: -1001 ms becomes -2 s, hence 23:59:58. POSIX zone rules count the
  // offset westward, so CST-8 is eight hours ahead of UTC and prints +08:00.
  const Case cases[] = {
      {"UTC0", 0, ""},
      {"CST-8", 0, ""},
      {"UTC0", 1700000000000, "2023-11-14T22:13:20Z"},
      {"UTC0", 1700003600000, "2023-11-14T23:13:20Z"},
      {"CST-8", 1700000000000, "2023-11-15T06:13:20+08:00"},
      {"CST-8", 1700003600000, "2023-11-15T07:13:20+08:00"},
      {"UTC0", 1700000000999, "2023-11-14T22:13:20Z"},  // truncated, not rounded
      {"UTC0", 1, "1970-01-01T00:00:00Z"},
      {"UTC0", -1, "1969-12-31T23:59:59Z"},  // toward earlier times
      {"UTC0", -1000, "1969-12-31T23:59:59Z"},
      {"UTC0", -1001, "1969-12-31T23:59:58Z"},
      {"UTC0", 1700000000, "1970-01-20T16:13:20Z"},  // seconds taken for milliseconds
      {"NST3:30", 1700000000000, "2023-11-14T18:43:20-03:30"},
      {"IST-5:30", 1700000000000, "2023-11-15T03:43:20+05:30"},
  };
  for (const Case& c : cases) {
    LocalZone zone(c.tz);
    EXPECT_EQ(auditTimestamp(c.ms), c.want) << c.tz << " " << c.ms;
  }
}

TEST(AuditRangeTypeTest, LowerCasedWordsGiveTheirCodes) {
  struct Case {
    std::string word;
    int32_t want;
  };
  // Separators are not normalized, so near spellings can differ: Seven-Days and seven_day give 3,
  // but seven-day falls through to 2, which is also the answer for an empty or unknown word.
  const Case cases[] = {
      {"selfDefine", 1},
      {"SelfDefine", 1},
      {"selfdefine", 1},
      {"SELF-DEFINE", 1},
      {"self-define", 1},
      {"Custom", 1},
      {"oneWeek", 3},
      {"ONEWEEK", 3},
      {"sevenDay", 3},
      {"seven_day", 3},
      {"Seven-Days", 3},
      {"7d", 3},
      {"7D", 3},
      {"oneMonth", 4},
      {"ONEMONTH", 4},
      {"Month", 4},
      {"30d", 4},
      {"30D", 4},
      {"threeDay", 2},
      {"threeday", 2},
      {"", 2},
      {"bogus", 2},
      {"seven-day", 2},
      {"7 d", 2},
      // No trimming.
      {" oneWeek", 2},
      {"oneWeek ", 2},
      {"custom\n", 2},
      // Unicode lower-casing of every code point: the dotted capital I and the Kelvin sign
      // lower-case to ASCII letters, the full-width digit does not become a digit.
      {"SELFDEF\u0130NE", 1},
      {"ONEWEE\u212A", 3},
      {"\uff17d", 2},
      {"ONEMONTH\xff", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(auditRangeType(c.word), c.want) << c.word;
}

TEST(AuditTimeRangeTest, BoundsOnlyForASelfDefinedRange) {
  struct Case {
    const char* tz;
    std::string timespan;
    int64_t start, end;
    std::string want;  // the range's one-line text
  };
  // Start and end are used only for code 1; oneWeek with both bounds still yields range_type 3
  // alone. A bound of zero has an empty timestamp and drops out of the text, so a range can have
  // only an end.
  const Case cases[] = {
      {"UTC0", "threeDay", 0, 0, "range_type: 2"},
      {"UTC0", "oneWeek", 1700000000000, 1700003600000, "range_type: 3"},
      {"UTC0", "oneMonth", 1700000000000, 0, "range_type: 4"},
      {"UTC0", "bogus", 1700000000000, 1700003600000, "range_type: 2"},
      {"UTC0", "custom", 1700000000000, 1700003600000,
       R"(range_type: 1 start: "2023-11-14T22:13:20Z" end: "2023-11-14T23:13:20Z")"},
      {"CST-8", "selfDefine", 1700000000000, 1700003600000,
       R"(range_type: 1 start: "2023-11-15T06:13:20+08:00" end: "2023-11-15T07:13:20+08:00")"},
      {"UTC0", "selfDefine", 0, 0, "range_type: 1"},
      {"UTC0", "selfDefine", 0, 1700003600000, R"(range_type: 1 end: "2023-11-14T23:13:20Z")"},
      // A start after the end goes as it is.
      {"UTC0", "selfDefine", 1700003600000, 1700000000000,
       R"(range_type: 1 start: "2023-11-14T23:13:20Z" end: "2023-11-14T22:13:20Z")"},
  };
  for (const Case& c : cases) {
    LocalZone zone(c.tz);
    EXPECT_EQ(auditTimeRange(c.timespan, c.start, c.end).ShortDebugString(), c.want)
        << c.tz << " " << c.timespan;
  }
}

TEST(AuditSummaryReqTest, TheRangeOfTheWordAndTheTrendType) {
  struct Case {
    const char* tz;
    std::string timespan;
    int64_t start, end;
    int32_t trend;
    std::string want;
  };
  // The bounds follow the same rule as in auditTimeRange and appear for code 1 only. A trend of 0
  // is missing from the text, as the 7d case shows.
  const Case cases[] = {
      {"UTC0", "threeDay", 0, 0, 24, "range_type: 2 trend_type: 24"},
      {"UTC0", "oneMonth", 1700000000000, 1700003600000, 24, "range_type: 4 trend_type: 24"},
      {"UTC0", "threeDay", 1700000000000, 1700003600000, 24, "range_type: 2 trend_type: 24"},
      {"UTC0", "7d", 0, 0, 0, "range_type: 3"},
      {"CST-8", "SelfDefine", 1700000000000, 1700003600000, 24,
       R"(range_type: 1 trend_type: 24 start: "2023-11-15T06:13:20+08:00" )"
       R"(end: "2023-11-15T07:13:20+08:00")"},
      {"UTC0", "custom", 1700000000000, 0, 24,
       R"(range_type: 1 trend_type: 24 start: "2023-11-14T22:13:20Z")"},
  };
  for (const Case& c : cases) {
    LocalZone zone(c.tz);
    EXPECT_EQ(auditSummaryReq(c.timespan, c.start, c.end, c.trend).ShortDebugString(), c.want)
        << c.tz << " " << c.timespan;
  }
}

TEST(AuditFormatFieldsTest, SortedKeyValuePairs) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string want;
  };
  // Keys and values are written without quoting: key a,b with value c=d prints as a,b=c=d.
  const Case cases[] = {
      {{}, ""},
      {{{"a", "1"}}, "a=1"},
      {{{"b", "2"}, {"a", "1"}}, "a=1, b=2"},
      {{{"ip", "10.0.0.1"}, {"Zone", "x y"}, {"", "empty key"}, {"k", ""}},
       "=empty key, Zone=x y, ip=10.0.0.1, k="},
      // Ascending byte order: upper case before lower case, multi-byte text last.
      {{{"\u00e9", "e"}, {"z", "z"}, {"Z", "Z"}}, "Z=Z, z=z, \u00e9=e"},
      {{{"a,b", "c=d"}}, "a,b=c=d"},
  };
  for (const Case& c : cases) {
    google::protobuf::Map<std::string, std::string> m;
    // A protobuf Map has no defined iteration order, so the sorted text has to come from
    // auditFormatFields itself and not from the insertion order here.
    for (const auto& [k, v] : c.fields) m[k] = v;
    EXPECT_EQ(auditFormatFields(m), c.want);
  }
}

TEST(AuditTimeRangeDisplayTest, TextOfAStoredRange) {
  struct Case {
    std::optional<int32_t> code;  // nullopt: no range stored
    std::string start, end;
    std::string want;
  };
  // Only code 1 shows the bounds; code 3 with A and B still prints oneWeek. The codes 0, 5 and -1
  // print as threeDay, like code 2.
  const Case cases[] = {
      {std::nullopt, "", "", ""}, {1, "A", "B", "A ~ B"},  {1, "", "", " ~ "},
      {2, "", "", "threeDay"},    {0, "", "", "threeDay"}, {3, "A", "B", "oneWeek"},
      {4, "", "", "oneMonth"},    {5, "", "", "threeDay"}, {-1, "", "", "threeDay"},
  };
  for (const Case& c : cases) {
    pb::Audit::Filter f;
    if (c.code) {
      // The first mutable_time_range call creates the submessage, so a code of 0 still counts as a
      // stored range and prints threeDay. Without a call the range stays absent and the text is
      // empty.
      f.mutable_time_range()->set_range_type(*c.code);
      f.mutable_time_range()->set_start(c.start);
      f.mutable_time_range()->set_end(c.end);
    }
    EXPECT_EQ(auditTimeRangeDisplay(f), c.want);
  }
}

// ---------------------------------------------------------------------------------------------
// auditFilterFromFlags, against a manager in this process that holds the saved filters.

class SavedFilters final : public pb::ZorvManager::Service {
 public:
  grpc::Status AuditListFilters(grpc::ServerContext*, const pb::Empty*,
                                pb::Audit::Filter::List* resp) override {
    // Counted before the failure check, so a refused call counts as well. The handler runs on a
    // server thread, so tests touch these fields only outside a call.
    ++calls;
    if (fail) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "manager is down");
    *resp = list;
    return grpc::Status::OK;
  }

  pb::Audit::Filter::List list;
  bool fail = false;
  int calls = 0;
};

class AuditFilterFromFlagsTest : public ::testing::Test {
 protected:
  // Starts the server first and only then builds the channel, because the port is not known
  // before. A fatal failure here skips the test body but still runs TearDown, which is why that
  // checks server_.
  void SetUp() override {
    grpc::ServerBuilder builder;
    int port = 0;
    // Port 0 lets the system pick a free one, so parallel runs don't collide; the number is stored
    // in port once BuildAndStart has bound it.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&saved_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    auto manager = std::make_shared<client::ManagerClient>();
    manager->channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                                           grpc::InsecureChannelCredentials());
    manager->stub = pb::ZorvManager::NewStub(manager->channel);
    ctx_.client = manager;
    ctx_.deadline = std::chrono::system_clock::now() + std::chrono::seconds(10);

    // This filter sets more than the result takes over: display_name and device_id don't appear in
    // the expected texts below. Its bounds A and B are no timestamps, which shows that a saved
    // range is passed on verbatim.
    pb::Audit::Filter& custom = *saved_.list.add_filters();
    custom.set_id("f-custom");
    custom.set_filter_name("Night shift");
    custom.set_subject_id("acc-1");
    custom.set_display_name("not copied");
    custom.set_device_id("not copied either");
    custom.add_subject_types("Admin");
    custom.add_event_types("login");
    custom.add_event_types("delete");
    custom.add_risk_levels("high");
    custom.mutable_time_range()->set_range_type(1);
    custom.mutable_time_range()->set_start("A");
    custom.mutable_time_range()->set_end("B");
    pb::Audit::Filter& bare = *saved_.list.add_filters();
    bare.set_id("f-bare");
    bare.set_filter_name("No range");
    bare.add_risk_levels("low");
    // A second filter with an id already used is never the one taken.
    pb::Audit::Filter& twin = *saved_.list.add_filters();
    twin.set_id("f-custom");
    twin.set_filter_name("twin");
  }
  void TearDown() override {
    if (server_) server_->Shutdown();
  }

  // auditFilterFromFlags for a command line of the filter flags.
  util::Result<pb::Audit::Filter> fromFlags(const std::vector<std::string>& args) {
    // A fresh command per call, so that no flag stays marked as given from an earlier case. The
    // flags write into f, which must be filled by Parse before the filter is built.
    cli::Command c("log", "");
    auditFilterFlagValues f;
    c.Flags().StringVarP(&f.templateID, "template-id", "i", "", "");
    c.Flags().StringVar(&f.username, "username", "", "");
    addAuditListFlags(c, &f.userTypes, &f.eventTypes, &f.riskLevels, {"all"});
    addAuditTimeFlags(c, &f.timespan, &f.startTime, &f.endTime);
    if (util::Error err = c.Flags().Parse(args)) return err;
    return auditFilterFromFlags(ctx_, c, f);
  }

  // Declared before server_ so that it is destroyed after it; the server keeps only a pointer to
  // the service.
  SavedFilters saved_;
  std::unique_ptr<grpc::Server> server_;
  CallContext ctx_;
};

TEST_F(AuditFilterFromFlagsTest, FiltersFromFlagsAndSavedFilters) {
  LocalZone zone("UTC0");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want;  // the filter's one-line text, or the error's text
    int wantListCalls;
  };
  // Without a template id the filter is built from flags alone and the manager isn't asked. With
  // one, the saved filter is the base and only flags present on the command line replace parts of
  // it, even if they carry the default value. A given list replaces the saved list: low,mid takes
  // the place of high. The time flags count as one group: an end time alone rebuilds the range
  // from the default timespan, so A and B vanish and the given end is dropped with code 2.
  const Case cases[] = {
      {"defaults", {}, "time_range { range_type: 2 }", 0},
      {"flags alone",
       {"--username", "acc-9", "--user-type", "all,Admin", "--event-type", "ALL", "--risk-level",
        " high ", "-t", "custom", "-s", "1700000000000", "-e", "1700003600000"},
       R"(subject_id: "acc-9" subject_types: "Admin" risk_levels: "high" time_range { )"
       R"(range_type: 1 start: "2023-11-14T22:13:20Z" end: "2023-11-14T23:13:20Z" })",
       0},
      {"bounds without a self-defined range are dropped",
       {"-s", "1700000000000", "-e", "1700003600000"},
       "time_range { range_type: 2 }",
       0},
      {"repeated list flags accumulate",
       {"--event-type", "login", "--event-type", "logout,login"},
       R"(event_types: "login" event_types: "logout" event_types: "login" )"
       R"(time_range { range_type: 2 })",
       0},
      {"the saved filter as it is",
       {"-i", "f-custom"},
       R"(id: "f-custom" filter_name: "Night shift" subject_id: "acc-1" subject_types: "Admin" )"
       R"(event_types: "login" event_types: "delete" risk_levels: "high" time_range { )"
       R"(range_type: 1 start: "A" end: "B" })",
       1},
      {"a saved filter without a range keeps none",
       {"--template-id", "f-bare"},
       R"(id: "f-bare" filter_name: "No range" risk_levels: "low")",
       1},
      {"given flags refine it",
       {"-i", "f-custom", "--username", "acc-2", "--risk-level", "low,mid"},
       R"(id: "f-custom" filter_name: "Night shift" subject_id: "acc-2" subject_types: "Admin" )"
       R"(event_types: "login" event_types: "delete" risk_levels: "low" risk_levels: "mid" )"
       R"(time_range { range_type: 1 start: "A" end: "B" })",
       1},
      {"an explicitly empty username clears the subject; all clears a list",
       {"-i", "f-custom", "--username=", "--user-type", "all", "--event-type", "ALL"},
       R"(id: "f-custom" filter_name: "Night shift" risk_levels: "high" )"
       R"(time_range { range_type: 1 start: "A" end: "B" })",
       1},
      {"a default value given explicitly still counts",
       {"-i", "f-bare", "--timespan", "threeDay"},
       R"(id: "f-bare" filter_name: "No range" risk_levels: "low" time_range { range_type: 2 })",
       1},
      {"only an end time rebuilds the range with the default timespan",
       {"-i", "f-custom", "--end-time", "1700003600000"},
       R"(id: "f-custom" filter_name: "Night shift" subject_id: "acc-1" subject_types: "Admin" )"
       R"(event_types: "login" event_types: "delete" risk_levels: "high" )"
       R"(time_range { range_type: 2 })",
       1},
      {"a self-defined range from the flags replaces the saved one",
       {"-i", "f-bare", "-t", "SELFDEFINE", "-s", "1700000000000"},
       R"(id: "f-bare" filter_name: "No range" risk_levels: "low" time_range { range_type: 1 )"
       R"(start: "2023-11-14T22:13:20Z" })",
       1},
      {"ids compare exactly",
       {"-i", "F-CUSTOM"},
       "no audit filter matching given id F-CUSTOM found",
       1},
      {"an id with spaces is not trimmed",
       {"-i", " f-bare"},
       "no audit filter matching given id  f-bare found",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server lives for the whole test, so the count is reset for each case; 0 shows that no
    // listing was requested.
    saved_.calls = 0;
    auto got = fromFlags(c.args);
    EXPECT_EQ(got.ok() ? got->ShortDebugString() : got.error().text(), c.want);
    EXPECT_EQ(saved_.calls, c.wantListCalls);
  }
}

TEST_F(AuditFilterFromFlagsTest, AFailedListingNamesTheTemplate) {
  saved_.fail = true;
  auto got = fromFlags({"-i", "f-custom"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "failed to get audit filter of id f-custom: manager is down");
}

}  // namespace
}  // namespace cmd
