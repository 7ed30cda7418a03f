/*
 * Builds the commands that list, show, answer and close users' tickets, and the text formatting
 * behind them. Parsed options land in a per-command struct, and the matching run function copies
 * them into a request. The listing normalises its paging values first, collects shortened rows in
 * a table and ends with a page count; the detail view prints one ticket in full with its replies.
 * Replying and closing only send ids or text and report the outcome through callAndConfirm. Both
 * views share the same code-to-name lookups, so a ticket reads alike in either.
 */
#include "cmd/feedback.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/shared/common.h"
#include "term/width.h"
#include "utils/text.h"

namespace cmd {
namespace {

// The numbers are also spelled out in the help of `--type`, so a new code has to be added in both
// places. A code not listed here still prints, as "Unknown".
std::string_view feedbackTypeName(int32_t type) {
  switch (type) {
    case 1:
      return "Suggestion";
    case 2:
      return "Unclear Function";
    case 3:
      return "Bug Report";
    default:
      return "Unknown";
  }
}

// Mirrors the codes in the help of `--status`. The switch has a default, so a code added elsewhere
// gives no compile warning here, just "Unknown" in the output.
std::string_view feedbackStatusName(int32_t status) {
  switch (status) {
    case 1:
      return "Closed";
    case 2:
      return "Pending Reply";
    case 3:
      return "Replied";
    case 4:
      return "Deleted";
    default:
      return "Unknown";
  }
}

// The widest content a listing shows before cutting it.
constexpr int kContentWidth = 60;

// `content` on one line, fitted to one table cell: line feeds become spaces; a text wider than
// 60 columns is cut before the first character that would pass column 60, padded to 60 columns
// and followed by "...", so a cut text is always 63 columns wide (a two-column character
// straddling column 60 gives way to one space).
std::string truncateContent(std::string_view content) {
  std::string text(content);
  // Working byte by byte is sound for UTF-8: the line feed byte never occurs inside a multi-byte
  // character. It is done before measuring, so the width is that of the text as shown.
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  // A text of exactly 60 columns is returned whole; the dots appear from 61 columns on.
  if (term::displayWidth(text) <= kContentWidth) return text;
  // Two separate counts: `width` is in terminal columns and `cut` in bytes. With 40 characters of
  // two columns and three bytes each, the loop stops after 30 of them, at width 60 and cut 90.
  int width = 0;
  size_t cut = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    // `r.width` is the number of bytes the character takes and `w` the columns it fills. The loop
    // moves forward by the bytes, so it depends on the decoder consuming at least one byte each
    // time.
    const util::DecodedRune r = util::DecodeRune(rest);
    const int w = term::runeWidth(r.rune);
    // Tested before adding, so the cut always falls between characters. A character of zero
    // columns that follows column 60 still passes and stays with the one before it.
    if (width + w > kContentWidth) break;
    width += w;
    cut += r.width;
    rest.remove_prefix(r.width);
  }
  // The padding matters if a wide character did not fit: 59 narrow characters followed by a
  // two-column one stop at width 59, and one space fills column 60 before the dots.
  return term::padString(std::string_view(text).substr(0, cut), kContentWidth) + "...";
}

// "name(id), name(id)"; empty for no files.
template <class Files>
std::string fileSummaryNames(const Files& files) {
  // A template so that any range of file summaries will do. Callers test the result for emptiness
  // to decide whether to print a "Files" line.
  std::vector<std::string> names;
  for (const pb::File::Summary& f : files) names.push_back(f.name() + "(" + f.id() + ")");
  return join(names, ", ");
}

// The later lines start with eleven spaces, the length of the "Log:" label with its padding, so
// that they sit under the first value.
void printFeedbackLog(const pb::Feedback::Log& log) {
  std::cout << "Log:       expired=" << formatBool(log.expired()) << "\n";
  // One bound is enough to print the range; the missing one is left blank on its side of the "~".
  if (!log.start_time().empty() || !log.end_time().empty()) {
    std::cout << "           Range: " << log.start_time() << " ~ " << log.end_time() << "\n";
  }
  const std::string files = fileSummaryNames(log.files());
  if (!files.empty()) std::cout << "           Files: " << files << "\n";
}

// Used for tickets and replies alike, as both carry the same from_admin mark.
std::string_view sourceName(bool fromAdmin) { return fromAdmin ? "Admin" : "User"; }

// A ticket with its replies; every value of the ticket's own lines starts in column 12.
void printFeedback(const pb::Feedback& fb) {
  // The content is written uncut and with its own line feeds, unlike in the listing, so its second
  // and later lines are not indented to the value column.
  std::cout << "ID:        " << fb.id() << "\n"
            << "CreatedAt: " << fb.created_at() << "\n"
            << "User:      " << fb.display_name() << " (" << fb.account_id() << ")\n"
            << "Source:    " << sourceName(fb.from_admin()) << "\n"
            << "Type:      " << feedbackTypeName(fb.type()) << "\n"
            << "Status:    " << feedbackStatusName(fb.status()) << "\n"
            << "Content:   " << fb.content() << "\n";
  const std::string files = fileSummaryNames(fb.files());
  if (!files.empty()) std::cout << "Files:     " << files << "\n";
  // The device and the log are optional parts of a ticket. Testing for presence avoids printing a
  // line of empty default values when the ticket has none.
  if (fb.has_device()) {
    const auto& d = fb.device();
    std::cout << "Device:    " << d.id() << " (" << d.os() << ") version " << d.version() << "\n";
  }
  if (fb.has_log_info()) printFeedbackLog(fb.log_info());
  // Leaves early so that a ticket nobody has answered gets no "Replies (0)" heading.
  if (fb.replies().empty()) return;

  std::cout << "\nReplies (" << fb.replies_size() << "):\n";
  int n = 0;
  // A reply is the same message type as the ticket itself. Its type, status and log are not
  // printed, and replies nested inside it are not followed.
  for (const pb::Feedback& r : fb.replies()) {
    std::cout << "  [" << ++n << "] " << sourceName(r.from_admin()) << " by " << r.display_name()
              << " (" << r.account_id() << ") at " << r.created_at() << "\n"
              << "      " << r.content() << "\n";
    const std::string replyFiles = fileSummaryNames(r.files());
    if (!replyFiles.empty()) std::cout << "      Files: " << replyFiles << "\n";
    if (r.has_device()) {
      const auto& d = r.device();
      std::cout << "      Device: " << d.id() << " (" << d.os() << ") version " << d.version()
                << "\n";
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// feedback list

namespace {

// The defaults 1 and 20 appear again where the flags are registered, and 20 once more as the
// fallback in runFeedbackList, so the places must agree. Empty strings and empty lists stand for
// filters that were not given.
struct feedbackListFlags {
  int64_t page = 1;
  int64_t pageSize = 20;
  std::string userID;
  std::string filterName;
  std::vector<int32_t> fbTypes;
  std::vector<int32_t> statuses;
  std::string startTime;
  std::string endTime;
};
util::Error runFeedbackList(feedbackListFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newFeedbackListCmd() {
  auto flags = std::make_shared<feedbackListFlags>();
  auto c = newLeafCmd(
      "list", "List feedbacks",
      "List feedbacks with pagination and optional filters.\n\n"
      "Examples:\n"
      "  # First page\n"
      "  zorv-manager-cli feedback list\n\n"
      "  # Second page\n"
      "  zorv-manager-cli feedback list --page 2\n\n"
      "  # Feedbacks sent by one account\n"
      "  zorv-manager-cli feedback list --user-id <account-id>\n\n"
      "  # Feedbacks whose submitter's display name matches alice\n"
      "  zorv-manager-cli feedback list --filter-name alice\n\n"
      "  # Suggestions and bug reports (1 suggestion, 2 unclear function, 3 bug report)\n"
      "  zorv-manager-cli feedback list --type 1,3\n\n"
      "  # Feedbacks waiting for a reply or replied (1 closed, 2 pending reply, 3 replied)\n"
      "  zorv-manager-cli feedback list --status 2,3\n\n"
      "  # Feedbacks created since the start of 2026 (UTC)\n"
      "  zorv-manager-cli feedback list --start-time 2026-01-01T00:00:00Z");
  c->Flags().Int64Var(&flags->page, "page", 1, "Page number");
  c->Flags().Int64Var(&flags->pageSize, "page-size", 20, "Items per page");
  c->Flags().StringVarP(&flags->userID, "user-id", "u", "", "Filter by submitter account id");
  c->Flags().StringVar(&flags->filterName, "filter-name", "", "Filter by submitter display name");
  // The lists take several codes at once, and none are checked here: a number outside the
  // documented ones is sent to the manager as it is.
  c->Flags().Int32SliceVar(&flags->fbTypes, "type", {},
                           "Filter by type, comma-separated or repeated (1 suggestion, 2 unclear "
                           "function, 3 bug report)");
  c->Flags().Int32SliceVar(&flags->statuses, "status", {},
                           "Filter by status, comma-separated or repeated (1 closed, 2 pending "
                           "reply, 3 replied, 4 deleted)");
  c->Flags().StringVar(&flags->startTime, "start-time", "",
                       "Filter by creation time lower bound (RFC3339)");
  c->Flags().StringVar(&flags->endTime, "end-time", "",
                       "Filter by creation time upper bound (RFC3339)");
  c->SetRunE(runWith(flags, runFeedbackList));
  return c;
}

namespace {

// The page goes out as its low 32 bits after a page below 1 became 1. The page size is taken as
// the 32 bits actually sent, and a size that is not positive there becomes 20, so the page
// count below always divides by the size the server was asked for.
util::Error runFeedbackList(feedbackListFlags& f) {
  const int64_t page = f.page <= 0 ? 1 : f.page;
  // Going through uint32_t keeps the low 32 bits. A size of 4294967295 becomes -1 and then 20
  // below, while 4294967316 becomes 20 directly.
  int32_t pageSize = static_cast<int32_t>(static_cast<uint32_t>(f.pageSize));
  // The test has to follow the narrowing: 4294967296 is positive as given but 0 in its low 32
  // bits, and the page count would then divide by zero.
  if (pageSize <= 0) pageSize = 20;

  pb::Feedback::ListReq req;
  req.set_page(static_cast<int32_t>(static_cast<uint32_t>(page)));
  req.set_page_size(pageSize);
  req.set_account_id(f.userID);
  req.set_keyword(f.filterName);
  // A code given twice is added twice; without any codes the loops add nothing and the repeated
  // fields stay empty.
  for (int32_t t : f.fbTypes) req.add_type(t);
  for (int32_t s : f.statuses) req.add_status(s);
  req.set_start_time(f.startTime);
  req.set_end_time(f.endTime);
  alignedTable table("ID\tCreatedAt\tType\tStatus\tContent",
                     "--\t---------\t----\t------\t-------");
  pb::Feedback::List resp;
  // Rows go straight to the table through the callback, and `resp` is used afterwards for the
  // total and the page number. On failure the function returns without printing the table.
  if (auto err = authCallRows<pb::Feedback::List::Summary>(
          ZORV_RPC(ListFeedbacks), req, pb::Feedback::List::kDataFieldNumber, &resp,
          "failed to list feedbacks: ", [&](const pb::Feedback::List::Summary& row) {
            // Content is the one cell shortened here, as it is free text that may run over many
            // lines and would break the table's layout.
            table.row({row.id(), row.created_at(), feedbackTypeName(row.type()),
                       feedbackStatusName(row.status()), truncateContent(row.content())});
          })) {
    return err;
  }
  table.print();
  const int64_t total = resp.total();
  // Rounds up: 41 tickets at 20 a page give (41 + 19) / 20 = 3, and 40 give 59 / 20 = 2. The sum
  // is made in 64 bits, so a large page size does not overflow it. No tickets means 0 pages.
  const int64_t pages = total > 0 ? (total + pageSize - 1) / pageSize : 0;
  // The page shown is the one the manager reports in its reply, not the one asked for.
  std::cout << "\nTotal feedbacks: " << total << " (Page " << resp.page() << "/" << pages << ")\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// feedback info

namespace {

struct feedbackInfoFlags {
  std::string id;
};
util::Error runFeedbackInfo(feedbackInfoFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newFeedbackInfoCmd() {
  auto flags = std::make_shared<feedbackInfoFlags>();
  auto c = newLeafCmd("info", "Get feedback details",
                      "Get a feedback's full details, including its replies, by feedback id.");
  c->Flags().StringVar(&flags->id, "id", "", "Id of the feedback to view");
  c->MarkFlagRequired("id");
  c->SetRunE(runWith(flags, runFeedbackInfo));
  return c;
}

namespace {

// Printing waits for the whole reply, so a failed lookup leaves no half-written ticket on the
// screen.
util::Error runFeedbackInfo(feedbackInfoFlags& f) {
  pb::Feedback::Id req;
  req.set_id(f.id);
  pb::Feedback resp;
  if (auto err =
          authCall(ZORV_RPC(GetFeedbackById), req, &resp, "failed to get feedback details: ")) {
    return err;
  }
  printFeedback(resp);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// feedback reply

namespace {

// `files` holds ids of files already stored, such as `file upload` prints, and not local paths.
struct feedbackReplyFlags {
  std::string id;
  std::string content;
  std::vector<std::string> files;
};
util::Error runFeedbackReply(feedbackReplyFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newFeedbackReplyCmd() {
  auto flags = std::make_shared<feedbackReplyFlags>();
  auto c =
      newLeafCmd("reply", "Reply to a feedback",
                 "Reply to a feedback as an admin by feedback id, optionally attaching uploaded "
                 "files.");
  c->Flags().StringVar(&flags->id, "id", "", "Id of the feedback to reply to");
  c->Flags().StringVarP(&flags->content, "content", "c", "", "Reply content");
  c->Flags().StringSliceVar(&flags->files, "files", {}, "Attached file ids, separate by comma");
  c->MarkFlagRequired("id");
  // Attachments do not replace text: content is required even if files are given.
  c->MarkFlagRequired("content");
  c->SetRunE(runWith(flags, runFeedbackReply));
  return c;
}

namespace {

// File ids are attached in the order given, and without `--files` none are added. Nothing checks
// them here, so an id the manager does not accept shows up as a failure of the call.
util::Error runFeedbackReply(feedbackReplyFlags& f) {
  pb::Feedback::ReplyReq req;
  req.set_feedback_id(f.id);
  req.set_content(f.content);
  for (const std::string& id : f.files) req.add_files(id);
  return callAndConfirm(ZORV_RPC(ReplyFeedback), req, "failed to reply to feedback: ",
                        "Successfully replied to feedback: " + f.id + "\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// feedback close

namespace {

struct feedbackCloseFlags {
  std::string id;
};
util::Error runFeedbackClose(feedbackCloseFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newFeedbackCloseCmd() {
  auto flags = std::make_shared<feedbackCloseFlags>();
  auto c = newLeafCmd("close", "Close a feedback", "Close a feedback by feedback id.");
  c->Flags().StringVar(&flags->id, "id", "", "Id of the feedback to close");
  c->MarkFlagRequired("id");
  c->SetRunE(runWith(flags, runFeedbackClose));
  return c;
}

namespace {

// Sends the same id-only request type as the detail view. The id in the success text is the one
// typed, as the reply is not looked at here.
util::Error runFeedbackClose(feedbackCloseFlags& f) {
  pb::Feedback::Id req;
  req.set_id(f.id);
  return callAndConfirm(ZORV_RPC(CloseFeedback), req, "failed to close feedback: ",
                        "Successfully closed feedback: " + f.id + "\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// the `feedback` group

std::unique_ptr<cli::Command> newFeedbackCmd() {
  auto feedback =
      newGroupCmd("feedback", "Manage feedbacks",
                  "Commands for managing feedbacks, including list, info, reply and close");
  // The group takes ownership of each leaf as it is added; a builder that is not called here has
  // no command under `feedback`.
  feedback->AddCommand(newFeedbackListCmd());
  feedback->AddCommand(newFeedbackInfoCmd());
  feedback->AddCommand(newFeedbackReplyCmd());
  feedback->AddCommand(newFeedbackCloseCmd());
  return feedback;
}

}  // namespace cmd
