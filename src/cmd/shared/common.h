#pragma once

// Pieces every command family shares: building a leaf command and binding its run function to
// its flag record, calling the manager and describing a failed call, the paging flags of the
// listings, tables through the aligned-column writer, the password prompt of the commands that
// take a password, files written in the working directory, and Go-style value texts.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "client/interceptor.h"
#include "client/rows.h"
#include "cmd/shared/output.h"
#include "term/prompt.h"
#include "term/tabwriter.h"
#include "utils/error.h"

namespace cmd {

namespace pb = ::manager::v25::web_manager;
using client::CallContext;
using client::callFailed;
using client::newAuthContext;
using client::plainContext;
using client::UnaryMethod;

// Every call a command makes: client::call, and on success the reply is recorded for json output
// (output::recordReply), so that a command gets json output by construction. Being the more
// constrained of the two, it is the one an unqualified call(ctx, …) in a command picks.
template <class Req, class Resp>
requires std::derived_from<Resp, google::protobuf::Message> util::Error call(
    CallContext& ctx, std::string_view name, UnaryMethod<Req, Resp> method, const Req& req,
    Resp* resp) {
  if (auto err = client::call(ctx, name, method, req, resp)) return err;
  output::recordReply(*resp);
  return {};
}

// One call of a command that makes no other: under a fresh authenticated context (newAuthContext),
// through the interceptor. A failure is described after `failure` (callFailed).
template <class Req, class Resp>
util::Error authCall(std::string_view name, UnaryMethod<Req, Resp> method, const Req& req,
                     Resp* resp, std::string_view failure) {
  CallContext ctx = newAuthContext();
  if (auto err = call(ctx, name, method, req, resp)) return callFailed(failure, err);
  return {};
}

// A listing's call, read row by row (client/rows.h): each row of the repeated field number
// `rowsField` is passed to `visit` as a `Row`, valid only during that call; the other fields land
// in `head`. A listing prints only after the whole reply decoded, so a reply that breaks off
// prints nothing but the failure.
//
// In json mode the rows are written to standard output instead of passed to `visit`
// (output::RowsWriter), each as it decodes, so the listing must be the leaf's last call. The reply
// is read twice: a first pass checks that all of it decodes and reads the other fields, so that a
// reply that does not decode writes nothing but the failure; the second writes the rows.
template <class Row, class Req, class Resp, class Visit>
util::Error listRows(CallContext& ctx, std::string_view name, UnaryMethod<Req, Resp> method,
                     const Req& req, int rowsField, Resp* head, Visit&& visit) {
  if (output::json()) {
    std::optional<output::RowsWriter> rows;
    if (auto err = client::callRowsChecked<Row>(
            ctx, name, method, req, rowsField, head, [&] { rows.emplace(*head, rowsField); },
            [&](const Row& row) { rows->add(row); })) {
      if (!rows) return err;
    }
    rows->finish();
    return {};
  }
  return client::callRows<Row>(ctx, name, method, req, rowsField, head, std::forward<Visit>(visit));
}

// listRows under a fresh authenticated context (newAuthContext), for a listing that is the
// command's only call. A failure is described after `failure` (callFailed).
template <class Row, class Req, class Resp, class Visit>
util::Error authCallRows(std::string_view name, UnaryMethod<Req, Resp> method, const Req& req,
                         int rowsField, Resp* head, std::string_view failure, Visit&& visit) {
  CallContext ctx = newAuthContext();
  if (auto err =
          listRows<Row>(ctx, name, method, req, rowsField, head, std::forward<Visit>(visit))) {
    return callFailed(failure, err);
  }
  return {};
}

// authCall for a method that answers Empty, followed on success by `done` on standard output:
// callAndConfirm(ZORV_RPC(UserDelete), req, "failed to delete user: ", "Successfully …\n").
template <class Req>
util::Error callAndConfirm(std::string_view name, UnaryMethod<Req, pb::Empty> method,
                           const Req& req, std::string_view failure, std::string_view done) {
  pb::Empty resp;
  if (auto err = authCall(name, method, req, &resp, failure)) return err;
  std::cout << done;
  return {};
}

// A leaf command that accepts no positional words: the first one is refused with
// `unknown command "<word>" for "<command path>"`.
std::unique_ptr<cli::Command> newLeafCmd(std::string use, std::string shortText,
                                         std::string longText);

// A group: no run function, so on its own (or followed by a word naming none of its
// sub-commands) it prints its help. Like the root, it never lets the toolkit print an error or
// its usage.
std::unique_ptr<cli::Command> newGroupCmd(std::string use, std::string shortText,
                                          std::string longText);

// The run function of a leaf: silences the toolkit's own error and usage printing on the command
// (main prints the error), then calls `run` with the command's flag record (through
// output::runLeaf, which writes the json document). The record lives as
// long as the command.
template <class Flags>
cli::RunFunc runWith(std::shared_ptr<Flags> flags, util::Error (*run)(Flags&)) {
  return [flags = std::move(flags), run](cli::Command& c, const std::vector<std::string>&) {
    c.SilenceErrors = true;
    c.SilenceUsage = true;
    return output::runLeaf([&] { return run(*flags); });
  };
}

// The same for a leaf without flags.
cli::RunFunc runWith(util::Error (*run)());

// The paging record of the diagnostics listings. Page and page size go to the server exactly as
// given; the server decides what zero, negative or huge values mean.
struct pageFlags {
  int64_t page = 1;
  int64_t pageSize = 20;

