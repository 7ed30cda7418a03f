/*
 * Checks how the client keeps its login tokens on disk: where the file lives, how it is saved,
 * loaded, cleared and locked, and the exact error texts. The store functions take no path but work
 * on the globals tokenDir and tokenFile, so the fixture points these into a fresh tree under /tmp
 * before a test and restores them after it. A fixture test lays out files with plain system calls,
 * runs store functions, then looks at the results and at what is left on disk. Tests that need
 * resource limits or parallel writers fork, and report through a pipe or the exit status.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client/token.h"

namespace client {
namespace {

namespace fs = std::filesystem;

// Compared as a whole, so a missing directory and a missing file must both end in exactly this
// text, from LoadTokens as well as from LoadSession.
const std::string kNotFound =
    "token file not found. Please login first: zorv-manager-cli auth login";

// A file that cannot be opened reads as "", so a comparison with non-empty content also fails when
// the file is gone.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncates an existing file, keeping its mode, and follows symlinks. The temporary stream is
// closed at the end of the statement, so the data can be read back as soon as this returns.
void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Uses lstat, so a symlink would show its own mode and not its target's. The mask 07777 keeps the
// setuid, setgid and sticky bits, so a match with 0600 also shows that none of these is set.
mode_t Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Looks at the name itself through lstat: a symlink whose target is missing still counts as
// existing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The names of leftover temporary files in `dir`.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> names;
  // With an error code the iterator does not throw on a missing directory; the loop then has
  // nothing to visit and the result is empty.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename();
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    if (name.rfind(".tokens-", 0) == 0) names.push_back(name);
  }
  return names;
}

// Runs `fn` in a child process and returns what it returned.
std::string InChild(const std::function<std::string()>& fn) {
  // The result travels through a pipe because the child has its own copy of memory. Limits and
  // signal settings changed by `fn` end with the child and never reach the other tests.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string out = fn();
    const ssize_t n = write(fds[1], out.data(), out.size());
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, so the
    // child neither prints test output twice nor goes on to run further tests.
    _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  // The parent must close its own write end, or the read loop below would never see end of file
  // after the child exits.
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained; in the opposite order a child with more output than
  // the pipe holds would block in write while the parent waits for it.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

// Puts a backslash before each regex metacharacter, so a path matches only itself inside a
// pattern. In the replacement, `$&` stands for the matched character: "a.b" becomes "a\.b".
std::string Escaped(const std::string& s) {
  return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Every test works in its own directory tree; the real configuration directory is never used.
class TokenStoreTest : public ::testing::Test {
 protected:
  // The globals are saved before anything can fail, because TearDown runs and restores them even
  // when the assertion below stops SetUp. Only root_ is created; a test that needs dir_ or its
  // parent has to make it.
  void SetUp() override {
    savedDir_ = tokenDir;
    savedFile_ = tokenFile;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zorv-token-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/config/zorv-manager-cli";
    file_ = dir_ + "/tokens.json";
    tokenDir = dir_;
    tokenFile = file_;
  }
  void TearDown() override {
    tokenDir = savedDir_;
    tokenFile = savedFile_;
    // The error code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A token directory that exists, with mode `mode`, holding a tokens file with `content`.
  void MakeStore(const std::string& content, mode_t mode = 0700) {
    // Can be called repeatedly in one test: existing directories are kept and the file is
    // overwritten. The mode is set by chmod because the one given at creation is narrowed by the
    // umask.
    fs::create_directories(dir_);
    ASSERT_EQ(chmod(dir_.c_str(), mode), 0);
    WriteAll(file_, content);
  }

  std::string root_, dir_, file_;

 private:
  std::string savedDir_, savedFile_;
};

TEST(TokenPathsTest, FollowTheConfigurationDirectory) {
  struct Case {
    std::string xdg, home, wantDir;
  };
  // An absolute XDG directory wins and is normalised: "/x//a/../cfg/." gives "/x/cfg". A relative
  // or empty one is passed over for HOME plus ".config", and HOME itself may be relative. With
  // neither usable, the result is the bare name, relative to the working directory.
  const Case cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg/zorv-manager-cli"},
      {"/x/cfg/", "/home/u", "/x/cfg/zorv-manager-cli"},
      {"/x//a/../cfg/.", "/home/u", "/x/cfg/zorv-manager-cli"},
      {"/", "", "/zorv-manager-cli"},
      {"rel/cfg", "/home/u", "/home/u/.config/zorv-manager-cli"},
      {"./cfg", "/home/u", "/home/u/.config/zorv-manager-cli"},
      {"", "/home/u", "/home/u/.config/zorv-manager-cli"},
      {"", "/home/u/../v/", "/home/v/.config/zorv-manager-cli"},
      {"", "/", "/.config/zorv-manager-cli"},
      {"", "rel/home", "rel/home/.config/zorv-manager-cli"},
      {"", "../h", "../h/.config/zorv-manager-cli"},
      {"", "", "zorv-manager-cli"},
      {"rel", "", "zorv-manager-cli"},
  };
  for (const Case& c : cases) {
    TokenPaths p = tokenPathsFor(c.xdg, c.home);
    EXPECT_EQ(p.dir, c.wantDir) << "XDG_CONFIG_HOME=" << c.xdg << " HOME=" << c.home;
    EXPECT_EQ(p.file, c.wantDir + "/tokens.json") << "XDG_CONFIG_HOME=" << c.xdg;
  }
}

TEST(TokenPathsTest, AreWorkedOutFromTheEnvironmentAtStartUp) {
  // getenv gives null for an unset variable, which counts as empty here. This test stays outside
  // the fixture because it needs the start-up values of the globals, not redirected ones.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  TokenPaths want = tokenPathsFor(xdg ? xdg : "", home ? home : "");
  EXPECT_EQ(tokenDir, want.dir);
  EXPECT_EQ(tokenFile, want.file);
}

TEST_F(TokenStoreTest, SaveWritesTheExactRecordPrivately) {
  struct Case {
    std::string access, refresh, manager, want;
  };
  const Case cases[] = {
      {"A", "R", "127.0.0.1:7926",
       R"({"access_token":"A","refresh_token":"R","manager":"127.0.0.1:7926"})"},
      {"", "", "", R"({"access_token":"","refresh_token":"","manager":""})"},
      {"eyJ.a-b_c/+=", "r<&>", "[::1]:443",
       R"({"access_token":"eyJ.a-b_c/+=","refresh_token":"r\u003c\u0026\u003e","manager":"[::1]:443"})"},
      {"q\"b\\\n\t", "é\u2028", "h\"x",
       R"({"access_token":"q\"b\\\n\t","refresh_token":"é\u2028","manager":"h\"x"})"},
  };
  for (const Case& c : cases) {
    // An error tests true when it is set, so ASSERT_FALSE means that the save succeeded. On the
    // first pass the directory does not exist yet and the save has to create it; later passes
    // replace the file.
    ASSERT_FALSE(SaveTokens(c.access, c.refresh, c.manager)) << c.want;
    EXPECT_EQ(ReadAll(file_), c.want);
    EXPECT_EQ(Mode(file_), 0600);
    EXPECT_EQ(Mode(dir_), 0700);
    EXPECT_TRUE(Temporaries(dir_).empty());
    util::Result<TokenStore> loaded = LoadTokens();
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    EXPECT_EQ(loaded->AccessToken, c.access);
    EXPECT_EQ(loaded->RefreshToken, c.refresh);
    EXPECT_EQ(loaded->Manager, c.manager);
  }
}

TEST_F(TokenStoreTest, SaveReplacesAnOpenFileWithAPrivateOne) {
  MakeStore(R"({"access_token":"old","refresh_token":"old"})");
  // Makes the old file readable by others, so the 0600 found afterwards cannot simply be the mode
  // it had before.
  ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
  ASSERT_FALSE(SaveTokens("new-access", "new-refresh", "m:1"));
  EXPECT_EQ(ReadAll(file_),
            R"({"access_token":"new-access","refresh_token":"new-refresh","manager":"m:1"})");
  EXPECT_EQ(Mode(file_), 0600);
}

TEST(CanonicalManagerTest, LowerCasesTheHostBracketsIPv6AndNamesThePort) {
  // A missing or empty port becomes 443 and a leading zero goes, so 07926 gives 7926. IPv6 hosts
  // are shortened and bracketed. Text that does not split into host and port, such as "[::1]x", or
  // that carries a scheme comes back unchanged, capitals included.
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:7926", "127.0.0.1:7926"},
      {"localhost:7926", "localhost:7926"},
      {"LocalHost:7926", "localhost:7926"},
      {"Manager.Example.NET:7926", "manager.example.net:7926"},
      {"manager.example.net", "manager.example.net:443"},
      {"manager.example.net:", "manager.example.net:443"},
      {"manager.example.net:07926", "manager.example.net:7926"},
      {"[::1]:7926", "[::1]:7926"},
      {"[0:0:0:0:0:0:0:1]:7926", "[::1]:7926"},
      {"[FE80::A]:7926", "[fe80::a]:7926"},
      {"[::1]", "[::1]:443"},
      {"::1", "[::1]:443"},
      {"[::1]x", "[::1]x"},
      {"dns:///Host:1", "dns:///Host:1"},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(canonicalManager(address), want) << address;
}

TEST_F(TokenStoreTest, ASessionIsUsedOnlyWithItsManager) {
  struct Case {
    std::string file;     // the token file's content
    std::string address;  // as the user gave it
    std::string wantError;
  };
  // The message repeats the address as the user typed it, with the capital B, although the
  // comparison ignores case: the second case below accepts "A.Example" for "a.example".
  const std::string foreign =
      "the saved session is for the manager at a.example:7926: add -m a.example:7926, or log in "
      "to B.example:7926 first: zorv-manager-cli -m B.example:7926 auth login";
  // The port belongs to the identity of a manager: 7927 against 7926 on the same host is refused.
  // A record with no manager, or an empty one, matches whatever address is given.
  const Case cases[] = {
      {R"({"access_token":"A","refresh_token":"R","manager":"a.example:7926"})", "a.example:7926",
       ""},
      {R"({"access_token":"A","refresh_token":"R","manager":"a.example:7926"})", "A.Example:7926",
       ""},
      {R"({"access_token":"A","refresh_token":"R","manager":"a.example:7926"})", "B.example:7926",
       foreign},
      {R"({"access_token":"A","refresh_token":"R","manager":"a.example:7926"})", "a.example:7927",
       "the saved session is for the manager at a.example:7926: add -m a.example:7926, or log in "
       "to a.example:7927 first: zorv-manager-cli -m a.example:7927 auth login"},
      // Written before sessions named their manager: used with any.
      {R"({"access_token":"A","refresh_token":"R"})", "B.example:7926", ""},
      {R"({"access_token":"A","refresh_token":"R","manager":""})", "B.example:7926", ""},
  };
  for (const Case& c : cases) {
    MakeStore(c.file);
    util::Result<TokenStore> session = LoadSession(c.address);
    if (c.wantError.empty()) {
      ASSERT_TRUE(session.ok()) << c.address << ": " << session.error().text();
      EXPECT_EQ(session->AccessToken, "A");
      EXPECT_EQ(session->RefreshToken, "R");
    } else {
      ASSERT_FALSE(session.ok()) << c.address;
      EXPECT_EQ(session.error().text(), c.wantError);
      EXPECT_TRUE(IsForeignSession(session.error()));
    }
  }
  // A missing file has to stay distinct from a foreign session, so that callers can tell the two
  // failures apart through IsForeignSession.
  fs::remove(file_);
  util::Result<TokenStore> none = LoadSession("a.example:7926");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), kNotFound);
  EXPECT_FALSE(IsForeignSession(none.error()));
}

TEST_F(TokenStoreTest, NothingThereMeansNotLoggedIn) {
  // No token directory at all.
  util::Result<TokenStore> loaded = LoadTokens();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().text(), kNotFound);
  // Clearing when nothing is stored counts as success.
  EXPECT_FALSE(ClearTokens());
  // The lower-level check reports the plain lstat failure, marked as not-exist, whereas LoadTokens
  // turns the same condition into the login hint.
  util::Error dirErr = secureTokenDir();
  EXPECT_TRUE(dirErr.IsNotExist());
  EXPECT_EQ(dirErr.text(), "failed to inspect config directory " + dir_ + ": lstat " + dir_ +
                               ": no such file or directory");

  // The directory but no file.
  fs::create_directories(dir_);
  loaded = LoadTokens();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().text(), kNotFound);
  EXPECT_FALSE(ClearTokens());
  util::Error fileErr = secureTokenFilePath("read");
  EXPECT_TRUE(fileErr.IsNotExist());
  EXPECT_EQ(fileErr.text(), "lstat " + file_ + ": no such file or directory");
  EXPECT_FALSE(Exists(file_));
}

TEST_F(TokenStoreTest, EveryOperationTightensTheDirectory) {
  const std::pair<std::string, std::function<bool()>> ops[] = {
      {"load", [] { return LoadTokens().ok(); }},
      {"save", [] { return !SaveTokens("A", "R", "m:1"); }},
      {"clear", [] { return !ClearTokens(); }},
  };
  for (const auto& [name, op] : ops) {
    // Rebuilt on each pass, since the operation before has already tightened the mode to 0700 and
    // a load needs the file to be there.
    MakeStore(R"({"access_token":"A","refresh_token":"R"})", 0755);
    EXPECT_TRUE(op()) << name;
    EXPECT_EQ(Mode(dir_), 0700) << name;
  }
}

// The three operations, each giving the text of its error ("" for success).
struct Operation {
  // The verb that the refusal messages carry, as in "refusing to write tokens through symlink".
  std::string action;
  std::function<std::string()> run;
};
// The order matters: RefusesATokenPathThatIsNotADirectory picks entries by index, 0 for write, 1
// for read and 2 for clear. The functions use the globals at the time of the call, so they follow
// whatever paths the running test has set.
const Operation kOperations[] = {
    {"write", [] { return SaveTokens("new", "new", "m:1").text(); }},
    {"read",
     [] {
       util::Result<TokenStore> r = LoadTokens();
       return r.ok() ? "" : r.error().text();
     }},
    {"clear", [] { return ClearTokens().text(); }},
};

TEST_F(TokenStoreTest, RefusesADirectorySymlinkEvenToAPrivateDirectory) {
  const std::string real = root_ + "/real";
  const std::string content = R"({"access_token":"A","refresh_token":"R"})";
  fs::create_directories(real);
  // The target is private and holds a valid record, so the symlink is the only ground left for a
  // refusal.
  ASSERT_EQ(chmod(real.c_str(), 0700), 0);
  WriteAll(real + "/tokens.json", content);
  // Only the parent is made, because the link itself has to take the name dir_.
  fs::create_directories(root_ + "/config");
  fs::create_directory_symlink(real, dir_);
  for (const Operation& op : kOperations) {
    EXPECT_EQ(op.run(), "refusing to use token directory symlink " + dir_) << op.action;
  }
  EXPECT_EQ(ReadAll(real + "/tokens.json"), content);
  EXPECT_TRUE(Temporaries(real).empty());
}

TEST_F(TokenStoreTest, RefusesAFileSymlinkNamingTheAction) {
  const std::string target = root_ + "/elsewhere.json";
  const std::string content = R"({"access_token":"A","refresh_token":"R"})";
  fs::create_directories(dir_);
  for (const Operation& op : kOperations) {
    WriteAll(target, content);
    // Removes the link left by the pass before, not its target, and does nothing on the first
    // pass. Without it create_symlink would throw because the name is taken.
    fs::remove(file_);
    fs::create_symlink(target, file_);
    EXPECT_EQ(op.run(), "refusing to " + op.action + " tokens through symlink " + file_);
    EXPECT_TRUE(fs::is_symlink(file_)) << op.action;
    EXPECT_EQ(ReadAll(target), content) << op.action;
    EXPECT_TRUE(Temporaries(dir_).empty()) << op.action;
  }
}

TEST_F(TokenStoreTest, RefusesAFileThatIsADirectory) {
  // Creates a directory under the name of the tokens file, and dir_ along with it.
  fs::create_directories(file_);
  for (const Operation& op : kOperations) {
    EXPECT_EQ(op.run(), "refusing to " + op.action + " tokens from directory " + file_);
    EXPECT_TRUE(fs::is_directory(file_)) << op.action;
  }
  EXPECT_TRUE(Temporaries(dir_).empty());
}

TEST_F(TokenStoreTest, RefusesATokenPathThatIsNotADirectory) {
  fs::create_directories(root_ + "/config");
  WriteAll(dir_, "not a directory");
  const std::string notDir = "token path is not a directory " + dir_;
  // Saving starts by creating the directory, so it fails in mkdir, while loading and clearing
  // inspect the path first and report what they found.
  EXPECT_EQ(kOperations[0].run(),
            "failed to create config directory " + dir_ + ": mkdir " + dir_ + ": not a directory");
  EXPECT_EQ(kOperations[1].run(), notDir);
  EXPECT_EQ(kOperations[2].run(), notDir);

  // A parent that is a file: nothing below it can exist or be made.
  tokenDir = dir_ + "/sub";
  // Both globals have to move together, as the file path is not derived from tokenDir at the time
  // of a call. TearDown puts them back.
  tokenFile = tokenDir + "/tokens.json";
  // The mkdir part names dir_, the ancestor that is a plain file, and not the deeper directory
  // that was asked for.
  EXPECT_EQ(kOperations[0].run(), "failed to create config directory " + tokenDir + ": mkdir " +
                                      dir_ + ": not a directory");
  EXPECT_EQ(kOperations[1].run(), "failed to inspect config directory " + tokenDir + ": lstat " +
                                      tokenDir + ": not a directory");
}

TEST_F(TokenStoreTest, LoadReadsAnyObjectAndReportsBadContent) {
  struct Case {
    std::string content;
    std::string wantError;  // "" for success
    std::string access, refresh;
  };
  const std::string kBad = "failed to unmarshal tokens: ";
  // Unknown keys are skipped, key names match in any case, and a missing or null token loads as
  // "". A document that is just null counts as an empty object, but an empty file is a parse
  // error. For "not json" the error is at column 2: the n could begin null, and the o rules that
  // out.
  const Case cases[] = {
      {R"({"access_token":"A","refresh_token":"R"})", "", "A", "R"},
      {R"({"refresh_token":"R","extra":{"x":[1,2]},"access_token":"A","n":7})", "", "A", "R"},
      {R"({"ACCESS_TOKEN":"A","Refresh_Token":"R"})", "", "A", "R"},
      {R"({"access_token":"A"})", "", "A", ""},
      {R"({"access_token":null,"refresh_token":"R"})", "", "", "R"},
      {" \n{}\n", "", "", ""},
      {"null", "", "", ""},
      {"",
       kBad + "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
              "of input; expected '[', '{', or a literal",
       "", ""},
      {"not json",
       kBad + "parse error at line 1, column 2: syntax error while parsing value - "
              "invalid literal",
       "", ""},
      {"[]", kBad + "json: cannot unmarshal array into an object", "", ""},
      {R"({"access_token":5})",
       kBad + "json: cannot unmarshal number into field access_token of type string", "", ""},
      {R"({"access_token":"A","refresh_token":["R"]})",
       kBad + "json: cannot unmarshal array into field refresh_token of type string", "", ""},
  };
  for (const Case& c : cases) {
    MakeStore(c.content);
    util::Result<TokenStore> loaded = LoadTokens();
    if (c.wantError.empty()) {
      ASSERT_TRUE(loaded.ok()) << c.content << ": " << loaded.error().text();
      EXPECT_EQ(loaded->AccessToken, c.access) << c.content;
      EXPECT_EQ(loaded->RefreshToken, c.refresh) << c.content;
    } else {
      ASSERT_FALSE(loaded.ok()) << c.content;
      EXPECT_EQ(loaded.error().text(), c.wantError) << c.content;
    }
  }
}

TEST_F(TokenStoreTest, BadContentIsNeverQuoted) {
  // Three ways to break the syntax next to a token: a string that never ends, a bare word as
  // value, and a missing comma. A parser message that quoted the offending text would reveal the
  // token.
  const std::string cases[] = {
      R"({"access_token":"SECRET-ACCESS","refresh_token":"SECRET-REFRESH)",
      R"({"access_token":SECRET-ACCESS})",
      R"({"access_token":"SECRET-ACCESS" "refresh_token":"SECRET-REFRESH"})",
  };
  for (const std::string& content : cases) {
    MakeStore(content);
    util::Result<TokenStore> loaded = LoadTokens();
    ASSERT_FALSE(loaded.ok()) << content;
    // Only the start is compared, because the column and the reason differ between the cases.
    EXPECT_EQ(loaded.error().text().rfind("failed to unmarshal tokens: parse error at line 1", 0),
              0u)
        << loaded.error().text();
    EXPECT_EQ(loaded.error().text().find("SECRET"), std::string::npos) << loaded.error().text();
  }
}

TEST_F(TokenStoreTest, ClearRemovesTheFileAndKeepsTheDirectory) {
  ASSERT_FALSE(SaveTokens("A", "R", "m:1"));
  EXPECT_FALSE(ClearTokens());
  EXPECT_FALSE(Exists(file_));
  EXPECT_TRUE(fs::is_directory(dir_));
  // The second clear finds no file and must still succeed.
  EXPECT_FALSE(ClearTokens());
  EXPECT_EQ(LoadTokens().error().text(), kNotFound);
}

// Failures forced in a child process through resource limits, which hold for root too: a file
// size limit makes the write of the temporary fail, a descriptor limit its creation.
TEST_F(TokenStoreTest, AFailedSaveLeavesThePreviousFileAndNoTemporary) {
  struct Case {
    std::string name;
    int resource;
    rlim_t limit;
    std::string wantPattern;
  };
  // Matches the random part of a temporary's name, six letters or digits, between the escaped
  // directory and the suffix.
  const std::string temp = Escaped(dir_) + R"(/\.tokens-[A-Za-z0-9]{6}\.json)";
  // The parentheses around the path form a capture group and are not part of the message; \1 then
  // demands the same path again after "write". Eight bytes are fewer than the record needs. A
  // descriptor limit of 3 allows only numbers 0 to 2, which are normally taken by the standard
  // streams, so the next open fails; the pipe, already open, keeps working.
  const Case cases[] = {
      {"file size", RLIMIT_FSIZE, 8,
       "failed to write temporary tokens file (" + temp + "): write \\1: file too large"},
      {"descriptors", RLIMIT_NOFILE, 3,
       "failed to create temporary tokens file in " + Escaped(dir_) + ": open " + temp +
           ": too many open files"},
  };
  const std::string previous = R"({"access_token":"old-A","refresh_token":"old-R"})";
  for (const Case& c : cases) {
    MakeStore(previous);
    ASSERT_EQ(chmod(file_.c_str(), 0600), 0);
    const std::string got = InChild([&] {
      // By default, exceeding the file size limit kills the process with SIGXFSZ. With the signal
      // ignored, write fails with an error that SaveTokens can report.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim;
      getrlimit(c.resource, &lim);
      // Only the soft limit is lowered and the hard one stays as read, which needs no privilege.
      lim.rlim_cur = c.limit;
      if (setrlimit(c.resource, &lim) != 0) return std::string("setrlimit failed");
      return SaveTokens("new-access-token-value", "new-refresh-token-value", "m:1").text();
    });
    EXPECT_TRUE(std::regex_match(got, std::regex(c.wantPattern))) << c.name << ": " << got;
    EXPECT_EQ(ReadAll(file_), previous) << c.name;
    EXPECT_EQ(Mode(file_), 0600) << c.name;
    EXPECT_TRUE(Temporaries(dir_).empty()) << c.name;
  }
}

// Several processes save at once while this one reads: every read sees one whole record, and the
// file never goes missing.
TEST_F(TokenStoreTest, ParallelSavesNeverTearTheFile) {
  constexpr int kWriters = 4;
  constexpr int kSaves = 300;
  // There must be a record before the writers start, or an early read could rightly find no file
  // and be counted as bad.
  ASSERT_FALSE(SaveTokens("A-start", "R-start", "m:1"));
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      int failures = 0;
      // Both tokens of a record share one tag, which is how the reader recognises a matching pair.
      // Writer 2 at save 10 uses "2-10xxx", as 10 % 7 is 3.
      for (int i = 0; i < kSaves; ++i) {
        // Records of different lengths, so a torn file could not pass for a whole one.
        const std::string tag =
            std::to_string(w) + "-" + std::to_string(i) + std::string(i % 7, 'x');
        if (SaveTokens("A-" + tag, "R-" + tag, "m:1")) ++failures;
      }
      // Ends the child here; otherwise it would fall through into the parent's loop and fork
      // writers of its own.
      _exit(failures == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }

  int reads = 0, bad = 0;
  std::string firstBad;
  auto readOnce = [&] {
    util::Result<TokenStore> t = LoadTokens();
    ++reads;
    // A record is whole when both prefixes are right and the rest of the two tokens is equal. The
    // starting pair, "A-start" and "R-start", passes as well.
    const bool whole = t.ok() && t->AccessToken.size() > 2 &&
                       t->AccessToken.substr(2) == t->RefreshToken.substr(2) &&
                       t->AccessToken.rfind("A-", 0) == 0 && t->RefreshToken.rfind("R-", 0) == 0;
    // Counts each bad read but keeps the text of the first one only, for the message at the end.
    if (!whole && bad++ == 0)
      firstBad = t.ok() ? t->AccessToken + " / " + t->RefreshToken : t.error().text();
  };
  int running = kWriters;
  while (running > 0) {
    readOnce();
    int status;
    pid_t done;
    // WNOHANG collects the writers that have finished without blocking, so reading goes on while
    // others still save. The result is 0 while children remain and -1 when there are none; both
    // end this inner loop.
    while ((done = waitpid(-1, &status, WNOHANG)) > 0) {
      --running;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << done;
    }
  }
  // One more read after the last writer has exited checks the final state.
  readOnce();
  EXPECT_EQ(bad, 0) << firstBad;
  // Guards against a run in which the reader hardly overlapped with the writers and so proved
  // little.
  EXPECT_GT(reads, 10);
  EXPECT_TRUE(Temporaries(dir_).empty());
  EXPECT_EQ(Mode(file_), 0600);
}

TEST_F(TokenStoreTest, TheLockFileIsPrivateAndNeverALink) {
  const std::string lock = file_ + ".lock";
  EXPECT_EQ(tokenLockFile(), lock);

  // No token directory: nothing to guard, and nothing is created.
  util::Result<TokenFileLock> none = LockTokenFile();
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().IsNotExist());
  EXPECT_FALSE(Exists(dir_));

  fs::create_directories(dir_);
  {
    // The hold lasts as long as this object, so the enclosing block decides when the lock is given
    // up.
    util::Result<TokenFileLock> held = LockTokenFile();
    ASSERT_TRUE(held.ok()) << held.error().text();
    EXPECT_EQ(Mode(lock), 0600);
  }
  // Loosens the file left behind, to show that taking the lock again also restores the mode of an
  // existing lock file.
  ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
  {
    util::Result<TokenFileLock> again = LockTokenFile();  // the first hold is gone
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(Mode(lock), 0600);
  }
  EXPECT_TRUE(Exists(lock));  // never removed

  const std::string target = root_ + "/elsewhere";
  WriteAll(target, "kept");
  fs::remove(lock);
  fs::create_symlink(target, lock);
  util::Result<TokenFileLock> link = LockTokenFile();
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().text(), "refusing to lock tokens through symlink " + lock);
  EXPECT_EQ(ReadAll(target), "kept");
}

TEST_F(TokenStoreTest, TheLockFileIsNeverAHardLink) {
  fs::create_directories(dir_);
  const std::string lock = file_ + ".lock";
  const std::string other = root_ + "/other";
  WriteAll(other, "kept");
  ASSERT_EQ(chmod(other.c_str(), 0644), 0);
  // Makes the lock path a second name for the same inode, so a write or mode change made through
  // it would show up in `other`.
  ASSERT_EQ(link(other.c_str(), lock.c_str()), 0);
  util::Result<TokenFileLock> linked = LockTokenFile();
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().text(),
            "refusing to lock tokens through a file with more than one link " + lock);
  EXPECT_EQ(ReadAll(other), "kept");
  // Still 0644: the refusal has to come before the mode is set to 0600.
  EXPECT_EQ(Mode(other), 0644);
}

// A directory that already has mode 0700 is left alone (so one on a read-only file system
// serves); one with another mode is made private.
TEST_F(TokenStoreTest, OnlyADirectoryOfAnotherModeIsChanged) {
  fs::create_directories(dir_);
  // 0500 shows that a directory stricter than 0700 is changed too: the mode is set to exactly
  // 0700, not merely stripped of group and other access.
  for (mode_t mode : {0700, 0500, 0750, 0777}) {
    ASSERT_EQ(chmod(dir_.c_str(), mode), 0);
    struct stat before;
    ASSERT_EQ(stat(dir_.c_str(), &before), 0);
    usleep(20000);  // longer than the clock tick of change times
    EXPECT_FALSE(secureTokenDir()) << mode;
    struct stat after;
    ASSERT_EQ(stat(dir_.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0700u) << mode;
    // Setting a mode changes the inode's change time; an untouched directory keeps it.
    if (mode == 0700) {
      EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
      EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    }
  }
}

TEST_F(TokenStoreTest, PrintsNothing) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  (void)SaveTokens("SECRET-A", "SECRET-R", "m:1");
  (void)LoadTokens();
  // Swaps in a cut-off record that contains a token, so the next load takes the parse error path.
  // The calls after it cover clearing a file, clearing nothing and loading nothing.
  MakeStore(R"({"access_token":"SECRET-A)");
  (void)LoadTokens();
  (void)ClearTokens();
  (void)ClearTokens();
  (void)LoadTokens();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace client
