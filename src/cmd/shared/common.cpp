/*
 * Implements the plumbing commands share: building them, paging and tables, reading a password,
 * placing files in the working directory, and small value texts. A leaf's run function silences
 * the toolkit's own printing and then hands over to output::runLeaf. Tables collect their rows in
 * a tab writer and show nothing until they are printed. For a file, the name is judged, joined to
 * the working directory and written in three separate functions, none of which calls the others,
 * so a caller has to combine them itself.
 */
#include "cmd/shared/common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "cli/args.h"
#include "utils/file.h"
#include "utils/quote.h"
#include "utils/text.h"

namespace cmd {

std::unique_ptr<cli::Command> newLeafCmd(std::string use, std::string shortText,
                                         std::string longText) {
  auto c = cli::NewCommand(std::move(use), std::move(shortText), std::move(longText));
  c->SetArgs(cli::NoArgs());
  return c;
}

std::unique_ptr<cli::Command> newGroupCmd(std::string use, std::string shortText,
                                          std::string longText) {
  auto group = cli::NewCommand(std::move(use), std::move(shortText), std::move(longText));
  group->SilenceErrors = true;
  group->SilenceUsage = true;
  return group;
}

cli::RunFunc runWith(util::Error (*run)()) {
  // Both switches are set when the command runs, not when it is built, so they stay untouched
  // until then.
  return [run](cli::Command& c, const std::vector<std::string>&) {
    c.SilenceErrors = true;
    c.SilenceUsage = true;
    return output::runLeaf(run);
  };
}

void pageFlags::bind(cli::Command& c) {
  c.Flags().Int64Var(&page, "page", 1, "Page number, 1-based");
  c.Flags().Int64Var(&pageSize, "page-size", 20, "Rows per page");
}

void listPageFlags::bind(cli::Command& c) {
  c.Flags().Int64Var(&page, "page", 1, "Page number");
  c.Flags().Int64Var(&pageSize, "page-size", 20, "Items per page");
}

// Only the lower bounds are corrected: a page past the last one goes through unchanged, since the
// total is not known here.
void listPageFlags::normalize() {
  if (page < 1) page = 1;
  if (pageSize < 1) pageSize = 20;
}

// Divides by pageSize, so normalize() must have run first: a page size of 0 would divide by zero.
// With pageSize 20, a total of 41 gives 2 + 1 = 3 pages and a total of 40 gives 2.
int64_t listPageFlags::pageCount(int64_t total) const {
  if (total < 1) return 0;
  // Written so that no page size, however large, overflows.
  return total / pageSize + (total % pageSize != 0 ? 1 : 0);
}

void printPageCount(int64_t page, int64_t pages, int64_t pageSize, std::ostream& out) {
  out << "\nPage " << page << " of " << pages << " (Page Size: " << pageSize << ")\n";
}

alignedTable::alignedTable(std::string_view header, std::string_view underline, std::ostream& out)
    : writer_(out) {
  writer_ << header << "\n" << underline << "\n";
}

void alignedTable::row(std::initializer_list<std::string_view> cells) {
  bool first = true;
  for (std::string_view cell : cells) {
    // Tabs go between cells only, so the last cell is not ended by one and sets no column width.
    if (!first) writer_ << "\t";
    writer_ << cell;
    first = false;
  }
  writer_ << "\n";
}

util::Result<std::string> passwordOrPrompt(const std::string& given, term::Console& console) {
  if (!given.empty() && given != "-") return given;
  auto typed = term::readPassword("Password: ", console);
  if (!typed.ok()) return typed.error();
  if (typed->empty()) return util::Error::New("password is empty");
  return std::move(*typed);
}

util::Result<std::string> passwordOrAsk(const std::string& given, std::string_view prompt) {
  // Unlike passwordOrPrompt, an empty value is returned as given and does not prompt.
  if (given != "-") return given;
  util::Result<std::string> typed = term::readPassword(prompt);
  if (!typed.ok()) return typed.error();
  if (typed->empty()) return util::Error::New("password is empty");
  return std::move(*typed);
}

util::Result<std::string> inWorkingDir(std::string_view name) {
  std::string dir(256, '\0');
  while (::getcwd(dir.data(), dir.size()) == nullptr) {
    // ERANGE only means the buffer is too small, so it is doubled and the call repeated; any other
    // error ends the loop.
    if (errno != ERANGE) return util::Error::FromErrno(errno, "getwd: " + util::ErrnoText(errno));
    dir.resize(dir.size() * 2);
  }
  // Cuts the buffer at the terminating NUL. In the root directory the path already ends in a
  // slash, so "x" gives "/x" and not "//x".
  dir.resize(std::strlen(dir.c_str()));
  if (dir.back() != '/') dir += '/';
  return dir + std::string(name);
}

bool safeServerFileName(std::string_view name) {
  // Must come before the leading-dot test, which would refuse both names.
  if (name == "." || name == "..") return true;
  if (name.starts_with('.') || name.find('/') != std::string_view::npos) return false;
  for (size_t i = 0; i < name.size();) {
    const util::DecodedRune r = util::DecodeRune(name.substr(i));
    // A byte that does not decode yields U+FFFD with width 1, while a genuine U+FFFD takes three
    // bytes. The width tells them apart: a stray byte 0x85 is judged as 0x85 and refused, a real
    // U+FFFD passes.
    const char32_t c =
        r.rune == 0xFFFD && r.width == 1 ? static_cast<unsigned char>(name[i]) : r.rune;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    i += r.width;
  }
  return true;
}

util::Error writePrivateFile(const std::string& path, std::string_view data) {
  // Reads errno at the moment it is called, so it must run right after the failing call, before a
  // close can overwrite the value.
  auto failed = [&path](std::string_view op) { return util::PathError(op, path, errno); };
  // O_NONBLOCK: a FIFO at the name fails at once instead of waiting for a reader. No O_TRUNC:
  // nothing of a file that is refused below is changed.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return failed("open");
  struct stat st;
  util::Error refused;
  // The checks use the open descriptor, not the path, so they concern the very file that will be
  // written even if the name is replaced meanwhile. Truncation comes last, after every check and
  // the mode change have succeeded.
  if (::fstat(fd, &st) != 0) {
    refused = failed("stat");
  } else if (!S_ISREG(st.st_mode)) {
    refused = util::Error::FromErrno(EINVAL, "open " + path + ": not a regular file");
  } else if (st.st_nlink != 1) {
    // A hard link: writing would replace the content of a file known by another name.
    refused = util::Error::FromErrno(EMLINK, "open " + path + ": file has more than one link");
  } else if (st.st_uid != ::geteuid()) {
    refused = util::Error::FromErrno(EPERM, "open " + path + ": file is owned by another user");
  } else if (::fchmod(fd, 0600) != 0) {
    refused = failed("chmod");
  } else if (::ftruncate(fd, 0) != 0) {
    refused = failed("truncate");
  }
  if (refused) {
    ::close(fd);
    return refused;
  }
  // The error number is returned rather than left in errno, so closing the descriptor first does
  // not lose it.
  if (int err = util::WriteAll(fd, data)) {
    ::close(fd);
    return util::PathError("write", path, err);
  }
  // Some file systems report a failed write only at close, so success is returned only after it.
  if (::close(fd) != 0) return failed("close");
  return {};
}

std::string_view formatBool(bool value) { return value ? "true" : "false"; }

std::string formatWhole(double value) {
  // Handled apart because printf would write "nan" and "inf" instead of Go's spellings.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // printf rounds the exact binary value with ties to even, as Go does.
  char buf[400];  // the largest double has 309 digits
  std::snprintf(buf, sizeof buf, "%.0f", value);
  return buf;
}

memberTable::memberTable()
    : table_("Username\tAccount ID\tDisplay Name\tEmail\tMFA Enabled",
             "--------\t----------\t------------\t-----\t-----------") {}

void memberTable::add(const pb::Space::UserList::Info& u) {
  // The cells must keep the order of the header given in the constructor.
  table_.row(
      {u.username(), u.account_id(), u.display_name(), u.email(), formatBool(u.mfa_enabled())});
}

std::string routedText(const google::protobuf::RepeatedPtrField<std::string>& cidrs) {
  if (cidrs.empty()) return "N/A";
  std::set<std::string_view> seen;
  std::vector<std::string_view> kept;
  for (const std::string& cidr : cidrs) {
    // Both containers hold views into cidrs, which outlives them. insert reports false for a
    // repeat, so a, b, a becomes "a, b".
    if (seen.insert(cidr).second) kept.push_back(cidr);
  }
  return join(kept, ", ");
}

}  // namespace cmd
