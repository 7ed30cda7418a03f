// The user commands: create, create-batch, admin-list, delete, list, update mfa, update
// device-limit, info, rename, reset-pwd.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "child_terminal.h"
#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

// ---------------------------------------------------------------------------------------------
// Commands that send one request and confirm in one line

TEST(UserTest, DeleteResetPasswordAndUpdates) {
  // A false or zero field does not appear in the request text, so "mfa without --enable" expects
  // just the account ID even though the request is sent and turns MFA off. Device limits are
  // parsed as unsigned 32-bit numbers, in hexadecimal too: 0x10 is sent as 16, and 4294967295, the
  // largest such value, goes through unchanged. -1 fails in parsing, so nothing is sent.
  const CommandCase cases[] = {
      {"delete",
       {"user", "delete", "--account-id", "acc-1"},
       nullptr,
       "UserDelete",
       requestText<pb::User::ID>,
       R"(account_id: "acc-1")",
       "Successfully deleted user acc-1\n"},
      {"delete failure",
       {"user", "delete", "--account-id", "acc-1"},
       failWith("UserDelete"),
       "UserDelete",
       requestText<pb::User::ID>,
       R"(account_id: "acc-1")",
       failedWith("failed to delete user: "),
       1},
      {"delete without account",
       {"user", "delete"},
       nullptr,
       "UserDelete",
       nullptr,
       std::nullopt,
       "required flag(s) \"account-id\" not set\n",
       1},
      {"reset-pwd",
       {"user", "reset-pwd", "-u", "acc-1", "-n", "s3cret"},
       nullptr,
       "UserUpdatePassword",
       requestText<pb::User::UpdatePasswordReq>,
       R"(account_id: "acc-1" password: "s3cret")",
       "Successfully reset password for user acc-1\n"},
      {"reset-pwd failure",
       {"user", "reset-pwd", "--account-id=acc-1", "--new-pwd=x"},
       failWith("UserUpdatePassword"),
       "UserUpdatePassword",
       requestText<pb::User::UpdatePasswordReq>,
       R"(account_id: "acc-1" password: "x")",
       failedWith("reset password failed: "),
       1},
      {"reset-pwd without flags",
       {"user", "reset-pwd"},
       nullptr,
       "UserUpdatePassword",
       nullptr,
       std::nullopt,
       "required flag(s) \"account-id\", \"new-pwd\" not set\n",
       1},
      {"mfa enable",
       {"user", "update", "mfa", "-a", "acc-1", "-e"},
       nullptr,
       "UserUpdateMFA",
       requestText<pb::User::UpdateMfaReq>,
       R"(account_id: "acc-1" mfa_enabled: true)",
       "Successfully updated user with account ID 'acc-1'\n"},
      {"mfa without --enable disables",
       {"user", "update", "mfa", "--account-id", "acc-1"},
       nullptr,
       "UserUpdateMFA",
       requestText<pb::User::UpdateMfaReq>,
       R"(account_id: "acc-1")",
       "Successfully updated user with account ID 'acc-1'\n"},
      {"mfa failure",
       {"user", "update", "mfa", "-a", "acc-1", "--enable=true"},
       failWith("UserUpdateMFA"),
       "UserUpdateMFA",
       requestText<pb::User::UpdateMfaReq>,
       R"(account_id: "acc-1" mfa_enabled: true)",
       failedWith("user update failed: "),
       1},
      {"device-limit",
       {"user", "update", "device-limit", "--account-id", "acc-1", "--device-limit", "0x10"},
       nullptr,
       "UserUpdateDeviceLimit",
       requestText<pb::User::UpdateDeviceLimitReq>,
       R"(account_id: "acc-1" device_limit: 16)",
       "Successfully updated user with account ID 'acc-1'\n"},
      {"device-limit out of the help's range is the server's to refuse",
       {"user", "update", "device-limit", "--account-id", "acc-1", "--device-limit", "4294967295"},
       nullptr,
       "UserUpdateDeviceLimit",
       requestText<pb::User::UpdateDeviceLimitReq>,
       R"(account_id: "acc-1" device_limit: 4294967295)",
       "Successfully updated user with account ID 'acc-1'\n"},
      {"device-limit failure",
       {"user", "update", "device-limit", "--account-id", "acc-1", "--device-limit", "3"},
       failWith("UserUpdateDeviceLimit"),
       "UserUpdateDeviceLimit",
       requestText<pb::User::UpdateDeviceLimitReq>,
       R"(account_id: "acc-1" device_limit: 3)",
       failedWith("user update failed: "),
       1},
      {"device-limit negative",
       {"user", "update", "device-limit", "--account-id", "acc-1", "--device-limit", "-1"},
       nullptr,
       "UserUpdateDeviceLimit",
       nullptr,
       std::nullopt,
       "invalid argument \"-1\" for \"--device-limit\" flag: strconv.ParseUint: parsing \"-1\": "
       "invalid syntax\n",
       1},
      {"device-limit without the limit",
       {"user", "update", "device-limit", "--account-id", "acc-1"},
       nullptr,
       "UserUpdateDeviceLimit",
       nullptr,
       std::nullopt,
       "required flag(s) \"device-limit\" not set\n",
       1},
  };
  // The short forms differ between the commands: reset-pwd takes the account as -u and its new
  // password as -n, while "update mfa" takes the account as -a. When several required flags are
  // missing, one message names them together.
  for (const CommandCase& c : cases) runCase(c);
}

// ---------------------------------------------------------------------------------------------
// user create

