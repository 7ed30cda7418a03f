// The audit log: events recorded by every changing call and every login, their listing,
// export and statistics, and saved filters.

#include <algorithm>
#include <ctime>
#include <optional>

#include "service.h"

namespace sandbox {

namespace {

using grpc::Status;

// RFC 3339 text with whole or fractional seconds and "Z" or a numeric offset.
std::optional<Clock::time_point> parseTime(const std::string& text) {
  // Zeroed so that the fields sscanf does not fill hold no garbage when timegm reads them.
  std::tm tm{};
  int consumed = 0;
  // %n stores how many characters were read but is not counted in the result, so a full match
  // returns 6.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6)
    return std::nullopt;
  // struct tm counts years from 1900 and months from 0: the year 2000 becomes 100 and March
  // becomes 2.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::string rest = text.substr(static_cast<size_t>(consumed));
  // The fraction is skipped, not kept, so times compare at whole seconds: 10:00:00.75Z and
  // 10:00:00Z are the same instant.
  if (!rest.empty() && rest[0] == '.') {
    size_t i = 1;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
    rest = rest.substr(i);
  }
  long offset = 0;
  if (rest == "Z" || rest == "z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    // In "-05:30" the hours are characters 1 and 2 and the minutes 4 and 5: 5 * 3600 + 30 * 60 =
    // 19800, negated to -19800.
    const long h = std::strtol(rest.substr(1, 2).c_str(), nullptr, 10);
    const long m = std::strtol(rest.substr(4, 2).c_str(), nullptr, 10);
    offset = (h * 3600 + m * 60) * (rest[0] == '-' ? -1 : 1);
  } else {
    // A time without a zone, or with other text after the seconds, is refused instead of being
    // taken as UTC.
    return std::nullopt;
  }
  // The offset is subtracted to reach UTC: 10:00:00+02:00 is 08:00:00Z. timegm reads the fields as
  // UTC, where mktime would apply the machine's own time zone.
  const std::time_t t = timegm(&tm) - offset;
  return Clock::from_time_t(t);
}

// What select looks for. The three lists are borrowed, not copied, so the request or static list
// behind them must outlive the query. It is filled by position in braces in several places, so
// reordering the fields means changing those too.
struct Query {
  std::string subjectId;
  std::string deviceId;
  const google::protobuf::RepeatedPtrField<std::string>* subjectTypes;
  const google::protobuf::RepeatedPtrField<std::string>* eventTypes;
  const google::protobuf::RepeatedPtrField<std::string>* riskLevels;
  int rangeType = 0;
  std::string start, end;
};

// The instants a range code covers at `now`; nullopt bounds are open.
std::pair<std::optional<Clock::time_point>, std::optional<Clock::time_point>> bounds(
    int rangeType, const std::string& start, const std::string& end, Clock::time_point now) {
  using std::chrono::hours;
  // Code 1 takes the caller's own times, where a text that does not parse leaves that side open.
  // Codes 2, 3 and 4 reach back 3, 7 and 30 days from `now` with no upper bound, and other codes
  // do not limit the time.
  switch (rangeType) {
    case 1:
      return {parseTime(start), parseTime(end)};
    case 2:
      return {now - hours(72), std::nullopt};
    case 3:
      return {now - hours(24 * 7), std::nullopt};
    case 4:
      return {now - hours(24 * 30), std::nullopt};
    default:
      return {std::nullopt, std::nullopt};
  }
}

// All conditions must hold; an empty subject or device id does not restrict. Both time bounds are
// inclusive, and an event whose own timestamp does not parse is kept whatever the range.
bool matches(const pb::Audit::Event& e, const Query& q, Clock::time_point now) {
  if (!q.subjectId.empty() && e.subject_id() != q.subjectId) return false;
  if (!q.deviceId.empty() && e.device_id() != q.deviceId) return false;
  if (!allows(*q.subjectTypes, e.subject_type()) || !allows(*q.eventTypes, e.event_type()) ||
      !allows(*q.riskLevels, e.risk_level()))
    return false;
  const auto [from, to] = bounds(q.rangeType, q.start, q.end, now);
  const std::optional<Clock::time_point> at = parseTime(e.timestamp());
  if (!at) return true;
  if (from && *at < *from) return false;
  if (to && *at > *to) return false;
  return true;
}

// The matching events, newest first.
std::vector<const pb::Audit::Event*> select(const Store& store, const Query& q,
                                            Clock::time_point now) {
  // The order comes from walking the store backwards, not from sorting, so it relies on events
  // being appended as they happen. The pointers lead into the store and hold only while its events
  // are left alone.
  std::vector<const pb::Audit::Event*> out;
  for (auto it = store.events.rbegin(); it != store.events.rend(); ++it)
    if (matches(*it, q, now)) out.push_back(&*it);
  return out;
}

// Quotes a field only when it holds a comma, a quote or a line feed, and doubles inner quotes: a
// "b", c becomes "a ""b"", c".
std::string csvField(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

// Serves both summary calls: `out` receives totals and trend, `trendOnly` the trend alone, and a
// null pointer skips that part.
void summarize(const Store& store, const pb::Audit::SummaryReq& req, Clock::time_point now,
               pb::Audit::Summary* out, pb::Audit::SummaryTrend* trendOnly) {
  // Static because the query keeps just a pointer to this empty list.
  static const google::protobuf::RepeatedPtrField<std::string> kAll;
  const Query q{"", "", &kAll, &kAll, &kAll, req.range_type(), req.start(), req.end()};
  const std::vector<const pb::Audit::Event*> events = select(store, q, now);
  if (out != nullptr) {
    std::map<std::string, std::pair<std::string, int>> alarmUsers;
    for (const pb::Audit::Event* e : events) {
      const bool alarm = e->risk_level() != "normal";
      if (e->risk_level() == "low")
        out->set_low_num(out->low_num() + 1);
      else if (e->risk_level() == "mid")
        out->set_mid_num(out->mid_num() + 1);
      else if (e->risk_level() == "high")
        out->set_high_num(out->high_num() + 1);
      else
        out->set_normal_num(out->normal_num() + 1);
      ++(*out->mutable_event_types())[e->event_type()];
      ++(*out->mutable_event_subjects())[e->subject_type()];
      if (alarm) {
        ++(*out->mutable_alarm_types())[e->event_type()];
        ++(*out->mutable_alarm_subjects())[e->subject_type()];
        auto& u = alarmUsers[e->subject_id()];
        u.first = e->display_name();
        ++u.second;
      }
    }
    std::vector<std::pair<std::string, std::pair<std::string, int>>> top(alarmUsers.begin(),
                                                                         alarmUsers.end());
    // The map hands the users over in order of account id and the stable sort keeps that order
    // among equals: counts u1=2, u2=5, u3=2 give u2, u1, u3.
    std::stable_sort(top.begin(), top.end(), [](const auto& a, const auto& b) {
      return a.second.second > b.second.second;
    });
    for (const auto& [id, u] : top) {
      auto* au = out->add_alarm_users();
      au->set_account_id(id);
      au->set_display_name(u.first);
      au->set_num(u.second);
    }
  }
  // Trend buckets of `trend_type` hours (24 when unset) over the range, oldest first.
  const int hoursPerBucket = req.trend_type() > 0 ? req.trend_type() : 24;
  auto [from, to] = bounds(req.range_type(), req.start(), req.end(), now);
  const Clock::time_point last = to.value_or(now);
  // A range without a start gets buckets for the last 72 hours only, three at the default size,
  // while the totals above still count older events.
  const Clock::time_point first = from.value_or(last - std::chrono::hours(72));
  const auto step = std::chrono::hours(hoursPerBucket);
  // The size test does not change during the loop, so too fine a trend is left out whole, not cut
  // short: 30 days in 1-hour buckets is 720 steps and yields none, in 24-hour buckets 30.
  for (Clock::time_point b = first; b < last && (last - first) / step <= 400; b += step) {
    pb::Audit::Trend t;
    t.set_start(rfc3339(b));
    // The last bucket's end is cut to the range: 60 hours in 24-hour steps end with a bucket of
    // 12.
    t.set_end(rfc3339(std::min(b + step, last)));
    for (const pb::Audit::Event* e : events) {
      const std::optional<Clock::time_point> at = parseTime(e->timestamp());
      // Buckets include their start and exclude their end, so an event on a boundary is counted
      // once, in the later one.
      if (!at || *at < b || *at >= b + step) continue;
      t.set_event(t.event() + 1);
      if (e->risk_level() != "normal") t.set_alarm(t.alarm() + 1);
    }
    if (out != nullptr) *out->add_trends() = t;
    if (trendOnly != nullptr) *trendOnly->add_trends() = t;
  }
}

// A template because the create and update requests are separate message types with the same
// fields. It overwrites everything but the id, so an update replaces the filter instead of merging
// into it.
template <class Req>
void fillFilter(Store& store, pb::Audit::Filter& f, const Req& req) {
  f.set_filter_name(req.filter_name());
  f.set_subject_id(req.subject_id());
  // The display name is copied as it is when the filter is saved, and is empty for an unknown
  // account.
  const Account* a = store.account(req.subject_id());
  f.set_display_name(a != nullptr ? a->info.display_name() : "");
  f.set_device_id(req.device_id());
  *f.mutable_subject_types() = req.subject_types();
  *f.mutable_event_types() = req.event_types();
  *f.mutable_risk_levels() = req.risk_levels();
  if (req.has_time_range())
    *f.mutable_time_range() = req.time_range();
  else
    f.clear_time_range();
}

// `exceptId` lets a filter keep its own name on update; creation passes an empty id. Names compare
// exactly, so "Lab" and "lab" are different.
bool filterNameTaken(const Store& store, const std::string& name, const std::string& exceptId) {
  for (const pb::Audit::Filter& f : store.filters)
    if (f.filter_name() == name && f.id() != exceptId) return true;
  return false;
}

}  // namespace

Status Sandbox::AuditGetSummary(grpc::ServerContext* ctx, const pb::Audit::SummaryReq* req,
                                pb::Audit::Summary* out) {
  return serve(ctx, "AuditGetSummary", Need::kOperationAdmin, [&](Call& c) {
    summarize(c.store, *req, c.now, out, nullptr);
    return Status::OK;
  });
}

Status Sandbox::AuditGetSummaryTrend(grpc::ServerContext* ctx, const pb::Audit::SummaryReq* req,
                                     pb::Audit::SummaryTrend* out) {
  return serve(ctx, "AuditGetSummaryTrend", Need::kOperationAdmin, [&](Call& c) {
    summarize(c.store, *req, c.now, nullptr, out);
    return Status::OK;
  });
}

Status Sandbox::AuditListEvents(grpc::ServerContext* ctx, const pb::Audit::ListReq* req,
                                pb::Audit::Event::List* out) {
  return serve(ctx, "AuditListEvents", Need::kOperationAdmin, [&](Call& c) {
    // Without this check a text that does not parse would open that side of the range and list
    // more than was asked for. Empty texts are refused too.
    if (req->range_type() == 1 && (!parseTime(req->start()) || !parseTime(req->end())))
      return invalid("start", "a self-defined range needs RFC 3339 start and end times");
    const Query q{req->subject_id(),  req->device_id(),  &req->subject_type(), &req->event_type(),
                  &req->risk_level(), req->range_type(), req->start(),         req->end()};
    const std::vector<const pb::Audit::Event*> found = select(c.store, q, c.now);
    const PageWindow w = pageWindow(found.size(), req->page(), req->page_size());
    // The total counts all matches, not those of the page, while page and size are the ones
    // pageWindow settled on.
    out->set_total(static_cast<int32_t>(found.size()));
    out->set_page(static_cast<int32_t>(w.page));
    out->set_page_size(static_cast<int32_t>(w.pageSize));
    for (size_t i = w.begin; i < w.end; ++i) *out->add_data() = *found[i];
    return Status::OK;
  });
}

Status Sandbox::AuditExportEvents(grpc::ServerContext* ctx, const pb::Audit::ExportReq* req,
                                  pb::Audit::Event::ExportRes* out) {
  return serve(ctx, "AuditExportEvents", Need::kOperationAdmin, [&](Call& c) {
    if (req->range_type() == 1 && (!parseTime(req->start()) || !parseTime(req->end())))
      return invalid("start", "a self-defined range needs RFC 3339 start and end times");
    const Query q{req->subject_id(),  req->device_id(),  &req->subject_type(), &req->event_type(),
                  &req->risk_level(), req->range_type(), req->start(),         req->end()};
    // The column names must stay in the order in which the loop below writes the fields. Unlike
    // the listing, the export is not paged.
    std::string csv =
        "timestamp,subject_id,display_name,device_id,subject_type,event_type,"
        "risk_level,operation,result,message\n";
    for (const pb::Audit::Event* e : select(c.store, q, c.now)) {
      csv += csvField(e->timestamp()) + ',' + csvField(e->subject_id()) + ',' +
             csvField(e->display_name()) + ',' + csvField(e->device_id()) + ',' +
             csvField(e->subject_type()) + ',' + csvField(e->event_type()) + ',' +
             csvField(e->risk_level()) + ',' + std::to_string(e->operation()) + ',' +
             csvField(e->result()) + ',' + csvField(e->message()) + '\n';
    }
    std::string stamp = rfc3339(c.now);
    // Dropping dashes and colons keeps the file name plain: the time 03:04:05 becomes 030405.
    std::erase_if(stamp, [](char ch) { return ch == '-' || ch == ':'; });
    out->set_file_name("audit-events-" + stamp + ".csv");
    out->set_content(csv);
    return Status::OK;
  });
}

Status Sandbox::AuditListFilters(grpc::ServerContext* ctx, const pb::Empty*,
                                 pb::Audit::Filter::List* out) {
  return serve(ctx, "AuditListFilters", Need::kOperationAdmin, [&](Call& c) {
    for (const pb::Audit::Filter& f : c.store.filters) *out->add_filters() = f;
    return Status::OK;
  });
}

Status Sandbox::AuditCreateFilter(grpc::ServerContext* ctx, const pb::Audit::CreateFilterReq* req,
                                  pb::Empty*) {
  return serve(ctx, "AuditCreateFilter", Need::kOperationAdmin, [&](Call& c) {
    if (req->filter_name().empty()) return invalid("filter_name", "a filter name is needed");
    // Both refusals come before newId and push_back, so a refused request adds nothing.
    if (filterNameTaken(c.store, req->filter_name(), ""))
      return exists("audit_filter", "filter_name", req->filter_name());
    pb::Audit::Filter f;
    f.set_id(c.store.newId("flt"));
    fillFilter(c.store, f, *req);
    c.note = "created audit filter " + req->filter_name();
    // The id has to be read before the filter is moved into the store on the next line.
    c.fields["filter_id"] = f.id();
    c.store.filters.push_back(std::move(f));
    return Status::OK;
  });
}

Status Sandbox::AuditUpdateFilter(grpc::ServerContext* ctx, const pb::Audit::UpdateFilterReq* req,
                                  pb::Empty*) {
  return serve(ctx, "AuditUpdateFilter", Need::kOperationAdmin, [&](Call& c) {
    pb::Audit::Filter* f = c.store.filter(req->id());
    if (f == nullptr) return notFound("audit_filter", "id", req->id());
    if (req->filter_name().empty()) return invalid("filter_name", "a filter name is needed");
    // Checked before fillFilter writes into the stored filter, so a refused update leaves it as it
    // was.
    if (filterNameTaken(c.store, req->filter_name(), req->id()))
      return exists("audit_filter", "filter_name", req->filter_name());
    fillFilter(c.store, *f, *req);
    c.note = "updated audit filter " + req->filter_name();
    return Status::OK;
  });
}

Status Sandbox::AuditDeleteFilter(grpc::ServerContext* ctx, const pb::Audit::Filter::Id* req,
                                  pb::Empty*) {
  return serve(ctx, "AuditDeleteFilter", Need::kOperationAdmin, [&](Call& c) {
    pb::Audit::Filter* f = c.store.filter(req->id());
    if (f == nullptr) return notFound("audit_filter", "id", req->id());
    // The name is read before the erase, after which `f` no longer points to this filter. The
    // erase compares with the request's id for the same reason: it may shift elements under `f`
    // while it runs.
    c.note = "deleted audit filter " + f->filter_name();
    std::erase_if(c.store.filters, [&](const pb::Audit::Filter& x) { return x.id() == req->id(); });
    return Status::OK;
  });
}

}  // namespace sandbox