  // Registers --page ("Page number, 1-based", default 1) and --page-size ("Rows per page",
  // default 20) on the command's own flags, not inherited by sub-commands.
  void bind(cli::Command& c);
};

// The paging record of the listings that correct their own page flags and report the number of
// pages. Flag records of such listings derive from it, so their fields read `page`, `pageSize`.
struct listPageFlags {
  int64_t page = 1;
  int64_t pageSize = 20;

  // Registers --page ("Page number", default 1) and --page-size ("Items per page", default 20)
  // on the command's own flags.
  void bind(cli::Command& c);
  // A page below 1 becomes 1, a page size below 1 becomes 20.
  void normalize();
  // The number of pages `total` rows fill at this page size: 0 when `total` is below 1, else
  // `total` / pageSize with a remainder counting as one more page. Call after normalize().
  int64_t pageCount(int64_t total) const;
};

// Writes "\nPage <page> of <pages> (Page Size: <pageSize>)\n", the footer of those listings.
void printPageCount(int64_t page, int64_t pages, int64_t pageSize, std::ostream& out = std::cout);

// Writes "\n<label>: <total>  Page <page> (Page Size: <pageSize>)\n" (two spaces before "Page"),
// the footer of the listings that report the server's total: printTotalPage("Total Users", …).
template <class List>
void printTotalPage(std::string_view label, const List& resp, std::ostream& out = std::cout) {
  out << "\n"
      << label << ": " << resp.total() << "  Page " << resp.page()
      << " (Page Size: " << resp.page_size() << ")\n";
}

// A listing's table written through the aligned-column writer: the header and the underline as
// given (cells separated by tabs), then one line per row. Each column is as wide as its widest
// cell in code points plus two spaces; the last cell of a line is never padded. Nothing is
// written before print().
class alignedTable {
 public:
  alignedTable(std::string_view header, std::string_view underline, std::ostream& out = std::cout);

  // Appends one line of these cells.
  void row(std::initializer_list<std::string_view> cells);
  // Writes the table, aligned.
  void print() { writer_.flush(); }

 private:
  term::TabWriter writer_;
};

// The password of a command that takes one: `given`, unless it is empty or exactly "-" (the
// flag given without a value); then it is read without echo after the prompt "Password: ". The
// prompt's errors are returned unchanged; an empty answer fails with "password is empty".
util::Result<std::string> passwordOrPrompt(const std::string& given,
                                           term::Console& console = term::stdConsole());

// A password given as a flag's value, or, when the value is exactly "-", typed without echo
// after `prompt` (so it stays out of the shell's history and the process list). An empty answer
// fails with "password is empty".
util::Result<std::string> passwordOrAsk(const std::string& given, std::string_view prompt);

// The path of the file `name` in the current working directory. Fails with the system's error
// when the working directory cannot be determined ("getwd: no such file or directory").
util::Result<std::string> inWorkingDir(std::string_view name);

// Whether a file name the manager chose, already reduced to its last element, may be created in
// the working directory: it does not start with a dot (except "." and "..", which name existing
// directories and fail on their own), and holds no control character (C0, DEL, C1; a byte that
// is not valid UTF-8 counts as the code point of its value) and no path separator. A name like
// ".bashrc" or ".envrc" would change how a shell or a tool behaves in that directory.
bool safeServerFileName(std::string_view name);

// Writes `data` to `path` as the whole content of a file only its owner may read: created with
// mode 0600, or an existing file set to 0600 and truncated before anything is written. A symbolic
// link at `path` is refused, not followed, and so is anything but a regular file, a file with
// more than one link (a hard link: its other names would see the data) and a file of another
// user; a refused file is left as it was. Failures read "<operation> <path>: <system error>",
// e.g. "open /srv/x.txt: permission denied".
util::Error writePrivateFile(const std::string& path, std::string_view data);

// The texts of `items` (a vector or a repeated field of strings) separated by `sep`.
template <class Texts>
std::string join(const Texts& items, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.append(sep);
    out.append(item);
    first = false;
  }
  return out;
}

// "true" or "false", as Go's %v and %t print a boolean.
std::string_view formatBool(bool value);

// `value` rounded to a whole number and written without a decimal point, as Go's %.0f writes it
// (ties to even: 0.5 gives "0", 1.5 gives "2"; infinities give "+Inf" and "-Inf", NaN "NaN").
std::string formatWhole(double value);

// The members of a space or of a user group through the aligned-column writer: the header
// "Username  Account ID  Display Name  Email  MFA Enabled", its underline, then per member its
// username, account, display name, e-mail and whether MFA is on ("true"/"false").
class memberTable {
 public:
  memberTable();
  void add(const pb::Space::UserList::Info& member);
  void print() { table_.print(); }

 private:
  alignedTable table_;
};

// The routed prefixes of a network as its listings show them: each prefix once, where it first
// occurs, joined by ", "; "N/A" when there are none.
std::string routedText(const google::protobuf::RepeatedPtrField<std::string>& cidrs);

// A network that a subscription or a user group grants, as their network listings show it: ID,
// name, routed prefixes (routedText), "<available>/<total>" nodes, traffic used.
template <class GrantedNetwork>
std::vector<std::string> grantedNetworkRow(const GrantedNetwork& n) {
  return {
      n.network_id(), n.network_name(), routedText(n.proxy_cidrs()),
      std::to_string(n.available_service_nodes()) + "/" + std::to_string(n.total_service_nodes()),
      std::to_string(n.traffic_used())};
}

}  // namespace cmd