TEST(UserTest, CreateWithAGivenPassword) {
  // The value of --password is optional, so it must be attached: "--password=pw" or "-ppw2", which
  // gives "pw2". In "-p pw" the word stands alone and is refused as an unknown command. The
  // message shows asterisks in its place, since the word may well be a password.
  const CommandCase cases[] = {
      {"every flag",
       {"user", "create", "-u", "alice", "--password=pw", "--space-id", "sp-1", "--user-admin",
        "--operation-admin"},
       nullptr,
       "UserCreate",
       requestText<pb::User::CreateReq>,
       R"(username: "alice" password: "pw" space_id: "sp-1" is_user_admin: true )"
       R"(is_operation_admin: true)",
       "Successfully created user 'alice'\n"},
      {"password attached to the short form",
       {"user", "create", "--username", "bob", "-ppw2", "--network-admin"},
       nullptr,
       "UserCreate",
       requestText<pb::User::CreateReq>,
       R"(username: "bob" password: "pw2" is_network_admin: true)",
       "Successfully created user 'bob'\n"},
      {"failure",
       {"user", "create", "-u", "alice", "-ppw"},
       failWith("UserCreate"),
       "UserCreate",
       requestText<pb::User::CreateReq>,
       R"(username: "alice" password: "pw")",
       failedWith("user creation failed: "),
       1},
      {"a separate word after -p is not its value",
       {"user", "create", "-u", "alice", "-p", "pw"},
       nullptr,
       "UserCreate",
       nullptr,
       std::nullopt,
       "unknown command \"********\" for \"zorv-manager-cli user create\"\n",
       1},
      {"without a user name",
       {"user", "create", "-ppw"},
       nullptr,
       "UserCreate",
       nullptr,
       std::nullopt,
       "required flag(s) \"username\" not set\n",
       1},
  };
  // The role flags are independent of each other, and a role not asked for stays out of the
  // request text. The error for a missing user name comes before any request, even though a
  // password was given.
  for (const CommandCase& c : cases) runCase(c);
}

// A bare -p, a bare --password, "--password=-" and no password flag at all lead to the same
// prompt. The typed text must not turn up in the terminal's output, so the expected output has
// nothing between the prompt and its line end.
TEST(UserTest, CreatePromptsForThePasswordWithoutEcho) {
  struct Case {
    std::vector<std::string> passwordArgs;
    std::string typed;
    std::string wantOut;                  // the terminal's output, with its \r\n line ends
    std::optional<std::string> wantSent;  // the password sent; nullopt when nothing is sent
    int wantExit;
  };
  // Spaces inside a typed password are kept. An empty one is refused by the command itself with
  // exit code 1, so the manager sees no request.
  const Case cases[] = {
      {{"-p"}, "hunter2", "Password: \r\nSuccessfully created user 'carol'\r\n", "hunter2", 0},
      {{"--password"},
       "with space",
       "Password: \r\nSuccessfully created user 'carol'\r\n",
       "with space",
       0},
      {{"--password=-"}, "x", "Password: \r\nSuccessfully created user 'carol'\r\n", "x", 0},
      {{}, "", "Password: \r\npassword is empty\r\n", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A fresh session for each case keeps the recorded requests apart; with a shared one the check
    // for a single request would fail from the second case on.
    Session s;
    std::vector<std::string> args = {"user", "create", "-u", "carol"};
    args.insert(args.end(), c.passwordArgs.begin(), c.passwordArgs.end());
    ProcessOptions options = s.options(args);
    // The prompt needs a real terminal to switch echo off. With another kind of standard input the
    // command fails, as CreateWithoutATerminalCannotAskForThePassword shows.
    options.stdinKind = Stdin::kTerminal;
    Process p(options);
    ASSERT_TRUE(p.expect("Password: "));
    // The prompt is written just before echo goes off; type only once it is off.
    for (int i = 0; i < 200 && p.terminalEchoes(); ++i) {
      // The wait is bounded to 200 rounds of 10 ms, about 2 seconds, so a command that leaves echo
      // on fails the test instead of hanging it.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This must be fatal: typing while echo is still on would put the password into the output and
    // give a misleading failure further down.
    ASSERT_FALSE(p.terminalEchoes());
    p.send(c.typed);
    ProcessResult r = p.wait();
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.exitCode, c.wantExit);
    const auto sent = s.requests<pb::User::CreateReq>("UserCreate");
    // An expected refusal ends the case here, because the code below reads sent[0], which does not
    // exist when nothing was sent.
    if (!c.wantSent) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    // Fatal, since the next lines index the first request. It also makes sure that the account was
    // asked for once and not again after a retry.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].username(), "carol");
    EXPECT_EQ(sent[0].password(), *c.wantSent);
  }
}

// The prompt is written before the terminal is touched, so it still appears here. Switching echo
// off then fails with the system's text for an ioctl on something that is not a terminal, and the
// command stops without asking the manager for anything.
TEST(UserTest, CreateWithoutATerminalCannotAskForThePassword) {
  Session s;
  ProcessResult r = s.run({"user", "create", "-u", "carol"});
  EXPECT_EQ(r.out, "Password: \ninappropriate ioctl for device\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(s.manager.Calls("UserCreate").empty());
}

// ---------------------------------------------------------------------------------------------
// user create-batch

pb::User::CreateResult createdAccounts() {
  pb::User::CreateResult result;
  auto add = [&result](std::string name, std::string password) {
    auto* u = result.add_users();
    u->set_username(std::move(name));
    u->set_password(std::move(password));
  };
  add("team-1", "p<1>&");
  add("team-2", "");  // an empty value is left out of the file
  add("team-3", "quote\"back\\slash\u2028");
  return result;
}

const char* const kBatchFile = R"([
  {
    "username": "team-1",
    "password": "p\u003c1\u003e\u0026"
  },
  {
    "username": "team-2"
  },
  {
    "username": "team-3",
    "password": "quote\"back\\slash\u2028"
  }
])";

