// The token store as commands meet it on disk: a token directory on a read-only file system, and
// a hard link at the lock file's name.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "manager/web-manager/message.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

constexpr const char* kUnshare = "/usr/bin/unshare";
const std::string kTokenDir = ".config/zorv-manager-cli";

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// `o` run in new user and mount namespaces in which `dir` is a read-only bind mount of itself.
ProcessOptions withReadOnly(const std::string& dir, ProcessOptions o) {
  std::vector<std::string> args = {
      "-Urm",
      "sh",
      "-c",
      R"(mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && shift && exec "$@")",
      "sh",
      dir,
      BinaryPath()};
  args.insert(args.end(), o.args.begin(), o.args.end());
  o.args = std::move(args);
  return o;
}

// A token directory on a read-only file system that already has mode 0700 is used as it is by
// every command that does not write the token file. One that has another mode cannot be made
// private there, and is refused.
TEST(TokenStoreCommandsTest, AReadOnlyTokenDirectoryServesCommandsThatOnlyRead) {
  {
    ProcessOptions probe;
    probe.args = {"-Urm", "true"};
    if (Run(probe, kUnshare).exitCode != 0) GTEST_SKIP() << "no user namespaces here";
  }
  struct Case {
    mode_t mode;
    std::string wantOut;  // "{dir}" is the token directory
    int wantExit;
  } cases[] = {
      {0700, "\n=== System Statistics ===\n\nTotal Users:     3\nConnected Users: 0\n\n", 0},
      {0500, "\n=== System Statistics ===\n\nTotal Users:     3\nConnected Users: 0\n\n", 0},
      {0755,
       "failed to get statistics: not logged in, or the session has expired. Please login first: "
       "zorv-manager-cli auth login\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Session s;
    const std::string dir = s.home.file(kTokenDir);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    pb::Analytics::UserStatistics stats;
    stats.set_total_users(3);
    s.manager.Handle("AnalyticsGetUserStats", [stats](const RecordedCall& call) {
      ScriptedReply r;
      if (call.authorization() == std::vector<std::string>{kSessionAccessToken}) {
        r.frames = {stats.SerializeAsString()};
      } else {
        r.code = grpc::StatusCode::UNAUTHENTICATED;
        r.message = R"({"code":"shared.auth.unauthenticated","chain":["a"],"trace_id":"t"})";
      }
      return r;
    });
    const ProcessResult r = Run(withReadOnly(dir, s.options({"statistics"})), kUnshare);
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, c.wantExit);
    EXPECT_EQ(modeOf(dir), c.mode);
  }
}

// A hard link at the lock file's name would be locked, and its mode changed, in the place of a
// file of the user's: it is refused before anything is done to it.
TEST(TokenStoreCommandsTest, AHardLinkAtTheLockFilesNameIsRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
  } cases[] = {
      {{"statistics"}, "failed to get statistics: "},
      {{"auth", "refresh-token"}, "failed to refresh token: "},
      {{"auth", "logout"}, "logout failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Session s;
    s.manager.Fail("AnalyticsGetUserStats", grpc::StatusCode::UNAUTHENTICATED,
                   R"({"code":"shared.auth.access_token_expired","chain":["a"],"trace_id":"t"})");
    const std::string other = s.home.write("notes.txt", "mine");
    ASSERT_EQ(::chmod(other.c_str(), 0644), 0);
    const std::string lock = s.home.file(kTokenDir + "/tokens.json.lock");
    ASSERT_EQ(::link(other.c_str(), lock.c_str()), 0);
    const std::string tokens = fileText(s.home.file(kTokenDir + "/tokens.json"));

    const ProcessResult r = s.run(c.args);
    EXPECT_EQ(r.out, c.prefix + "refusing to lock tokens through a file with more than one link " +
                         lock + "\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(fileText(other), "mine");
    EXPECT_EQ(modeOf(other), 0644u);
    EXPECT_EQ(fileText(s.home.file(kTokenDir + "/tokens.json")), tokens);
    EXPECT_TRUE(s.manager.Calls("AuthRefreshToken").empty());
    EXPECT_TRUE(s.manager.Calls("AuthLogout").empty());
  }
}

}  // namespace
}  // namespace e2e
