// The feedback commands: list, info, reply, close.

#include <gtest/gtest.h>

#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

// Repeats a whole string, which the count constructor of std::string cannot do for a character of
// several bytes such as "界". A count of zero or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

void addRow(pb::Feedback::List& list, std::string id, std::string createdAt, int type, int status,
            std::string content) {
  pb::Feedback::List::Summary* row = list.add_data();
  row->set_id(std::move(id));
  row->set_created_at(std::move(createdAt));
  row->set_type(type);
  row->set_status(status);
  row->set_content(std::move(content));
}

// The spacing fits the rows of the first list: 20 characters of timestamp, "Unclear Function" and
// "Pending Reply", each followed by two spaces. Rows with shorter cells need a narrower heading,
// as the tab case below spells out.
const char* const kListHead =
    "ID  CreatedAt             Type              Status         Content\n"
    "--  ---------             ----              ------         -------\n";
// Without rows the headings alone decide the column widths.
const char* const kEmptyListHead =
    "ID  CreatedAt  Type  Status  Content\n"
    "--  ---------  ----  ------  -------\n";

// The limit counts display columns, not bytes or characters, and a Chinese character takes two.
// Content of exactly 60 columns is left alone; anything wider is cut and followed by three dots.
TEST(FeedbackTest, ListShowsNamesAndContentCutToSixtyColumns) {
  pb::Feedback::List list;
  // The total comes from the reply and not from the rows, so five rows can go with a total of 45.
  // At 20 per page that makes three pages, the last one partly filled.
  list.set_total(45);
  list.set_page(1);
  // A line feed becomes a space, which keeps each feedback on one line of the table.
  addRow(list, "f1", "2026-01-02T03:04:05Z", 1, 2, "hello\nworld");
  addRow(list, "f2", "2026-01-02T03:04:06Z", 2, 3, std::string(61, 'a'));
  addRow(list, "f3", "2026-01-02T03:04:07Z", 3, 1, std::string(60, 'b'));
  // 31 characters of two columns make 62, so 30 of them, exactly 60 columns, are kept. The type 9
  // and status 0 also show the Unknown fallback of both names.
  addRow(list, "f4", "2026-01-02T03:04:08Z", 9, 0, repeat("界", 31));
  // The wide character would occupy columns 60 and 61. It cannot be split, so a space fills column
  // 60 before the dots.
  addRow(list, "f5", "2026-01-02T03:04:09Z", 1, 4, std::string(59, 'c') + "界");

  const std::string table =
      std::string(kListHead) +
      "f1  2026-01-02T03:04:05Z  Suggestion        Pending Reply  hello world\n"
      "f2  2026-01-02T03:04:06Z  Unclear Function  Replied        " +
      std::string(60, 'a') + "...\n" +
      "f3  2026-01-02T03:04:07Z  Bug Report        Closed         " + std::string(60, 'b') + "\n" +
      "f4  2026-01-02T03:04:08Z  Unknown           Unknown        " + repeat("界", 30) + "...\n" +
      "f5  2026-01-02T03:04:09Z  Suggestion        Deleted        " + std::string(59, 'c') +
      " ...\n";

  pb::Feedback::List tabs;
  tabs.set_total(1);
  tabs.set_page(1);
  // Of the three control characters just the line feed is replaced. The tab is taken as a cell
  // border by the table, so "b" moves into a further column, and the carriage return is printed as
  // it is.
  addRow(tabs, "f6", "t", 1, 1, "a\tb\r\nc");

  // Without flags the request still carries page 1 and page size 20. The footer shows the page
  // from the reply: the empty case asks for page 1 but prints "Page 0/0", since the unscripted
  // answer has zero in both fields.
  const CommandCase cases[] = {
      {"without flags",
       {"feedback", "list"},
       replyWith("ListFeedbacks", list),
       "ListFeedbacks",
       requestText<pb::Feedback::ListReq>,
       "page: 1 page_size: 20",
       table + "\nTotal feedbacks: 45 (Page 1/3)\n"},
      {"carriage returns stay; a tab still separates cells",
       {"feedback", "list"},
       replyWith("ListFeedbacks", tabs),
       "ListFeedbacks",
       requestText<pb::Feedback::ListReq>,
       "page: 1 page_size: 20",
       "ID  CreatedAt  Type        Status  Content\n"
       "--  ---------  ----        ------  -------\n"
       "f6  t          Suggestion  Closed  a  b\r c\n"
       "\nTotal feedbacks: 1 (Page 1/1)\n"},
      {"empty",
       {"feedback", "list"},
       nullptr,
       "ListFeedbacks",
       requestText<pb::Feedback::ListReq>,
       "page: 1 page_size: 20",
       std::string(kEmptyListHead) + "\nTotal feedbacks: 0 (Page 0/0)\n"},
      {"failure",
       {"feedback", "list"},
       failWith("ListFeedbacks"),
       "ListFeedbacks",
       requestText<pb::Feedback::ListReq>,
       "page: 1 page_size: 20",
       failedWith("failed to list feedbacks: "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// Covers how flag values reach the request and how the page count follows from them. The replies
// hold no rows, so the output differs between the successful cases only in the footer.
TEST(FeedbackTest, ListFiltersAndPaging) {
  // Prepares a reply with just the two numbers the footer needs.
  auto total = [](int total, int page) {
    pb::Feedback::List l;
    l.set_total(total);
    l.set_page(page);
    return replyWith("ListFeedbacks", l);
  };
  auto footer = [](std::string counts) {
    return std::string(kEmptyListHead) + "\nTotal feedbacks: " + counts + "\n";
  };
  // The page count divides the total by the page size actually sent, rounding up: 11 by 5, 41 by
  // 20 and 7 by 3 all give 3. Page numbers and sizes are cut to 32 bits first, so 4294967299,
  // which is 2^32 + 3, is sent as 3. A size that ends up zero or negative becomes 20, and a page
  // below 1 becomes 1. Types and statuses are range-checked instead, so 2147483648, one above the
  // largest 32-bit value, is refused. They accept hexadecimal and octal, hence 0x2 and 03. Times
  // are passed on as text without being parsed.
  const CommandCase cases[] = {
      {"every filter; types and statuses accumulate in order",
       {"feedback",
        "list",
        "--page",
        "2",
        "--page-size",
        "5",
        "-u",
        "acc-9",
        "--filter-name",
        "alice",
        "--type",
        "1,3",
        "--type",
        "2",
        "--status",
        "0x2,03",
        "--start-time",
        "2026-01-01T00:00:00Z",
        "--end-time",
        "not a time"},
       total(11, 2),
       "ListFeedbacks",
       requestText<pb::Feedback::ListReq>,
       R"(page: 2 page_size: 5 account_id: "acc-9" keyword: "alice" type: 1 type: 3 type: 2 )"
       R"(status: 2 status: 3 start_time: "2026-01-01T00:00:00Z" end_time: "not a time")",
       footer("11 (Page 2/3)")},
      {"a page below 1 and a page size below 1",
       {"feedback", "list", "--page", "-3", "--page-size", "0"},
       total(41, 1),
       "ListFeedbacks",
       requestText<pb::Feedback::ListReq>,
       "page: 1 page_size: 20",
       footer("41 (Page 1/3)")},
      {"a page size whose low 32 bits are 0 becomes 20",
       {"feedback", "list", "--page-size", "4294967296"},
       total(41, 1),
       "ListFeedbacks",
       requestText<pb::Feedback::ListReq>,
       "page: 1 page_size: 20",
       footer("41 (Page 1/3)")},
      {"a page size negative in 32 bits becomes 20",
       {"feedback", "list", "--page-size", "2147483648"},
       total(41, 1),
       "ListFeedbacks",
       requestText<pb::Feedback::ListReq>,
       "page: 1 page_size: 20",
       footer("41 (Page 1/3)")},
      {"a page size is sent as its low 32 bits",
       {"feedback", "list", "--page-size", "4294967299", "--page", "4294967298"},
       total(7, 2),
       "ListFeedbacks",
       requestText<pb::Feedback::ListReq>,
       "page: 2 page_size: 3",
       footer("7 (Page 2/3)")},
      {"a space after a comma is not a number",
       {"feedback", "list", "--type", "1, 3"},
       nullptr,
       "ListFeedbacks",
       nullptr,
       std::nullopt,
       "invalid argument \"1, 3\" for \"--type\" flag: strconv.ParseInt: parsing \" 3\": invalid "
       "syntax\n",
       1},
      {"a status beyond 32 bits",
       {"feedback", "list", "--status", "2147483648"},
       nullptr,
       "ListFeedbacks",
       nullptr,
       std::nullopt,
       "invalid argument \"2147483648\" for \"--status\" flag: strconv.ParseInt: parsing "
       "\"2147483648\": value out of range\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// The details print a file as name(id), for example shot.png(file-1); the exists flag does not
// show in the output.
pb::File::Summary fileSummary(std::string id, std::string name) {
  pb::File::Summary f;
  f.set_id(std::move(id));
  f.set_name(std::move(name));
  f.set_exists(true);
  return f;
}

// Three replies cover a feedback with every part, one with almost nothing and one whose log holds
// no times or files. Optional parts must vanish together with their labels and leave no empty
// line.
TEST(FeedbackTest, Info) {
  pb::Feedback full;
  full.set_id("fb-1");
  full.set_created_at("2026-03-01T10:00:00Z");
  full.set_account_id("acc-1");
  full.set_display_name("王小明");
  full.set_type(3);
  full.set_status(3);
  // Unlike the list, the details keep the line break, and the second line starts without
  // indentation.
  full.set_content("It crashes\nwhen I connect.");
  *full.add_files() = fileSummary("file-1", "shot.png");
  *full.add_files() = fileSummary("file-2", "trace.txt");
  pb::Feedback::FeedbackDevice* dev = full.mutable_device();
  dev->set_id("dev-1");
  dev->set_os("linux");
  dev->set_version("1.2.3");
  pb::Feedback::Log* log = full.mutable_log_info();
  // False is the default, yet the log line is still printed, because the log message itself is
  // present.
  log->set_expired(false);
  log->set_start_time("2026-03-01T09:00:00Z");
  log->set_end_time("2026-03-01T10:00:00Z");
  *log->add_files() = fileSummary("log-1", "client.log");
  pb::Feedback* admin = full.add_replies();
  admin->set_from_admin(true);
  admin->set_display_name("root");
  admin->set_account_id("acc-0");
  admin->set_created_at("2026-03-02T08:00:00Z");
  admin->set_content("Fixed in 1.2.4.");
  *admin->add_files() = fileSummary("file-3", "patch.diff");
  // What a reply carries besides its own lines is not shown.
  admin->set_type(1);
  admin->set_status(1);
  admin->mutable_log_info()->set_expired(true);
  // Replies are shown one level deep: this nested one is neither printed nor counted in "Replies
  // (2)".
  admin->add_replies()->set_content("nested");
  pb::Feedback* user = full.add_replies();
  user->set_display_name("王小明");
  user->set_account_id("acc-1");
  user->set_created_at("2026-03-02T09:00:00Z");
  user->set_content("Thanks");
  // A device on a reply is shown, unlike the type, status and log given to the reply above.
  user->mutable_device()->set_id("dev-1");
  user->mutable_device()->set_os("linux");
  user->mutable_device()->set_version("1.2.4");

  // The name and account are left empty, so the user line ends in " ()". Type 7 and the unset
  // status both print as Unknown, and the missing device, log, files and replies print nothing.
  pb::Feedback bare;
  bare.set_id("fb-2");
  bare.set_from_admin(true);
  bare.set_type(7);

  pb::Feedback emptyLog;
  emptyLog.set_id("fb-3");
  emptyLog.set_type(1);
  emptyLog.set_status(2);
  // Creating the log is enough for its first line; the Range and Files lines need content of their
  // own.
  emptyLog.mutable_log_info()->set_expired(true);

  const CommandCase cases[] = {
      {"every part",
       {"feedback", "info", "--id", "fb-1"},
       replyWith("GetFeedbackById", full),
       "GetFeedbackById",
       requestText<pb::Feedback::Id>,
       R"(id: "fb-1")",
       "ID:        fb-1\n"
       "CreatedAt: 2026-03-01T10:00:00Z\n"
       "User:      王小明 (acc-1)\n"
       "Source:    User\n"
       "Type:      Bug Report\n"
       "Status:    Replied\n"
       "Content:   It crashes\nwhen I connect.\n"
       "Files:     shot.png(file-1), trace.txt(file-2)\n"
       "Device:    dev-1 (linux) version 1.2.3\n"
       "Log:       expired=false\n"
       "           Range: 2026-03-01T09:00:00Z ~ 2026-03-01T10:00:00Z\n"
       "           Files: client.log(log-1)\n"
       "\n"
       "Replies (2):\n"
       "  [1] Admin by root (acc-0) at 2026-03-02T08:00:00Z\n"
       "      Fixed in 1.2.4.\n"
       "      Files: patch.diff(file-3)\n"
       "  [2] User by 王小明 (acc-1) at 2026-03-02T09:00:00Z\n"
       "      Thanks\n"
       "      Device: dev-1 (linux) version 1.2.4\n"},
      {"no files, device, log or replies",
       {"feedback", "info", "--id", "fb-2"},
       replyWith("GetFeedbackById", bare),
       "GetFeedbackById",
       requestText<pb::Feedback::Id>,
       R"(id: "fb-2")",
       "ID:        fb-2\n"
       "CreatedAt: \n"
       "User:       ()\n"
       "Source:    Admin\n"
       "Type:      Unknown\n"
       "Status:    Unknown\n"
       "Content:   \n"},
      {"a log without times shows only whether it expired",
       {"feedback", "info", "--id", "fb-3"},
       replyWith("GetFeedbackById", emptyLog),
       "GetFeedbackById",
       requestText<pb::Feedback::Id>,
       R"(id: "fb-3")",
       "ID:        fb-3\n"
       "CreatedAt: \n"
       "User:       ()\n"
       "Source:    User\n"
       "Type:      Suggestion\n"
       "Status:    Pending Reply\n"
       "Content:   \n"
       "Log:       expired=true\n"},
      {"failure",
       {"feedback", "info", "--id", "fb-1"},
       failWith("GetFeedbackById"),
       "GetFeedbackById",
       requestText<pb::Feedback::Id>,
       R"(id: "fb-1")",
       failedWith("failed to get feedback details: "),
       1},
      {"without the id",
       {"feedback", "info"},
       nullptr,
       "GetFeedbackById",
       nullptr,
       std::nullopt,
       "required flag(s) \"id\" not set\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// The success texts repeat the id from the command line, since the unscripted server answers with
// an empty message.
TEST(FeedbackTest, ReplyAndClose) {
  // Commas split the values of --files, and repeating the flag adds to the list, so "f-1,f-2" and
  // "f-3" give three entries in that order. Commas in the content are kept as text. Writing
  // --content= satisfies the required flag although the value is empty; an empty string is the
  // field's default, so the request text shows the id alone. With no flags at all, both missing
  // names are reported in alphabetical order. A stray word after close is refused before a request
  // is made, even though the id is valid.
  const CommandCase cases[] = {
      {"reply with files",
       {"feedback", "reply", "--id", "fb-1", "-c", "Fixed, see the patch", "--files", "f-1,f-2",
        "--files", "f-3"},
       nullptr,
       "ReplyFeedback",
       requestText<pb::Feedback::ReplyReq>,
       R"(feedback_id: "fb-1" content: "Fixed, see the patch" files: "f-1" files: "f-2" )"
       R"(files: "f-3")",
       "Successfully replied to feedback: fb-1\n"},
      {"an empty content given is sent",
       {"feedback", "reply", "--id", "fb-1", "--content="},
       nullptr,
       "ReplyFeedback",
       requestText<pb::Feedback::ReplyReq>,
       R"(feedback_id: "fb-1")",
       "Successfully replied to feedback: fb-1\n"},
      {"reply failure",
       {"feedback", "reply", "--id", "fb-1", "-c", "x"},
       failWith("ReplyFeedback"),
       "ReplyFeedback",
       requestText<pb::Feedback::ReplyReq>,
       R"(feedback_id: "fb-1" content: "x")",
       failedWith("failed to reply to feedback: "),
       1},
      {"reply without anything",
       {"feedback", "reply"},
       nullptr,
       "ReplyFeedback",
       nullptr,
       std::nullopt,
       "required flag(s) \"content\", \"id\" not set\n",
       1},
      {"close",
       {"feedback", "close", "--id", "fb-1"},
       nullptr,
       "CloseFeedback",
       requestText<pb::Feedback::Id>,
       R"(id: "fb-1")",
       "Successfully closed feedback: fb-1\n"},
      {"close failure",
       {"feedback", "close", "--id", "fb-1"},
       failWith("CloseFeedback"),
       "CloseFeedback",
       requestText<pb::Feedback::Id>,
       R"(id: "fb-1")",
       failedWith("failed to close feedback: "),
       1},
      {"close takes no words",
       {"feedback", "close", "--id", "fb-1", "now"},
       nullptr,
       "CloseFeedback",
       nullptr,
       std::nullopt,
       "unknown command \"now\" for \"zorv-manager-cli feedback close\"\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

}  // namespace
}  // namespace e2e