// Returns the names in whatever order the directory gives them, so callers rely only on the number
// of entries or on a single one. Hidden files are included, which means that a leftover temporary
// file would be noticed as well.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// Reads in binary mode so that the bytes are compared as they were written. A file that cannot be
// opened gives an empty string, which then fails the comparison with the expected text.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UserTest, CreateBatchWritesTheAccountsToAPrivateFileNamedByLocalTime) {
  Session s;
  TempDir work;
  // The reply holds three accounts while the command asks for five. The confirmation must say 3:
  // it counts what the manager created, not what was requested.
  s.manager.Reply("UserCreateInBatch", createdAccounts());
  ProcessOptions options = s.options({"user", "create-batch", "-u", "team", "-c", "5"});
  // The file is written to the working directory of the command, so an empty directory of its own
  // makes it easy to find and keeps it out of the directory the tests run in.
  options.workingDir = work.path();
  options.env["TZ"] = "XYZ-8";  // eight hours east of UTC, without any zone database
  // The clock is read on both sides of the run, so the time in the file name can be checked
  // without knowing the exact second at which the command took it.
  const std::time_t before = std::time(nullptr);
  ProcessResult r = e2e::Run(options);
  const std::time_t after = std::time(nullptr);

  const std::vector<std::string> files = filesIn(work.path());
  // One file and no more: the command must not leave a temporary file beside the result. The check
  // is fatal because files[0] is read next.
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0];
  std::smatch m;
  // The match results point into `name`, so it has to be a variable that outlives them.
  ASSERT_TRUE(std::regex_match(
      name, m, std::regex(R"(user_batch_(\d{4})-(\d\d)-(\d\d)_(\d\d)-(\d\d)-(\d\d)\.txt)")))
      << name;
  std::tm stamp{};
  // std::tm counts years from 1900 and months from 0, so 2024-03 would be stored as 124 and 2.
  stamp.tm_year = std::stoi(m[1]) - 1900;
  stamp.tm_mon = std::stoi(m[2]) - 1;
  stamp.tm_mday = std::stoi(m[3]);
  stamp.tm_hour = std::stoi(m[4]);
  stamp.tm_min = std::stoi(m[5]);
  stamp.tm_sec = std::stoi(m[6]);
  // timegm reads the fields as UTC, but the name holds local time eight hours ahead. Taking off
  // 28800 seconds gives the real moment: a name with 08-00-00 was written at midnight UTC.
  const std::time_t written = ::timegm(&stamp) - 8 * 3600;
  // Both bounds are inclusive because all three times are whole seconds, and a quick run may
  // start, write and end within the same one.
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);

  const std::string path = work.path() + "/" + name;
  EXPECT_EQ(r.out,
            "Successfully created 3 users with prefix 'team'\n"
            "Writing batch-created user file...\n"
            "Successfully exported user batch info to file: " +
                path + "\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(readAll(path), kBatchFile);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. The file holds passwords in clear text, so its
  // owner alone may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto sent = s.requests<pb::User::CreateBatch>("UserCreateInBatch");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(textOf(sent[0]), R"(user_prefix: "team" user_total: 5)");
}

// The batch file's name for a run at `t` under TZ=UTC0.
std::string batchNameAt(std::time_t t) {
  // The name is built from UTC fields, so it matches the command's name only in a run with TZ set
  // to UTC0. With another zone the prepared files would sit at names the command does not use.
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char stamp[64];
  // The stamp takes 19 characters for a four-digit year, for example 2024-03-05_07-08-09, and fits
  // the buffer easily. Its layout must follow the pattern checked in the test above.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &utc);
  return std::string("user_batch_") + stamp + ".txt";
}

