/*
 * Checks helpers for commands: paging records and their flags, leaf commands with their run
 * functions, aligned tables, value texts, file writing and the password prompt. Most tests walk a
 * table of cases and compare exact output, so one changed space or error word fails them. Commands
 * are parsed or executed inside the process, and file tests work on real files in a temporary
 * directory. The umask and the working directory belong to the whole process, so tests that change
 * them put them back at their end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/shared/common.h"

namespace cmd {
namespace {

// ---------------------------------------------------------------------------------------------
// Paging

TEST(ListPageFlagsTest, NormalizeReplacesPagesAndSizesBelowOne) {
  struct Case {
    int64_t page, pageSize;
    int64_t wantPage, wantPageSize;
  };
  // Page and size are corrected independently: a page below 1 becomes 1, a size below 1 becomes
  // 20, and the other value stays. There is no upper bound, so INT64_MAX passes unchanged.
  const Case cases[] = {
      {1, 20, 1, 20},
      {0, -5, 1, 20},
      {-3, 0, 1, 20},
      {7, 50, 7, 50},
      {INT64_MIN, 1, 1, 1},
      {2, INT64_MIN, 2, 20},
      {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX},
  };
  for (const Case& c : cases) {
    listPageFlags f;
    f.page = c.page;
    f.pageSize = c.pageSize;
    f.normalize();
    EXPECT_EQ(f.page, c.wantPage) << c.page << "," << c.pageSize;
    EXPECT_EQ(f.pageSize, c.wantPageSize) << c.page << "," << c.pageSize;
  }
}

TEST(ListPageFlagsTest, PageCountRoundsUpAndIsZeroWithoutRows) {
  struct Case {
    int64_t total, pageSize, want;
  };
  // Rounding up must not add the size to the total first: with INT64_MAX as the size, the usual
  // (total + size - 1) / size would overflow. 21 rows at 20 give 2 pages; a negative total counts
  // as none. The sizes here are all at least 1, as normalize() leaves them.
  const Case cases[] = {
      {0, 20, 0},
      {-1, 20, 0},
      {1, 20, 1},
      {20, 20, 1},
      {21, 20, 2},
      {40, 20, 2},
      {41, 20, 3},
      {5, 1, 5},
      {INT32_MAX, INT64_MAX, 1},
      {INT32_MAX, 1, INT32_MAX},
  };
  for (const Case& c : cases) {
    listPageFlags f;
    f.pageSize = c.pageSize;
    EXPECT_EQ(f.pageCount(c.total), c.want) << c.total << " rows, size " << c.pageSize;
  }
}

TEST(ListPageFlagsTest, PrintPageCountWritesTheFooterLine) {
  std::ostringstream out;
  printPageCount(1, 0, 20, out);
  printPageCount(3, 7, -4, out);
  EXPECT_EQ(out.str(), "\nPage 1 of 0 (Page Size: 20)\n\nPage 3 of 7 (Page Size: -4)\n");
}

// Registers a record's flags on a fresh command and parses `args` with them.
template <class Record>
util::Error bindAndParse(Record& record, cli::Command& c, const std::vector<std::string>& args) {
  // bind ties the flags to the fields of record, so record has to outlive the command; the tests
  // declare it first.
  record.bind(c);
  return c.Flags().Parse(args);
}

TEST(PageFlagsTest, BindRegistersPageAndPageSizeWithTheirTextsAndDefaults) {
  struct Case {
    std::string name;
    std::string wantUsage;
  };
  {
    pageFlags diag;
    cli::Command c("leg", "short");
    ASSERT_FALSE(bindAndParse(diag, c, {}));
    EXPECT_EQ(diag.page, 1);
    EXPECT_EQ(diag.pageSize, 20);
    for (const Case& want :
         {Case{"page", "Page number, 1-based"}, Case{"page-size", "Rows per page"}}) {
      cli::Flag* f = c.Flags().Lookup(want.name);
      ASSERT_NE(f, nullptr) << want.name;
      EXPECT_EQ(f->usage, want.wantUsage);
      EXPECT_EQ(f->shorthand, "");
    }
  }
  {
    listPageFlags listing;
    cli::Command c("list", "short");
    ASSERT_FALSE(bindAndParse(listing, c, {}));
    EXPECT_EQ(listing.page, 1);
    EXPECT_EQ(listing.pageSize, 20);
    for (const Case& want : {Case{"page", "Page number"}, Case{"page-size", "Items per page"}}) {
      cli::Flag* f = c.Flags().Lookup(want.name);
      ASSERT_NE(f, nullptr) << want.name;
      EXPECT_EQ(f->usage, want.wantUsage);
    }
  }
}

TEST(PageFlagsTest, BoundFlagsReadSignedSixtyFourBitValuesUnchecked) {
  struct Case {
    std::vector<std::string> args;
    int64_t wantPage, wantPageSize;
  };
  // Parsing accepts a base prefix, 0x10 being 16, and takes zero and negative values as they are;
  // raising them to a valid page is no part of it.
  const Case cases[] = {
      {{"--page", "2", "--page-size", "0x10"}, 2, 16},
      {{"--page=0", "--page-size=-5"}, 0, -5},
      {{"--page", "9223372036854775807"}, INT64_MAX, 20},
  };
  for (const Case& c : cases) {
    pageFlags diag;
    cli::Command cmd("leg", "short");
    ASSERT_FALSE(bindAndParse(diag, cmd, c.args)) << c.args[0];
    EXPECT_EQ(diag.page, c.wantPage) << c.args[0];
    EXPECT_EQ(diag.pageSize, c.wantPageSize) << c.args[0];
  }
  pageFlags diag;
  cli::Command cmd("leg", "short");
  EXPECT_EQ(bindAndParse(diag, cmd, {"--page", "9223372036854775808"}).text(),
            "invalid argument \"9223372036854775808\" for \"--page\" flag: strconv.ParseInt: "
            "parsing \"9223372036854775808\": value out of range");
}

// ---------------------------------------------------------------------------------------------
// Leaves and run functions

struct sampleFlags {
  std::string name;
  int runs = 0;
};

util::Error runSample(sampleFlags& f) {
  ++f.runs;
  if (f.name == "bad") return util::Error::New("sample failed");
  return {};
}

// A global, because runPlain takes no record to count in. Two tests share it, so each sets it to 0
// before executing.
int plainRuns = 0;
util::Error runPlain() {
  ++plainRuns;
  return {};
}

TEST(RunWithTest, RunsWithTheCommandsOwnRecordAndSilencesTheToolkit) {
  auto root = cli::NewCommand("root", "root");
  auto flags = std::make_shared<sampleFlags>();
  auto leaf = newLeafCmd("sample", "Sample", "A sample leaf");
  // The flag writes into the same shared record that runWith hands to runSample, which is how the
  // parsed name reaches the run function.
  leaf->Flags().StringVar(&flags->name, "name", "", "a name");
  leaf->SetRunE(runWith(flags, runSample));
  cli::Command* sample = root->AddCommand(std::move(leaf));

  EXPECT_FALSE(root->Execute({"sample", "--name", "good"}));
  EXPECT_EQ(flags->runs, 1);
  EXPECT_EQ(flags->name, "good");
  EXPECT_TRUE(sample->SilenceErrors);
  EXPECT_TRUE(sample->SilenceUsage);

  // The record lives on between executions: the name is overwritten and the run count goes on to
  // 2.
  EXPECT_EQ(root->Execute({"sample", "--name=bad"}).text(), "sample failed");
  EXPECT_EQ(flags->runs, 2);
}

TEST(RunWithTest, LeafWithoutFlagsRuns) {
  auto root = cli::NewCommand("root", "root");
  cli::Command* plain = root->AddCommand(newLeafCmd("plain", "Plain", ""));
  plain->SetRunE(runWith(runPlain));
  plainRuns = 0;
  EXPECT_FALSE(root->Execute({"plain"}));
  EXPECT_EQ(plainRuns, 1);
  EXPECT_TRUE(plain->SilenceErrors);
  EXPECT_TRUE(plain->SilenceUsage);
}

TEST(NewLeafCmdTest, RefusesPositionalWordsBeforeRunning) {
  auto root = cli::NewCommand("root", "root");
  root->SilenceErrors = true;  // the refusal comes before the run function could silence it
  root->SilenceUsage = true;
  cli::Command* plain = root->AddCommand(newLeafCmd("plain", "Plain short", "Plain long"));
  plain->SetRunE(runWith(runPlain));
  EXPECT_EQ(plain->Short, "Plain short");
  EXPECT_EQ(plain->Long, "Plain long");
  plainRuns = 0;
  EXPECT_EQ(root->Execute({"plain", "extra"}).text(),
            "unknown command \"extra\" for \"root plain\"");
  EXPECT_EQ(plainRuns, 0);
}

// ---------------------------------------------------------------------------------------------
// Tables

TEST(AlignedTableTest, AlignsColumnsByCodePointsAndLeavesTheLastCellUnpadded) {
  struct Case {
    std::string name;
    std::string header, underline;
    std::vector<std::vector<std::string>> rows;
    std::string want;
  };
  // Each column is as wide as its longest cell, header included, plus two spaces. Username has 8
  // letters, so alice gets 3 spaces of padding and 2 of gap. An empty middle cell is still padded.
  // The two CJK characters count as 2, though they take 6 bytes in UTF-8.
  const Case cases[] = {
      {"header wider than cells",
       "Username\tMFA Enabled",
       "--------\t-----------",
       {{"alice", "true"}},
       "Username  MFA Enabled\n"
       "--------  -----------\n"
       "alice     true\n"},
      {"cell wider than header, empty cell",
       "ID\tName\tX",
       "--\t----\t-",
       {{"device-1", "", "1"}, {"d", "ab", ""}},
       "ID        Name  X\n"
       "--        ----  -\n"
       "device-1        1\n"
       "d         ab    \n"},
      {"CJK counts one per code point",
       "N\tV",
       "-\t-",
       {{"中文", "x"}},
       "N   V\n"
       "-   -\n"
       "中文  x\n"},
      {"no rows", "A\tB", "-\t-", {}, "A  B\n-  -\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    alignedTable table(c.header, c.underline, out);
    for (const auto& r : c.rows) {
      // row takes a braced list, whose length is fixed in the source, so each row size needs its
      // own call. A row of another size would be skipped here.
      if (r.size() == 2) table.row({r[0], r[1]});
      if (r.size() == 3) table.row({r[0], r[1], r[2]});
    }
    // The widths are known only once all rows are in, so nothing may be written before print().
    EXPECT_EQ(out.str(), "") << c.name << ": written before print()";
    table.print();
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Value texts

TEST(FormatTest, BoolAndWholeNumbersAsGoPrintsThem) {
  EXPECT_EQ(formatBool(true), "true");
  EXPECT_EQ(formatBool(false), "false");

  struct Case {
    double value;
    std::string want;
  };
  // Halves round to the even neighbour: 0.5 gives 0, but 1.5 and 2.5 both give 2. A negative value
  // that rounds to zero keeps its sign, and large values are written out in full digits without an
  // exponent.
  const Case cases[] = {
      {0, "0"},
      {1536.6, "1537"},
      {1536.4, "1536"},
      {0.5, "0"},
      {1.5, "2"},
      {2.5, "2"},
      {-0.4, "-0"},
      {-2.5, "-2"},
      {1e20, "100000000000000000000"},
      {std::numeric_limits<double>::max(),
       "1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895"
       "5863276687817154045895351438246423432132688946418276846754670353751698604991057655128207"
       "6245490090389328944075868508455133942304583236903222948165808559332123348274797826204144"
       "723168738177180919299881250404026184124858368"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatWhole(c.value), c.want) << c.value;
}

TEST(FormatTest, JoinSeparatesItems) {
  struct Case {
    std::vector<std::string> items;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{"a"}, "a"},
      {{"aes-128-gcm", "chacha20"}, "aes-128-gcm, chacha20"},
      {{"", ""}, ", "},
  };
  for (const Case& c : cases) EXPECT_EQ(join(c.items, ", "), c.want);
}

// ---------------------------------------------------------------------------------------------
// Files

// A temporary directory, removed with its files at the end of the test.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/cmd_common_test.XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string path;
};

// Binary mode keeps each byte, NUL included. A file that can't be opened reads as empty text, so a
// mode check goes with the test of an empty file.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned modeOf(const std::string& path) {
  // Zeroed, so that a failed stat gives mode 0, which matches none of the expected modes.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(SafeServerFileNameTest, RefusesDotFilesControlsAndSeparators) {
  // A leading dot refuses a name, except for exactly . and .. themselves. The NUL case needs the
  // explicit length 4, since a plain literal would end before the NUL. The literal with U+00A0 is
  // split because the following b would be read as one more hex digit.
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {"report.csv", true},
      {"v1.2.tar.gz", true},
      {"审计 2024.txt", true},
      {"a\xc2\xa0"
       "b",
       true},       // U+00A0 is no control
      {".", true},  // an existing directory: creating it fails on its own
      {"..", true},
      {".bashrc", false},
      {"...", false},
      {".x", false},
      {"a/b", false},
      {"/", false},
      {std::string("nul\0", 4), false},
      {"tab\t", false},
      {"esc\x1b[2J", false},
      {"del\x7f", false},
      {"nel\xc2\x85", false},
      {"csi\xc2\x9b", false},
      {"raw\x9b", false},  // not UTF-8: the byte counts as the C1 control of its value
      {"raw\xa0", true},
      // Read as options, starting blank, shown reordered, or a separator elsewhere.
      {"-rf.txt", false},
      {"-", false},
      {"a-b", true},
      {" .txt", false},
      {"\t.txt", false},
      {"\u3000.txt", false},
      {"\xc2\xa0x", false},
      {"x ", true},
      {"a\u202egnp.txt", false},
      {"a\u2066b", false},
      {"a\u200eb", false},
      {"a\u200fb", false},
      {"a\u061cb", false},
      {"a\u200bb", true},  // shows as nothing, but reorders nothing
      {"\\..\\evil.txt", false},
      {"a\\b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(safeServerFileName(c.name), c.safe) << c.name;
}

TEST(WritePrivateFileTest, CreatesPrivateAndMakesAnExistingFilePrivateFirst) {
  TempDir dir;
  // With no mask, a new file's 0600 can only come from writePrivateFile itself.
  const mode_t oldMask = ::umask(0);
  const std::string path = dir.path + "/batch.txt";

  ASSERT_FALSE(writePrivateFile(path, std::string("a\0b", 3)));
  EXPECT_EQ(readAll(path), std::string("a\0b", 3));
  EXPECT_EQ(modeOf(path), 0600u);

  ::chmod(path.c_str(), 0644);
  // The existing file is longer and readable by others: 3 bytes must shrink to 1 and 0644 must
  // become 0600.
  ASSERT_FALSE(writePrivateFile(path, "x"));
  EXPECT_EQ(readAll(path), "x");
  EXPECT_EQ(modeOf(path), 0600u);

  ASSERT_FALSE(writePrivateFile(dir.path + "/empty", ""));
  EXPECT_EQ(readAll(dir.path + "/empty"), "");
  EXPECT_EQ(modeOf(dir.path + "/empty"), 0600u);
  ::umask(oldMask);
}

TEST(WritePrivateFileTest, FailuresNameTheOperationAndPath) {
  TempDir dir;
  const std::string target = dir.path + "/target";
  std::ofstream(target) << "kept";
  ::chmod(target.c_str(), 0644);
  ASSERT_EQ(::symlink(target.c_str(), (dir.path + "/link").c_str()), 0);
  ASSERT_EQ(::symlink((dir.path + "/absent").c_str(), (dir.path + "/dangling").c_str()), 0);
  struct Case {
    std::string path;
    std::string want;
    int wantErrno;
  };
  // The last path element may not be a symbolic link, whether its target exists or not, and the
  // error is ELOOP. /dev/null is refused for its file type, with EINVAL and a text of its own.
  const Case cases[] = {
      {dir.path + "/missing/x.txt",
       "open " + dir.path + "/missing/x.txt: no such file or directory", ENOENT},
      {dir.path, "open " + dir.path + ": is a directory", EISDIR},
      {dir.path + "/link", "open " + dir.path + "/link: too many levels of symbolic links", ELOOP},
      {dir.path + "/dangling", "open " + dir.path + "/dangling: too many levels of symbolic links",
       ELOOP},
      {"/dev/null", "open /dev/null: not a regular file", EINVAL},
  };
  for (const Case& c : cases) {
    util::Error err = writePrivateFile(c.path, "data");
    EXPECT_EQ(err.text(), c.want);
    EXPECT_EQ(err.sysErrno(), c.wantErrno);
  }
  // The refusals must leave no trace: the link's target keeps its text and mode, and the dangling
  // link's target isn't created.
  EXPECT_EQ(readAll(target), "kept");
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_NE(::access((dir.path + "/absent").c_str(), F_OK), 0);
}

// Runs `fn` in the directory `dir` and comes back.
template <class Fn>
void inDirectory(const std::string& dir, Fn fn) {
  // An open descriptor leads back without needing the old path. A fatal assertion inside fn leaves
  // only fn, so fchdir still runs; the helper itself returns void because ASSERT macros need that.
  const int back = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(back, 0);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  fn();
  ASSERT_EQ(::fchdir(back), 0);
  ::close(back);
}

TEST(InWorkingDirTest, JoinsTheNameToTheWorkingDirectory) {
  TempDir dir;
  // The working directory is reported with links resolved, so the expected path is resolved too,
  // in case /tmp is a link.
  char real[PATH_MAX];
  ASSERT_NE(::realpath(dir.path.c_str(), real), nullptr);
  inDirectory(dir.path, [&] {
    auto path = inWorkingDir("user_batch_x.txt");
    ASSERT_TRUE(path.ok()) << path.error().text();
    EXPECT_EQ(*path, std::string(real) + "/user_batch_x.txt");
  });
  inDirectory("/", [&] {
    auto path = inWorkingDir("f.txt");
    ASSERT_TRUE(path.ok());
    // At the root no second slash may be added: /f.txt, not //f.txt.
    EXPECT_EQ(*path, "/f.txt");
  });
}

TEST(InWorkingDirTest, ARemovedWorkingDirectoryIsAnError) {
  TempDir dir;
  const std::string gone = dir.path + "/gone";
  ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
  inDirectory(gone, [&] {
    // Removing the directory while it is the current one leaves the process in a directory without
    // a path, so looking that path up fails with ENOENT.
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    auto path = inWorkingDir("f.txt");
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().text(), "getwd: no such file or directory");
  });
}

// ---------------------------------------------------------------------------------------------
// Password prompt

// Stands in for the terminal: records echo switching; `terminal` false makes disableEcho fail as
// on a pipe.
class FakeTerminal : public term::Terminal {
 public:
  explicit FakeTerminal(bool terminal) : terminal_(terminal) {}
  bool isTerminal() override { return terminal_; }
  util::Error disableEcho() override {
    // Counted before the check, so a failed attempt counts too; the case without a terminal
    // expects 1.
    ++echoOff;
    if (!terminal_) return util::Error::FromErrno(ENOTTY, "inappropriate ioctl for device");
    return {};
  }
  void restoreEcho() override {}
  int echoOff = 0;

 private:
  bool terminal_;
};

TEST(PasswordOrPromptTest, PromptsOnlyWithoutAGivenPassword) {
  struct Case {
    std::string name;
    std::string given;
    std::string typed;  // the terminal's input
    bool terminal;
    std::string want;       // the password, when no error
    std::string wantError;  // the error, when there is one
    std::string wantOut;    // what was written
  };
  // Only an empty value or a lone dash asks; -x is taken as a password. The newline after the
  // prompt appears even when echo can't be switched off or the answer is empty.
  const Case cases[] = {
      {"given", "secret", "ignored\n", true, "secret", "", ""},
      {"given with a dash inside", "-x", "", true, "-x", "", ""},
      {"empty asks", "", "typed pw\n", true, "typed pw", "", "Password: \n"},
      {"dash asks", "-", "p\n", true, "p", "", "Password: \n"},
      {"empty answer", "-", "\n", true, "", "password is empty", "Password: \n"},
      {"not a terminal", "", "p\n", false, "", "inappropriate ioctl for device", "Password: \n"},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The short text fits the pipe's buffer, so the write doesn't wait for a reader. Closing the
    // write end next gives the reader an end of input after the typed text.
    ASSERT_EQ(::write(fds[1], c.typed.data(), c.typed.size()),
              static_cast<ssize_t>(c.typed.size()));
    ::close(fds[1]);
    term::LineReader in(fds[0]);
    std::ostringstream out;
    FakeTerminal terminal(c.terminal);
    term::Console console{in, out, terminal};

    auto got = passwordOrPrompt(c.given, console);
    ::close(fds[0]);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().text(), c.wantError) << c.name;
    }
    EXPECT_EQ(out.str(), c.wantOut) << c.name;
    // Switching echo off is tried once when the prompt was written; a given password causes
    // neither.
    EXPECT_EQ(terminal.echoOff, c.wantOut.empty() ? 0 : 1) << c.name;
  }
}

}  // namespace
}  // namespace cmd