// The file that holds the generated passwords is private even when a file of its name is there,
// and a link at its name (symbolic or hard) is refused rather than followed, leaving the other
// file as it was. Every name the run could choose in the next minute is prepared.
TEST(UserTest, CreateBatchKeepsThePasswordsPrivateWhateverIsAtTheName) {
  struct Case {
    std::string name;
    // symlink and link have the same signature, so the same loop can prepare either kind by
    // calling through this pointer.
    int (*link)(const char* target, const char* name);  // nullptr: an open file of its own
    std::string refusal;                                // "" for success
  } cases[] = {
      {"open files", nullptr, ""},
      {"symbolic links", ::symlink, "too many levels of symbolic links"},
      {"hard links", ::link, "file has more than one link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool links = c.link != nullptr;
    Session s;
    TempDir work;
    // The target stands for a file the command must leave alone. Its content and mode are compared
    // at the end, which catches both a write through a link and a change of mode through it.
    const std::string target = work.write("target", "kept");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const std::time_t now = std::time(nullptr);
    // The command picks its name from the second in which it writes, which cannot be known in
    // advance. The range covers 62 names, from one second before `now` to 60 after, and the test
    // depends on the run finishing within it.
    for (std::time_t t = now - 1; t <= now + 60; ++t) {
      const std::string name = work.file(batchNameAt(t));
      if (links) {
        ASSERT_EQ(c.link(target.c_str(), name.c_str()), 0);
      } else {
        work.write(batchNameAt(t), "old");
        // The mode is set explicitly because the umask affects what a new file gets. Starting from
        // 0644 shows that the command narrows an existing file, since a mode passed to open
        // applies only to a file that open creates.
        ASSERT_EQ(::chmod(name.c_str(), 0644), 0);
      }
    }
    s.manager.Reply("UserCreateInBatch", createdAccounts());
    ProcessOptions options = s.options({"user", "create-batch", "-u", "team", "-c", "3"});
    options.workingDir = work.path();
    // Makes the command's local time equal to UTC, as batchNameAt needs.
    options.env["TZ"] = "UTC0";
    const ProcessResult r = e2e::Run(options);
    std::smatch m;
    const std::string head =
        "Successfully created 3 users with prefix 'team'\nWriting batch-created user file...\n";
    if (links) {
      // A symbolic link is refused with the system's own text for a link that may not be followed.
      // A hard link opens like an ordinary file and can be told apart just by its link count,
      // hence the separate message. The accounts exist by then, so the success line still comes
      // first and the exit code is 1.
      ASSERT_TRUE(std::regex_match(
          r.out, m,
          std::regex(head +
                     "failed to write user batch info to file: open (.*/user_batch_[-_0-9]+"
                     "\\.txt): " +
                     c.refusal + "\n")))
          << r.out;
      EXPECT_EQ(r.exitCode, 1);
    } else {
      ASSERT_TRUE(std::regex_match(
          r.out, m, std::regex(head + "Successfully exported user batch info to file: (.*)\n")))
          << r.out;
      EXPECT_EQ(r.exitCode, 0);
      // The path is taken from the command's own message, so this also checks that the message
      // names the file that was really written. The old content must be gone.
      EXPECT_EQ(readAll(m[1]), kBatchFile);
      struct stat st {};
      // lstat looks at the name itself rather than at what a link leads to. The wider mask of
      // 07777 also rules out set-user-ID, set-group-ID and sticky bits.
      ASSERT_EQ(::lstat(m[1].str().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // These checks run for the open-file case too, where the target is just another file in the
    // same directory and must be untouched.
    EXPECT_EQ(readAll(target), "kept");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

TEST(UserTest, CreateBatchFailuresBeforeAnyFile) {
  // "Nothing created" has no script, so the manager answers with an empty list. The command treats
  // that as a failure with exit code 1 although the call itself succeeded. The count is not
  // checked on the client: -3 is sent as it is and the empty reply leads to the same message.
  const CommandCase cases[] = {
      {"nothing created",
       {"user", "create-batch", "-u", "team", "--count", "2", "--space-id", "sp-1"},
       nullptr,
       "UserCreateInBatch",
       requestText<pb::User::CreateBatch>,
       R"(user_prefix: "team" user_total: 2 space_id: "sp-1")",
       "all users failed to create, please check the user group name if it exists\n",
       1},
      {"negative count is sent as it is",
       {"user", "create-batch", "-u", "team", "-c", "-3"},
       nullptr,
       "UserCreateInBatch",
       requestText<pb::User::CreateBatch>,
       R"(user_prefix: "team" user_total: -3)",
       "all users failed to create, please check the user group name if it exists\n",
       1},
      {"failure",
       {"user", "create-batch", "-u", "team", "-c", "2"},
       failWith("UserCreateInBatch"),
       "UserCreateInBatch",
       requestText<pb::User::CreateBatch>,
       R"(user_prefix: "team" user_total: 2)",
       failedWith("batch creation failed: "),
       1},
      {"without a count",
       {"user", "create-batch", "-u", "team"},
       nullptr,
       "UserCreateInBatch",
       nullptr,
       std::nullopt,
       "required flag(s) \"count\" not set\n",
       1},
  };
  // The loop does the work of runCase itself because each command has to run in a directory that
  // can be inspected afterwards.
  for (const CommandCase& c : cases) {
    TempDir work;
    // Runs in `work`, which must stay empty.
    SCOPED_TRACE(c.name);
    Session s;
    // A case without a script leaves the manager with its default answers, so the pointer has to
    // be tested before the call.
    if (c.script) c.script(s.manager);
    ProcessOptions options = s.options(c.args);
    options.workingDir = work.path();
    ProcessResult r = e2e::Run(options);
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.exitCode, c.wantExit);
    // An empty directory shows that the file is not created until the manager has returned
    // accounts to put in it.
    EXPECT_TRUE(filesIn(work.path()).empty());
    const auto sent = s.manager.Calls("UserCreateInBatch");
    // The expected request decides the number of calls: one when there is a text to compare, none
    // when the flags were refused. The check is fatal because sent[0] is decoded below.
    ASSERT_EQ(sent.size(), c.wantRequest ? 1u : 0u);
    if (c.wantRequest) {
      EXPECT_EQ(c.decode(sent[0]), *c.wantRequest);
    }
  }
}

TEST(UserTest, CreateBatchReportsAFileFailureAfterTheAccountsExist) {
  Session s;
  TempDir parent;
  // A subdirectory is used because the test removes it itself, while `parent` stays in place.
  const std::string work = parent.path() + "/work";
  ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
  ScriptedReply slow;
  // The reply is built as one serialized frame instead of through Reply, since only a scripted
  // reply can carry the delay. The bytes are written straight into the new element of `frames`.
  createdAccounts().SerializeToString(&slow.frames.emplace_back());
  // The delay holds the command between its request and the reply. Without it the file could be
  // written before the directory is removed.
  slow.delay = std::chrono::milliseconds(1500);
  s.manager.Script("UserCreateInBatch", slow);

  ProcessOptions options = s.options({"user", "create-batch", "-u", "team", "-c", "3"});
  options.workingDir = work;
  Process p(options);
  // The working directory goes while the manager is creating the accounts.
  for (int i = 0; i < 100 && s.manager.Calls("UserCreateInBatch").empty(); ++i) {
    // Waits up to 100 rounds of 50 ms for the request to arrive. Removing the directory earlier
    // could stop the command from starting in it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // rmdir succeeds only on an empty directory, so this also confirms that no file has been written
  // yet. The command keeps running with a working directory that no longer has a name.
  ASSERT_EQ(::rmdir(work.c_str()), 0);
  ProcessResult r = p.wait();
  // The accounts cannot be taken back at this point, so the command still reports them before the
  // file error. The exit code is 1 although the manager's part succeeded.
  EXPECT_EQ(r.out,
            "Successfully created 3 users with prefix 'team'\n"
            "Writing batch-created user file...\n"
            "failed to get working directory: getwd: no such file or directory\n");
  EXPECT_EQ(r.exitCode, 1);
}

// ---------------------------------------------------------------------------------------------
// user list and user admin-list

pb::User::Info account(std::string name, std::string id, bool connected, int devices,
                       int connectedCount, int limit, bool mfa) {
  // The connection count and the limit are printed as one cell, "1 / 5", while the number of
  // devices has a column of its own. The order of the int parameters is therefore easy to get
  // wrong: devices, connected count, limit.
  pb::User::Info u;
  u.set_username(std::move(name));
  u.set_account_id(std::move(id));
  u.set_connected(connected);
  u.set_device_num(devices);
  u.set_connected_count(connectedCount);
  u.set_device_limit(limit);
  u.set_mfa_enabled(mfa);
  return u;
}

// The total is independent of the number of users passed in, so a test can claim 41 accounts while
// sending two rows.
pb::User::List page(int total, int pageNo, int pageSize, std::vector<pb::User::Info> users) {
  pb::User::List list;
  list.set_total(total);
  list.set_page(pageNo);
  list.set_page_size(pageSize);
  for (auto& u : users) *list.add_users() = std::move(u);
  return list;
}

// This heading is valid just for tables with a "Disconnected" row, whose 12 characters widen the
// Connection column beyond its own title. A table without rows is narrower, so the "no user" case
// spells out its own heading.
const char* const kUserHeader =
    "Username  Account ID  Connection    Devices  Connections  MFA Enabled\n"
    "--------  ----------  ----------    -------  -----------  -----------\n";
// Names are padded by characters, not by terminal cells: the two wide characters are followed by 8
// spaces to make 10, the same as "alice" with 5.
const char* const kUserRows =
    "alice     acc-1       Connected     3        1 / 5        true\n"
    "张三        acc-22      Disconnected  0        0 / 10       false\n";

TEST(UserTest, List) {
  const std::vector<pb::User::Info> two = {account("alice", "acc-1", true, 3, 1, 5, true),
                                           account("张三", "acc-22", false, 0, 0, 10, false)};
  // The page count is the total divided by the page size, rounded up: 41 rows at 20 make 3 pages
  // and 40 make 2, while no rows give "Page 1 of 0". The page and size shown come from the reply,
  // so a request for page 3 of size 7 can end with "Page 4" and "Page Size: 5".
  const CommandCase cases[] = {
      {"defaults, 41 rows make 3 pages",
       {"user", "list"},
       replyWith("UserList", page(41, 1, 20, two)),
       "UserList",
       requestText<pb::User::ListReq>,
       "page: 1 page_size: 20",
       std::string(kUserHeader) + kUserRows + "\nPage 1 of 3 (Page Size: 20)\n"},
      {"page below 1 and size below 1 are corrected, 40 rows make 2 pages",
       {"user", "list", "--page", "0", "--page-size", "-5", "--name", "al"},
       replyWith("UserList", page(40, 1, 20, two)),
       "UserList",
       requestText<pb::User::ListReq>,
       R"(page: 1 page_size: 20 keyword: "al")",
       std::string(kUserHeader) + kUserRows + "\nPage 1 of 2 (Page Size: 20)\n"},
      {"the footer shows the server's page and size, the count the size sent",
       {"user", "list", "--page", "3", "--page-size", "7"},
       replyWith("UserList", page(15, 4, 5, two)),
       "UserList",
       requestText<pb::User::ListReq>,
       "page: 3 page_size: 7",
       std::string(kUserHeader) + kUserRows + "\nPage 4 of 3 (Page Size: 5)\n"},
      {"no user",
       {"user", "list"},
       replyWith("UserList", page(0, 1, 20, {})),
       "UserList",
       requestText<pb::User::ListReq>,
       "page: 1 page_size: 20",
       "Username  Account ID  Connection  Devices  Connections  MFA Enabled\n"
       "--------  ----------  ----------  -------  -----------  -----------\n"
       "\nPage 1 of 0 (Page Size: 20)\n"},
      {"failure",
       {"user", "list"},
       failWith("UserList"),
       "UserList",
       requestText<pb::User::ListReq>,
       "page: 1 page_size: 20",
       failedWith("failed to get user list: "),
       1},
      {"bad page",
       {"user", "list", "--page", "two"},
       nullptr,
       "UserList",
       nullptr,
       std::nullopt,
       "invalid argument \"two\" for \"--page\" flag: strconv.ParseInt: parsing \"two\": invalid "
       "syntax\n",
       1},
  };
  // Values below 1 are corrected silently before sending, page to 1 and size to 20. A value that
  // is not a number is refused in parsing, and no request goes out.
  for (const CommandCase& c : cases) runCase(c);
}

// A page large enough to be decoded into reply memory prints the same as a small one.
TEST(UserTest, ListOfALargePage) {
  constexpr int kRows = 6000;
  std::vector<pb::User::Info> users;
  std::string rows;
  for (int i = 0; i < kRows; ++i) {
    std::string id = std::to_string(i);
    // The zeros bring each ID to the same length, whatever the number of digits in i, so the
    // expected column width is the same for each row.
    id = "acc-" + std::string(40 - id.size(), '0') + id;  // 44 characters
    // Alternating the two accounts mixes one-byte and multi-byte names and both connection states
    // through the whole page, so a mistake in padding or in handling the decoded strings would not
    // be confined to one kind of row.
    if (i % 2 == 0) {
      users.push_back(account("alice", id, true, 3, 1, 5, true));
      rows += "alice     " + id + "  Connected     3        1 / 5        true\n";
    } else {
      users.push_back(account("张三", id, false, 0, 0, 10, false));
      rows += "张三        " + id + "  Disconnected  0        0 / 10       false\n";
    }
  }
  const pb::User::List reply = page(kRows, 1, kRows, users);
  // Guards the purpose of the test: the reply must exceed 262144 bytes. The IDs alone contribute
  // 44 bytes each, or 264000 for 6000 rows. If the rows ever shrink, this fails instead of letting
  // the test pass on a small page.
  ASSERT_GT(reply.ByteSizeLong(), size_t{256} << 10);
  // The heading "Account ID" has 10 characters and the IDs have 44, so 34 more fill the column in
  // both heading lines.
  const std::string pad(44 - 10, ' ');
  runCase({"a page of 6000 accounts",
           {"user", "list", "--page-size", std::to_string(kRows)},
           replyWith("UserList", reply),
           "UserList",
           requestText<pb::User::ListReq>,
           "page: 1 page_size: 6000",
           "Username  Account ID" + pad + "  Connection    Devices  Connections  MFA Enabled\n" +
               "--------  ----------" + pad +
               "  ----------    -------  -----------  -----------\n" + rows +
               "\nPage 1 of 1 (Page Size: 6000)\n"});
}

TEST(UserTest, AdminList) {
  // Absent records count as unbound for WeChat, Apple and Google, which are listed for each
  // account. Phone and Email appear only when there is something to show.
  pb::User::Info root = account("root", "a1", true, 1, 0, 3, false);  // no sub-record at all
  pb::User::Info ops = account("ops", "a2", false, 12, 0, 100, false);
  ops.mutable_phone()->set_country_code("86");
  ops.mutable_phone()->set_number("13800000000");
  ops.set_email("ops@x.io");
  ops.mutable_wechat()->set_bound(true);
  // Creates the record but leaves it unbound. The output must be the same as for an account that
  // has no such record.
  ops.mutable_apple()->set_bound(false);
  ops.mutable_google()->set_bound(true);
  pb::User::Info net = account("net", "a3", false, 0, 0, 0, false);
  // A number with a quote and a backslash must come out escaped, as "5\"5\\", so that the end of
  // the quoted text stays clear.
  net.mutable_phone()->set_number("5\"5\\");
  net.mutable_apple()->set_bound(true);
  pb::User::Info cc = account("cc", "a4", false, 0, 0, 0, false);
  cc.mutable_phone()->set_country_code("1");  // a country code without number is no phone
  cc.mutable_wechat()->set_nickname("nick");  // not bound

  // The second row has the longest binding text and sets the width of that column for the others.
  // Unlike the plain list, this table prints the connection as true or false and gives the device
  // limit its own column.
  const std::string wantTable =
      "USERNAME  BINDING INFO                                                              "
      "                           DEVICES  DEVICE LIMIT  CONNECTED\n"
      "--------  ------------                                                              "
      "                           -------  ------------  ---------\n"
      "root      WeChat:unbound Apple:unbound Google:unbound                               "
      "                           1        3             true\n"
      R"(ops       Phone:country_code:"86" number:"13800000000" Email:ops@x.io WeChat:bound )"
      R"(Apple:unbound Google:bound  12       100           false)"
      "\n"
      R"(net       Phone:number:"5\"5\\" WeChat:unbound Apple:bound Google:unbound           )"
      "                           0        0             false\n"
      "cc        WeChat:unbound Apple:unbound Google:unbound                               "
      "                           0        0             false\n";

  // admin-list calls the same method as list; these four filters are what restrict it to
  // administrators. They are repeated values and are compared in this order.
  const std::string adminKinds = R"(filter_admin: "superAdmin" filter_admin: "networkAdmin" )"
                                 R"(filter_admin: "operationAdmin" filter_admin: "userAdmin")";
  // Without rows the binding column shrinks to its heading. The page count follows the same
  // rounding as in the plain list, so 21 rows at the corrected size of 20 give 2 pages.
  const CommandCase cases[] = {
      {"binding texts",
       {"user", "admin-list", "--name", "o"},
       replyWith("UserList", page(4, 1, 20, {root, ops, net, cc})),
       "UserList",
       requestText<pb::User::ListReq>,
       R"(page: 1 page_size: 20 keyword: "o" )" + adminKinds,
       wantTable + "\nPage 1 of 1 (Page Size: 20)\n"},
      {"corrected paging",
       {"user", "admin-list", "--page=-1", "--page-size=0"},
       replyWith("UserList", page(21, 1, 20, {root})),
       "UserList",
       requestText<pb::User::ListReq>,
       "page: 1 page_size: 20 " + adminKinds,
       "USERNAME  BINDING INFO                                 DEVICES  DEVICE LIMIT  CONNECTED\n"
       "--------  ------------                                 -------  ------------  ---------\n"
       "root      WeChat:unbound Apple:unbound Google:unbound  1        3             true\n"
       "\nPage 1 of 2 (Page Size: 20)\n"},
      {"no admin",
       {"user", "admin-list", "--page", "2"},
       replyWith("UserList", page(0, 2, 20, {})),
       "UserList",
       requestText<pb::User::ListReq>,
       "page: 2 page_size: 20 " + adminKinds,
       "USERNAME  BINDING INFO  DEVICES  DEVICE LIMIT  CONNECTED\n"
       "--------  ------------  -------  ------------  ---------\n"
       "\nPage 2 of 0 (Page Size: 20)\n"},
      {"failure",
       {"user", "admin-list"},
       failWith("UserList"),
       "UserList",
       requestText<pb::User::ListReq>,
       "page: 1 page_size: 20 " + adminKinds,
       failedWith("failed to get admin list: "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

// ---------------------------------------------------------------------------------------------
// user info

TEST(UserTest, Info) {
  pb::User::Info full = account("alice", "acc-1", true, 3, 2, 5, true);
  full.set_display_name("Alice A.");
  full.set_email("alice@x.io");
  full.mutable_phone()->set_country_code("86");
  full.mutable_phone()->set_number("138");
  full.set_has_password(true);
  full.set_totp(true);
  // A bound account shows its detail when there is one and otherwise the word true. WeChat has no
  // nickname here and prints true, while Apple and Google print their email addresses.
  full.mutable_wechat()->set_bound(true);  // bound, no nickname
  full.mutable_apple()->set_bound(true);
  full.mutable_apple()->set_email("a@icloud.test");
  full.mutable_google()->set_bound(true);
  full.mutable_google()->set_email("alice@gmail.test");
  full.mutable_google()->set_nickname("not shown");

  // An account with nothing but an ID and a name shows the defaults: empty texts, zeros and false.
  // The lines are still printed, so the layout does not depend on what is set.
  pb::User::Info other;  // no sub-record at all
  other.set_account_id("acc-2");
  other.set_username("bob");

  // Starts from a copy of `other`, so the expected text differs from the previous case only in the
  // Google line. The nickname and the email must stay hidden while their records are unbound, and
  // a Google record that is bound but has no email prints true.
  pb::User::Info unboundDetails = other;
  unboundDetails.mutable_wechat()->set_nickname("wx");  // details of unbound records
  unboundDetails.mutable_apple()->set_email("b@icloud.test");
  unboundDetails.mutable_google()->set_bound(true);
  unboundDetails.mutable_wechat()->set_bound(false);

  // `user info` of the account "bob" up to its last line, Google.
  const std::string kBobInfo =
      "User info:\n"
      "  Account ID      : acc-2\n"
      "  Display Name    : \n"
      "  Username        : bob\n"
      "  Email           : \n"
      "  Phone           : \n"
      "  Password        : false\n"
      "  Devices         : 0\n"
      "  Connections     : 0 / 0\n"
      "  MFA Enabled     : false\n"
      "  TOTP            : false\n"
      "  WeChat      : false\n"
      "  Apple       : false\n";
  // Without an account the request is sent empty, hence the expected text "" rather than
  // std::nullopt, which would mean no request at all. The connection line pairs the connected
  // count with the device limit, "2 / 5".
  const CommandCase cases[] = {
      {"every line",
       {"user", "info", "-u", "acc-1"},
       replyWith("UserGet", full),
       "UserGet",
       requestText<pb::User::ID>,
       R"(account_id: "acc-1")",
       "User info:\n"
       "  Account ID      : acc-1\n"
       "  Display Name    : Alice A.\n"
       "  Username        : alice\n"
       "  Email           : alice@x.io\n"
       R"(  Phone           : country_code:"86" number:"138")"
       "\n"
       "  Password        : true\n"
       "  Devices         : 3\n"
       "  Connections     : 2 / 5\n"
       "  MFA Enabled     : true\n"
       "  TOTP            : true\n"
       "  WeChat      : true\n"
       "  Apple       : a@icloud.test\n"
       "  Google      : alice@gmail.test\n"},
      {"own account, nothing bound",
       {"user", "info"},
       replyWith("UserGet", other),
       "UserGet",
       requestText<pb::User::ID>,
       "",
       kBobInfo + "  Google      : false\n"},
      {"details of unbound records are not shown",
       {"user", "info", "--account-id=acc-2"},
       replyWith("UserGet", unboundDetails),
       "UserGet",
       requestText<pb::User::ID>,
       R"(account_id: "acc-2")",
       kBobInfo + "  Google      : true\n"},
      {"failure",
       {"user", "info"},
       failWith("UserGet"),
       "UserGet",
       requestText<pb::User::ID>,
       "",
       failedWith("failed to get user info: "),
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

TEST(UserTest, PhoneTextEscapesAsTheTextFormatDoes) {
  struct Case {
    std::string country, number;
    std::string want;
  };
  // Empty parts are left out, and two empty parts leave the line blank. Tabs and line ends become
  // \t, \n and \r, so a number cannot break the output into extra lines. The control characters
  // 0x01, 0x7f and U+0085 are written as escapes, while printable characters outside ASCII are
  // kept.
  const Case cases[] = {
      {"", "", ""},
      {"", "123", R"(number:"123")"},
      {"86", "", R"(country_code:"86")"},
      {"1", "a\tb\nc\rd", R"(country_code:"1" number:"a\tb\nc\rd")"},
      {"", std::string("\x01\x7f", 2) + "\u0085é中", R"(number:"\x01\x7f\u0085é中")"},
  };
  for (const Case& c : cases) {
    Session s;
    pb::User::Info u;
    // Calling mutable_phone() makes the record present even when both strings are empty, so the
    // first case tests an empty phone and not a missing one.
    u.mutable_phone()->set_country_code(c.country);
    u.mutable_phone()->set_number(c.number);
    s.manager.Reply("UserGet", u);
    ProcessResult r = s.run({"user", "info"});
    // Fatal, with the output attached, because a failed command prints no Phone line to look for.
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::istringstream lines(r.out);
    std::string line;
    // Skips ahead to the Phone line by its start. If there is none, the loop ends with the input
    // and the comparison below fails.
    while (std::getline(lines, line) && line.rfind("  Phone ", 0) != 0) {
    }
    EXPECT_EQ(line, "  Phone           : " + c.want) << c.number;
  }
}

// ---------------------------------------------------------------------------------------------
// user rename

pb::WebManager::GlobalConfig renameAllowed(bool allowed) {
  pb::WebManager::GlobalConfig config;
  config.set_rename(allowed);
  return config;
}

// Answers the connection's probe, then gives the command its configuration (or `fail`).
std::function<void(FakeManager&)> configThen(bool allowed, bool fail = false,
                                             std::function<void(FakeManager&)> more = nullptr) {
  // Captures by value, because the returned function is stored in a case and runs after the
  // parameters of configThen are gone.
  return [=](FakeManager& m) {
    // Order matters here. The connection's probe and the command's own question use the same
    // method, so the first reply queued goes to the probe and the second to the command. Without
    // this line the command's configuration would be used up by the probe.
    m.Reply(kProbeMethod, pb::WebManager::GlobalConfig());
    if (fail) {
      // When `fail` is set, `allowed` plays no part: the command gets an error instead of a
      // configuration.
      m.Fail(kProbeMethod, grpc::StatusCode::INTERNAL, kNotFoundStatus);
    } else {
      m.Reply(kProbeMethod, renameAllowed(allowed));
    }
    // Lets a caller script the call that follows, such as a failing UserRename, once the
    // configuration answers are in place.
    if (more) more(m);
  };
}

TEST(UserTest, Rename) {
  const std::vector<std::string> args = {"user",  "rename",         "--account-id",
                                         "acc-1", "--new-username", "alice2"};
  // The command asks for the configuration first and sends the rename only if that allows it. A
  // refusal and an unreadable configuration both end with exit code 1 and no UserRename request,
  // so a failed check is not taken as permission.
  const CommandCase cases[] = {
      {"allowed", args, configThen(true), "UserRename", requestText<pb::User::RenameReq>,
       R"(account_id: "acc-1" username: "alice2")",
       "Successfully renamed user to 'alice2'. Please login again with the new username.\n"},
      {"forbidden by configuration", args, configThen(false), "UserRename", nullptr, std::nullopt,
       "user rename is not allowed by server configuration\n", 1},
      {"configuration unavailable", args, configThen(true, true), "UserRename", nullptr,
       std::nullopt, failedWith("failed to check if user rename is allowed: "), 1},
      {"rename failure", args, configThen(true, false, failWith("UserRename")), "UserRename",
       requestText<pb::User::RenameReq>, R"(account_id: "acc-1" username: "alice2")",
       failedWith("user rename failed: "), 1},
      {"without the new name",
       {"user", "rename", "--account-id", "acc-1"},
       nullptr,
       "UserRename",
       nullptr,
       std::nullopt,
       "required flag(s) \"new-username\" not set\n",
       1},
  };
  for (const CommandCase& c : cases) runCase(c);
}

TEST(UserTest, RenameAsksTheConfigurationWithTheSameContext) {
  Session s;
  // configThen returns a function, which is applied to this session's manager at once, before the
  // command starts.
  configThen(true)(s.manager);
  ProcessResult r = s.run({"user", "rename", "--account-id", "a", "--new-username", "b"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The full list of calls is compared, so an extra configuration request or a rename sent too
  // early would fail the test.
  EXPECT_EQ(s.manager.Methods(),
            (std::vector<std::string>{kProbeMethod, kProbeMethod, "UserRename"}));
  // Index 0 is the connection's probe and index 1 is the command's own question, which has to
  // carry the session's access token.
  const auto configCalls = s.manager.Calls(kProbeMethod);
  // gRPC sends a deadline as the time remaining, so the manager's two readings of one deadline can
  // differ slightly. That is why the comparison below allows 100 ms instead of asking for
  // equality.
  const auto renameCalls = s.manager.Calls("UserRename");
  EXPECT_EQ(configCalls[1].authorization(), std::vector<std::string>{kSessionAccessToken});
  // One deadline covers both calls.
  EXPECT_LT(std::chrono::abs(configCalls[1].deadline - renameCalls[0].deadline),
            std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace e2e

// `--new-pwd -` keeps the new password out of the shell's history and the process list: it is
// typed without echo, as `auth modify-password -n -` takes it.
namespace e2e {
namespace {

TEST(UserTest, ResetPasswordReadsADashedPasswordWithoutEcho) {
  // The expected request is optional, and its presence also decides the expected exit code and
  // number of calls. An empty password is refused after the prompt, with no request made.
  const struct {
    std::string typed;
    std::string out;
    std::optional<std::string> sent;  // the request, when one is made
  } cases[] = {
      {"n3w pass", "New password: \r\nSuccessfully reset password for user acc-1\r\n",
       R"(account_id: "acc-1" password: "n3w pass")"},
      {"", "New password: \r\npassword is empty\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Session s;
    // The dash may be a separate word here because --new-pwd requires a value. For the optional
    // --password of "user create" it has to be attached as "--password=-".
    ProcessOptions o = s.options({"user", "reset-pwd", "-u", "acc-1", "--new-pwd", "-"});
    o.stdinKind = Stdin::kTerminal;
    Process p(o);
    ASSERT_TRUE(p.expect("New password: ")) << p.outputSoFar();
    ChildTerminal terminal;
    ASSERT_TRUE(terminal.opened());
    // The text must not be sent before echo is off, or it would appear in the output and break the
    // comparison below.
    ASSERT_TRUE(terminal.waitForEchoOff());
    // The manager must not be asked to change anything while the command is still waiting for the
    // password.
    EXPECT_TRUE(s.manager.Calls("UserUpdatePassword").empty());
    p.send(c.typed);
    const ProcessResult r = p.wait();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, c.sent ? 0 : 1);
    // Echo has to be back on after the command ends, in the refused case as well as the successful
    // one; otherwise the user's shell would no longer show what is typed.
    EXPECT_TRUE(terminal.echoes());
    const auto calls = s.manager.Calls("UserUpdatePassword");
    // Fatal, because calls[0] is decoded next when a request is expected.
    ASSERT_EQ(calls.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(requestText<pb::User::UpdatePasswordReq>(calls[0]), *c.sent);
    }
  }
}

}  // namespace
}  // namespace e2e
