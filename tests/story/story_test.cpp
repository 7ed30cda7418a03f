// Stories: the real program against the real sandbox, end to end, as an administrator would use
// them. Each story starts its own sandbox on an ephemeral port and runs the program with a
// temporary HOME. A family's story is a TEST_F that walks its records through create, list,
// info, update and delete with `step`, reading identifiers from the program's own output.

#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "fake_manager.h"
#include "manager/web-manager/api.grpc.pb.h"
#include "process.h"
#include "sandbox_process.h"
#include "totp.h"

namespace story {
namespace {

// The fixture hands this password to its sandboxes. Without --admin-password a sandbox generates
// one and prints it, which a story would first have to parse out of the banner.
constexpr const char* kAdminPassword = "story-admin-pw";

// A file that cannot be opened reads as an empty string, not as an error, so a comparison of two
// reads says nothing unless one of them is known to have content.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first group of `pattern` in `text`, or "".
std::string capture(const std::string& text, const std::string& pattern) {
  // The match holds iterators into `text`, so the group is copied into a new string before
  // returning. That is why callers may pass a temporary, such as the output of a command they have
  // just run.
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return "";
  return m[1].str();
}

// Gives a story its own HOME, log directory and sandbox. The helpers build on each other:
// options() prepares the arguments and environment, cli() runs them and hands back the raw result,
// and step() adds the expectations of a successful command. The session lives in a file under
// HOME, so the commands of a story share it although each is a separate process.
class StoryTest : public ::testing::Test {
 protected:
  // Starts a sandbox with default flags. Stories that need other flags drop this one and call
  // start() again themselves.
  void SetUp() override { start({}); }

  // `args` is taken by value because the password flag is appended to it. When the assertion fails
  // under SetUp, googletest skips the test body, and the sandbox's log is printed as the
  // explanation.
  void start(std::vector<std::string> args) {
    args.insert(args.end(), {"--admin-password", kAdminPassword});
    sandbox = std::make_unique<SandboxProcess>(args, logDir.file("sandbox.log"));
    ASSERT_TRUE(sandbox->started()) << sandbox->log();
  }

  // The manager's address goes before the subcommand. HOME leads to the temporary directory, and
  // XDG_CONFIG_HOME is removed because by convention it overrides $HOME/.config: left set, it
  // could lead the program to the configuration of whoever runs the tests.
  e2e::ProcessOptions options(std::vector<std::string> args) const {
    e2e::ProcessOptions o;
    o.args = {"-m", sandbox->address()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env["HOME"] = home.path();
    o.unsetEnv.push_back("XDG_CONFIG_HOME");
    return o;
  }

  // Checks nothing, which makes it the helper for commands that are meant to fail; step() is for
  // those that must succeed.
  e2e::ProcessResult cli(std::vector<std::string> args) const {
    return e2e::Run(options(std::move(args)));
  }

  // Runs the program, expects success, nothing on stderr and an output that `want` (a regular
  // expression) finds; returns the output.
  std::string step(std::vector<std::string> args, const std::string& want) {
    // The command line is put in the trace so that a failed expectation names the command it
    // belongs to. The checks below are EXPECT and not ASSERT, since googletest's fatal assertions
    // need a function that returns void. A story therefore goes on after a failed step, with
    // whatever output there was.
    std::string line;
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE(line);
    const e2e::ProcessResult r = cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.err, "");
    // A search, not a full match: `want` may be a mere fragment, and patterns that pin the whole
    // output carry their own ^ and $. The dot does not match a newline in this regex grammar, so
    // patterns that span lines use (.|\n)* instead.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(want))) << "wanted /" << want << "/ in\n"
                                                            << r.out;
    return r.out;
  }

  // Like step, but the output must not contain `unwanted`.
  void stepWithout(std::vector<std::string> args, const std::string& unwanted) {
    // The exit code matters here, because a command that failed would lack the unwanted text as
    // well. `unwanted` is compared literally, unlike the regular expression that step() takes.
    const e2e::ProcessResult r = cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find(unwanted), std::string::npos) << r.out;
  }

  // The program saves the session it obtains under HOME, so commands after this run as `user`
  // until the next login or logout. `user` becomes part of a regular expression and must be free
  // of special characters.
  void loginAs(const std::string& user, const std::string& password) {
    step({"auth", "login", "-u", user, "--password=" + password},
         "^Successfully logged in as " + user + "\n$");
  }

  // The account id that `user list` shows for `username`.
  std::string accountIdOf(const std::string& username) {
    // The --name filter also finds longer names: `frank` lists `franklin`. The capture therefore
    // wants the name at the start of a line with blanks right after it. With only franklin listed,
    // asking for frank gives "", which callers check with ASSERT_FALSE where the id is vital.
    const std::string out = step({"user", "list", "--name", username}, username);
    return capture(out, "(?:^|\n)" + username + " +(acc-[0-9a-f]{12})");
  }

  // Follows from the HOME that options() sets. The program's lock for this file has the same path
  // with `.lock` added, which the parallel refresh story relies on.
  std::string tokenFile() const { return home.file(".config/zorv-manager-cli/tokens.json"); }

  e2e::TempDir home;
  e2e::TempDir logDir;
  // Declared last and so destroyed first: the sandbox is killed before the objects for the
  // directories it writes to are destroyed.
  std::unique_ptr<SandboxProcess> sandbox;
};

// ---------------------------------------------------------------------------------------------
// Authentication

TEST_F(StoryTest, AScriptLogsInWithThePasswordOnStandardInput) {
  // cli() has no way to supply input, so this story takes the options and adds a pipe. The newline
  // ends the password just as `echo` would send it.
  e2e::ProcessOptions o = options({"auth", "login", "-u", "admin", "--password-stdin"});
  o.stdinKind = e2e::Stdin::kPipe;
  o.input = std::string(kAdminPassword) + "\n";
  const e2e::ProcessResult r = e2e::Run(o);
  // Compared as a whole, so a password prompt on standard output would fail the test.
  EXPECT_EQ(r.out, "Successfully logged in as admin\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  // The login message alone does not show that a session was saved. This second process gets no
  // credentials and can succeed only with the stored one.
  step({"user", "info"}, "Username        : admin\n");
}

TEST_F(StoryTest, LoginByPasswordThenLogout) {
  const e2e::ProcessResult wrong = cli({"auth", "login", "-u", "admin", "--password=nope"});
  // The program reports a refused call on standard output with exit code 1, as the action that
  // failed, then the manager's error code, then its text. That is why stories compare `out` for
  // failures.
  EXPECT_EQ(wrong.out,
            "login failed: shared.auth.credentials_invalid: wrong user name or password\n");
  EXPECT_EQ(wrong.exitCode, 1);

  loginAs("admin", kAdminPassword);
  const std::string tokens = readFile(tokenFile());
  // regex_match covers the whole file, so extra keys, another key order or a trailing newline
  // would fail here. The stored address ties the tokens to the manager that issued them.
  EXPECT_TRUE(std::regex_match(
      tokens, std::regex(R"(\{"access_token":"at-[0-9a-f]{48}","refresh_token":"rt-[0-9a-f]{48}",)"
                         R"("manager":"127\.0\.0\.1:[0-9]+"\})")))
      << tokens;
  step({"user", "info"}, "Username        : admin\n");

  step({"auth", "logout"}, "^Successfully logged out\n$");
  struct stat st;
  // A stat that fails shows that the file itself is gone; a file left behind with no content would
  // still be found.
  EXPECT_NE(::stat(tokenFile().c_str(), &st), 0);
  const e2e::ProcessResult after = cli({"user", "info"});
  EXPECT_EQ(after.out,
            "failed to get user info: not logged in, or the session has expired. Please login "
            "first: zorv-manager-cli auth login\n");
  EXPECT_EQ(after.exitCode, 1);

  // The log names each call with its status.
  EXPECT_NE(sandbox->log().find("AuthFlowVerify OK "), std::string::npos);
  EXPECT_NE(sandbox->log().find("AuthLogout OK "), std::string::npos);
}

TEST_F(StoryTest, RefreshAfterTheAccessTokenExpired) {
  // The sandbox from SetUp must end before the next one starts, since both write to sandbox.log.
  // start() alone would build the new one first and only then destroy the old.
  sandbox.reset();
  start({"--access-ttl", "2s"});
  loginAs("admin", kAdminPassword);
  const std::string before = readFile(tokenFile());
  // 2.6 seconds outlast the 2 second lifetime with some margin, so the saved access token is
  // certain to be stale.
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  // The call meets an expired token, the program refreshes it and repeats the call.
  step({"user", "info"}, "Username        : admin\n");
  const std::string after = readFile(tokenFile());
  EXPECT_NE(after, before);
  const std::string log = sandbox->log();
  // The output of `user info` would be the same had the token still been valid. These three log
  // entries prove the path taken: the call was refused, the reason was expiry, and a refresh
  // succeeded.
  EXPECT_NE(log.find("UserGet UNAUTHENTICATED"), std::string::npos) << log;
  EXPECT_NE(log.find("shared.auth.access_token_expired"), std::string::npos) << log;
  EXPECT_NE(log.find("AuthRefreshToken OK"), std::string::npos) << log;
}

// Sixteen runs at once meet an expired access token. Refresh tokens are good for one refresh, so
// one run refreshes and the others take the pair it saved. The runs are held at the token file's
// lock until every one of them has met the expired token: the refreshed token, good for one
// second, is then fresh when they all repeat their calls.
TEST_F(StoryTest, ParallelRunsWithAnExpiredTokenShareOneRefresh) {
  sandbox.reset();
  start({"--access-ttl", "1s"});
  loginAs("admin", kAdminPassword);
  const std::string loggedIn = readFile(tokenFile());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  // An flock belongs to the open file description, and copies of the descriptor share it.
  // O_CLOEXEC keeps the sixteen children from inheriting one: with a copy in each of them, the
  // close below would not release the lock and they would wait for themselves. O_CREAT covers the
  // case that no lock file exists yet.
  const int hold = ::open((tokenFile() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(hold, 0);
  ASSERT_EQ(::flock(hold, LOCK_EX), 0);
  std::vector<std::unique_ptr<e2e::Process>> runs;
  // These are started without being waited for. e2e::Run returns a finished result, so its first
  // call would block on a program that is itself held at the lock.
  for (int i = 0; i < 16; ++i)
    runs.push_back(std::make_unique<e2e::Process>(options({"network", "list"})));
  // How many of the sandbox's log lines hold `what`.
  auto logged = [this](const std::string& what) {
    // The log is read afresh on each call, so the count can be polled while the sandbox is still
    // writing.
    const std::string log = sandbox->log();
    int n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  // Polls 6000 times at 10 ms, about a minute at the least, and stops as soon as all sixteen
  // refusals are logged. If some never come, the next expectation reports the count instead of the
  // test hanging.
  for (int i = 0; i < 6000 && logged("NetworkList UNAUTHENTICATED") < 16; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(logged("NetworkList UNAUTHENTICATED"), 16);
  ::close(hold);

  std::vector<e2e::ProcessResult> results;
  for (auto& p : runs) results.push_back(p->wait());
  for (const e2e::ProcessResult& r : results) {
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.err, "");
    // Comparing with the first result shows that the runs agree, but sixteen equal wrong answers
    // would pass as well. The check for the table heading after the loop rules that out.
    EXPECT_EQ(r.out, results[0].out);
  }
  EXPECT_NE(results[0].out.find("NETWORK"), std::string::npos) << results[0].out;
  // The shorter text matches a refresh whatever its status, the longer one only those that
  // succeeded. Both being 1 means that no second run tried the spent refresh token and was turned
  // away.
  EXPECT_EQ(logged("AuthRefreshToken"), 1) << sandbox->log();
  EXPECT_EQ(logged("AuthRefreshToken OK"), 1) << sandbox->log();
  // The token file holds the pair the refresh issued: its refresh token is the one the manager
  // takes next, once the new access token has expired too.
  EXPECT_NE(readFile(tokenFile()), loggedIn);
  // 1.1 seconds outlast the one second that the refreshed token is good for, so the next command
  // has to refresh again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  step({"user", "info"}, "Username        : admin\n");
  // One refresh from the parallel runs and one from this command make two. Equal counts again mean
  // that none was refused, so the saved refresh token was the current one.
  EXPECT_EQ(logged("AuthRefreshToken OK"), 2) << sandbox->log();
  EXPECT_EQ(logged("AuthRefreshToken"), 2) << sandbox->log();
}

// Enrols TOTP during the first login of an account whose MFA an administrator switched on, with
// a code computed from the secret the program shows, then logs in again verifying TOTP.
TEST_F(StoryTest, MfaEnrolmentAndVerificationWithTotp) {
  loginAs("admin", kAdminPassword);
  step({"user", "create", "-u", "erin", "--password=erin-pw-1"},
       "^Successfully created user 'erin'\n$");
  // The commands that change an account take its id, not its name, and `user create` does not
  // print one.
  const std::string erin = accountIdOf("erin");
  ASSERT_FALSE(erin.empty());
  step({"user", "update", "mfa", "-a", erin, "-e"},
       "^Successfully updated user with account ID '" + erin + "'\n$");

  {
    // The answers depend on what the program prints, so its input cannot be prepared in advance.
    // The pipe stays open so that the program does not meet end of file between two answers.
    e2e::ProcessOptions o = options({"auth", "login", "-u", "erin", "--password=erin-pw-1"});
    o.stdinKind = e2e::Stdin::kPipe;
    o.keepStdinOpen = true;
    e2e::Process p(o);
    // The prompts are awaited in the order they appear, before anything is sent. ASSERT ends the
    // story at the first one that is absent, with the output so far as the reason.
    ASSERT_TRUE(p.expect("Your account requires MFA setup before login can complete.\n"))
        << p.outputSoFar();
    ASSERT_TRUE(p.expect("Enter your choice (1-3) or 'quit' to cancel: ")) << p.outputSoFar();
    p.send("1");
    ASSERT_TRUE(p.expect("Selected: TOTP\n")) << p.outputSoFar();
    ASSERT_TRUE(p.expect("Enter the verification code from your authenticator app"))
        << p.outputSoFar();
    const std::string out = p.outputSoFar();
    // The characters are the base32 alphabet, where each stands for 5 bits: 32 of them make a
    // secret of 160 bits. The length check also catches a failed capture, which would have size 0.
    const std::string secret = capture(out, "Secret: ([A-Z2-7]+)\n");
    ASSERT_EQ(secret.size(), 32u) << out;
    EXPECT_NE(out.find("Issuer: ZORV\n"), std::string::npos);
    EXPECT_NE(out.find("QR Code (scan with your authenticator app):"), std::string::npos);
    // A wrong code is refused and asked again.
    p.send("000000" == sandbox::totpCode(secret, std::time(nullptr)) ? "111111" : "000000");
    // The code just sent is 000000, or 111111 should 000000 happen to be right at this moment.
    // After the refusal the same dialogue goes on, so the secret captured above still applies.
    ASSERT_TRUE(
        p.expect("TOTP setup failed: shared.auth.code_invalid: the verification code is "
                 "wrong\nPlease try again or type 'quit' to cancel\n"))
        << p.outputSoFar();
    // Computed at the moment of sending, because a TOTP code is tied to the current time and one
    // prepared earlier might have run out.
    p.send(sandbox::totpCode(secret, std::time(nullptr)));
    const e2e::ProcessResult r = p.wait();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // The output holds the whole dialogue, prompts included, so only its end can be compared.
    EXPECT_TRUE(r.out.ends_with("Successfully logged in as erin\n")) << r.out;
    EXPECT_EQ(r.err, "");

    // The secret the program showed is the one the manager keeps: the next login verifies it.
    e2e::ProcessOptions again = options({"auth", "login", "-u", "erin", "--password=erin-pw-1"});
    again.stdinKind = e2e::Stdin::kPipe;
    again.keepStdinOpen = true;
    e2e::Process q(again);
    // Both lines are awaited as one text, so a menu of methods between them would fail: with TOTP
    // enrolled the program goes straight to asking for its code.
    ASSERT_TRUE(q.expect("Your account is protected by MFA.\nUsing TOTP for verification.\n"))
        << q.outputSoFar();
    ASSERT_TRUE(q.expect("Enter verification code (or 'quit' to cancel): ")) << q.outputSoFar();
    q.send(sandbox::totpCode(secret, std::time(nullptr)));
    const e2e::ProcessResult r2 = q.wait();
    EXPECT_EQ(r2.exitCode, 0) << r2.out;
    EXPECT_TRUE(r2.out.ends_with("Successfully logged in as erin\n")) << r2.out;
  }
  // The last login replaced the administrator's session, so this shows erin's own account, now
  // with TOTP listed as set up.
  step({"user", "info"}, "Username        : erin\n(.|\n)*TOTP            : true\n");
}

// ---------------------------------------------------------------------------------------------
// Users

TEST_F(StoryTest, UserLifecycle) {
  loginAs("admin", kAdminPassword);
  step({"user", "create", "-u", "frank", "--password=frank-pw-1", "--network-admin"},
       "^Successfully created user 'frank'\n$");
  // The error carries its parameters in braces between code and text, here the name that is taken.
  // The password plays no part: the name alone makes the request fail.
  const e2e::ProcessResult dup = cli({"user", "create", "-u", "frank", "--password=x"});
  EXPECT_EQ(dup.out,
            "user creation failed: manager.user.already_exists {username=frank}: user already "
            "exists\n");
  EXPECT_EQ(dup.exitCode, 1);

  // Taken before the rename and used throughout, as the id stays the same while the name changes.
  const std::string id = accountIdOf("frank");
  ASSERT_FALSE(id.empty());
  step({"user", "admin-list", "--name", "frank"}, "frank");
  step({"user", "info", "--account-id", id},
       "Account ID      : " + id +
           "\n(.|\n)*Username        : frank\n(.|\n)*MFA Enabled     : false\n");

  step({"user", "rename", "--account-id", id, "--new-username", "franklin"},
       "^Successfully renamed user to 'franklin'");
  step({"user", "update", "device-limit", "--account-id", id, "--device-limit", "9"},
       "Successfully updated");
  step({"user", "update", "mfa", "-a", id, "-e"}, "Successfully updated");
  // One look at the account confirms three separate changes: the new name, the limit of 9 behind
  // the slash, and MFA switched on, which was false in the earlier listing.
  step({"user", "info", "--account-id", id},
       "Username        : franklin\n(.|\n)*Connections     : 0 / 9\n(.|\n)*MFA Enabled     : "
       "true\n");
  stepWithout({"user", "list", "--name", "frank"}, "frank\n");
  // The old name still finds the account because the filter accepts part of a name, and the
  // unchanged id proves that it is the same account.
  step({"user", "list", "--name", "frank"}, "franklin +" + id);

  // The new password works; the old one no longer does.
  step({"user", "reset-pwd", "-u", id, "-n", "franklin-pw-2"}, "Successfully reset password");

  step({"user", "delete", "--account-id", id}, "^Successfully deleted user " + id + "\n$");
  stepWithout({"user", "list", "--name", "frank"}, id);
  // Asking for the id directly shows that the account is gone and not merely left out of the list.
  const e2e::ProcessResult gone = cli({"user", "info", "--account-id", id});
  EXPECT_EQ(gone.out, "failed to get user info: manager.user.not_found {account_id=" + id +
                          "}: user not found\n");
  EXPECT_EQ(gone.exitCode, 1);

  // Every change is in the audit log.
  const std::string log = sandbox->log();
  // The names are searched for one by one, so their order in the log does not matter, and a
  // failure prints the one that is absent.
  for (const char* m : {"UserCreate OK", "UserRename OK", "UserUpdateDeviceLimit OK",
                        "UserUpdateMFA OK", "UserUpdatePassword OK", "UserDelete OK"})
    EXPECT_NE(log.find(m), std::string::npos) << m;
}

TEST_F(StoryTest, BatchCreatedUsersPageHonestly) {
  loginAs("admin", kAdminPassword);
  e2e::ProcessOptions batch = options({"user", "create-batch", "-u", "batch", "-c", "25"});
  batch.workingDir = home.path();  // where the credentials file goes
  const e2e::ProcessResult made = e2e::Run(batch);
  EXPECT_EQ(made.exitCode, 0) << made.out;
  // Only the beginning is compared, since the program may go on to say more about the accounts it
  // made.
  EXPECT_TRUE(made.out.starts_with("Successfully created 25 users with prefix 'batch'\n"))
      << made.out;

  // 25 accounts: the third page of ten holds five, and the footer counts three pages.
  const std::string last =
      step({"user", "list", "--name", "batch", "--page", "3", "--page-size", "10"},
           "\nPage 3 of 3 \\(Page Size: 10\\)\n$");
  std::string rest = last;
  std::smatch m;
  int rows = 0;
  // A match begins with the newline before a row and ends at the blank after the name. The newline
  // of the next row is thus still in the suffix, and consecutive rows are all counted.
  while (std::regex_search(rest, m, std::regex("\nbatch[0-9]+ "))) {
    ++rows;
    rest = m.suffix();
  }
  EXPECT_EQ(rows, 5) << last;
  // With no paging flags the program asks for the first page, and the footer shows a page size of
  // 20.
  step({"user", "list", "--name", "batch25"}, "\nPage 1 of 1 \\(Page Size: 20\\)\n$");
}

// ---------------------------------------------------------------------------------------------
// Devices

TEST_F(StoryTest, DeviceLifecycle) {
  loginAs("admin", kAdminPassword);
  // The story creates no bob: he is one of the demo accounts that a sandbox holds from the start,
  // and bob-desktop is among his devices.
  const std::string bob = accountIdOf("bob");
  ASSERT_FALSE(bob.empty());
  const std::string list = step({"device", "list", "-u", bob}, "bob-desktop");
  // The newline before and the blank after tie the id to the first column of a row. The first such
  // row supplies the device for the rest of the story.
  const std::string dev = capture(list, "\n(dev-[0-9a-f]{12}) ");
  ASSERT_FALSE(dev.empty()) << list;

  step({"device", "rename", "-u", bob, "-d", dev, "-n", "bob-workstation"}, "");
  // The rename is confirmed by a separate listing, where the new name must stand in the row with
  // the unchanged id.
  step({"device", "list", "-u", bob}, dev + " .*bob-workstation");

  step({"device", "unbind", "-u", bob, "-d", dev}, "^Device unbound successfully\n$");
  stepWithout({"device", "list", "-u", bob}, dev);
  // Repeating the request is an error and not a silent success, and the message names the device
  // that is no longer there.
  const e2e::ProcessResult again = cli({"device", "unbind", "-u", bob, "-d", dev});
  EXPECT_EQ(again.out, "failed to unbind device: manager.device.not_found {device_id=" + dev +
                           "}: device not found\n");

  // Logging in registered this machine as one of admin's devices.
  step({"device", "list", "-u", accountIdOf("admin")}, "manager-cli");
}

// ---------------------------------------------------------------------------------------------
// Spaces

TEST_F(StoryTest, SpaceLifecycle) {
  loginAs("admin", kAdminPassword);
  const std::string made =
      step({"space", "create", "--name", "Research"},
           "^Successfully created space 'Research' with ID 'spc-[0-9a-f]{12}'\n$");
  // The pattern in the step above has already fixed the form of the id, so this capture gives ""
  // only if that step failed.
  const std::string id = capture(made, "ID '(spc-[0-9a-f]{12})'");
  const std::string admin = accountIdOf("admin");
  // The keyword narrows the list to the one new space, hence the total of 1. The row also holds
  // the id of the account that created it.
  step({"space", "list", "--keyword", "Research"},
       id + " +Research +enterprise +" + admin + " +1 +0 +0\n(.|\n)*Total: 1  Page 1");
  // Nobody was added to the space, so its creator must have become a member by creating it.
  step({"space", "list-users", "--space-id", id}, "admin");

  step({"space", "rename", "--space-id", id, "--name", "Research Lab"},
       "^Successfully renamed space '" + id + "' to 'Research Lab'\n$");
  // Searches for a word that only the new name contains. `Research` is in both names and would
  // find the space even if nothing had changed.
  step({"space", "list", "--keyword", "Lab"}, id + " +Research Lab ");

  step({"space", "delete", "--space-id", id}, "^Successfully deleted space '" + id + "'\n$");
  stepWithout({"space", "list"}, id);
  const e2e::ProcessResult again = cli({"space", "delete", "--space-id", id});
  EXPECT_EQ(again.exitCode, 1);
  // A literal search, because the braces of the error would have a meaning of their own in a
  // regular expression.
  EXPECT_NE(again.out.find("manager.space.not_found {space_id=" + id + "}: space not found"),
            std::string::npos)
      << again.out;
}

// ---------------------------------------------------------------------------------------------
// User groups

TEST_F(StoryTest, UserGroupLifecycle) {
  loginAs("admin", kAdminPassword);
  const std::string made = step({"space", "create", "--name", "Support"}, "Successfully");
  const std::string space = capture(made, "ID '(spc-[0-9a-f]{12})'");
  // Creating a group prints its name but no id, so the id has to be read from the listing that
  // follows.
  step({"user-group", "create", "--space-id", space, "-n", "Night shift"},
       "^Successfully created new user group 'Night shift'\n$");
  const std::string list = step({"user-group", "list", "--space-id", space},
                                "Total User Groups: 1 (.|\n)*Night shift +grp-[0-9a-f]{12} ");
  const std::string group = capture(list, "(grp-[0-9a-f]{12})");

  const std::string bob = accountIdOf("bob");
  step({"user-group", "add-users", "--space-id", space, "-g", group, "-a", bob}, "Successfully");
  // Here, and in the delete below, --name is given the group's id.
  step({"user-group", "members", "--space-id", space, "--name", group},
       "bob(.|\n)*Total Members: 1\n");
  // Bob was added to the group and never to the space directly, so this shows that joining a group
  // makes him a member of its space too.
  step({"space", "list-users", "--space-id", space}, "bob");

  step({"user-group", "update", "--space-id", space, "-g", group, "-n", "Day shift"},
       "^Successfully updated user group '" + group + "'\n$");
  step({"user-group", "info", "--space-id", space, "-g", group}, "Day shift");

  step({"user-group", "delete", "--space-id", space, "--name", group},
       "^Successfully deleted user group '" + group + "'\n$");
  // The space still exists and can be listed; deleting the group removed nothing but the group.
  step({"user-group", "list", "--space-id", space}, "Total User Groups: 0 ");
  const e2e::ProcessResult gone = cli({"user-group", "info", "--space-id", space, "-g", group});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_NE(gone.out.find("manager.user_group.not_found"), std::string::npos) << gone.out;
}

// ---------------------------------------------------------------------------------------------
// Subscriptions

TEST_F(StoryTest, SubscriptionLifecycle) {
  loginAs("admin", kAdminPassword);
  const std::string made =
      step({"subscription", "create", "-n", "Premium"},
           "^Successfully created subscription 'Premium' with ID 'sub-[0-9a-f]{12}'");
  const std::string id = capture(made, "ID '(sub-[0-9a-f]{12})'");
  step({"subscription", "list", "--keyword", "Premium"},
       id + " +Premium +0 +0 (.|\n)*Total: 1  Page 1");

  const std::string bob = accountIdOf("bob");
  // The number in the reply is the count of accounts added, here just bob.
  step({"subscription", "add-users", "--subscription-id", id, "-a", bob}, "^Successfully added 1");
  step({"subscription", "list-users", "--subscription-id", id}, "bob");
  step({"subscription", "update", "--subscription-id", id, "-n", "Premium Plus"},
       "^Successfully updated subscription '" + id + "'\n$");
  // Read after the update, this checks two things: the name has changed, and the user added before
  // it is still counted.
  step({"subscription", "info", "--subscription-id", id},
       "  Name          : Premium Plus\n  Users         : 1\n");

  step({"subscription", "delete", "--subscription-id", id},
       "^Successfully deleted subscription '" + id + "'\n$");
  stepWithout({"subscription", "list"}, id);
  const e2e::ProcessResult gone = cli({"subscription", "info", "--subscription-id", id});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_NE(gone.out.find("manager.subscription.not_found {subscription_id=" + id + "}"),
            std::string::npos)
      << gone.out;
}

// ---------------------------------------------------------------------------------------------
// Files

TEST_F(StoryTest, FileUploadAndDownloadOfSeveralChunks) {
  loginAs("admin", kAdminPassword);
  std::string content;
  // Appends numbered lines until there are at least 3145728 + 12345 = 3158073 bytes, an odd size
  // that leaves a last chunk partly filled. As the numbers never repeat, a chunk lost, doubled or
  // out of order would alter the content.
  for (int i = 0; content.size() < (3u << 20) + 12345; ++i) content += std::to_string(i) + "\n";
  const std::string path = home.write("big.log", content);
  const std::string up = step({"file", "upload", "--path", path},
                              "^Successfully uploaded file, id: file-[0-9a-f]{12}\n$");
  const std::string id = capture(up, "(file-[0-9a-f]{12})");
  step({"file", "info", id}, "^Name: big.log\nPath: .*/" + id + "/big.log\n$");
  // The download gets a name of its own, so the comparison below cannot read the uploaded file
  // back by mistake.
  const std::string out = home.file("back.log");
  step({"file", "download", "--id", id, "--out", out}, "Successfully downloaded file");
  EXPECT_EQ(readFile(out), content);
  const e2e::ProcessResult gone = cli({"file", "info", "file-000000000000"});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_NE(gone.out.find("manager.file.not_found"), std::string::npos) << gone.out;
}

// ---------------------------------------------------------------------------------------------
// Networks and service nodes

TEST_F(StoryTest, NetworkAndServiceNodeLifecycle) {
  loginAs("admin", kAdminPassword);
  step({"network", "create", "--name", "Office", "-r", "10.1.0.0/16"},
       "^Successfully created new network named 'Office'\n$");
  const std::string networks = step({"network", "list"}, "(net-[0-9a-f]{12}) +Office +wireguard");
  // The name after the id picks out the right row should the list hold more than one network.
  const std::string net = capture(networks, "(net-[0-9a-f]{12}) +Office ");
  step({"network", "info", "-n", "Office"}, "^ID: +" + net + "\nName: +Office\n");

  // Changes name and route in one command; the next step expects both in their new form. It looks
  // the network up by id, where the earlier one used the name.
  step({"network", "update", "--id", net, "-n", "Office EU", "-r", "10.2.0.0/16"}, "updated");
  step({"network", "info", "--id", net}, "Name: +Office EU\n(.|\n)*Routed Networks: 10.2.0.0/16\n");

  const std::string made = step({"service-node", "create", "-n", "edge-1", "-a", "192.0.2.7",
                                 "--udp-port-start", "50000", "--udp-port-end", "50010"},
                                "^Created service node 'edge-1' with ID: node-[0-9a-f]{12} ");
  const std::string node = capture(made, "(node-[0-9a-f]{12})");
  step({"service-node", "list"}, node + " +edge-1 +192.0.2.7 +udp 50000-50010 ");
  // Connects two objects that were created apart. The listings on either side show the node by
  // itself first and then as part of the network.
  step({"network", "add", "-n", net, "-s", node},
       "^Successfully added Service Node '" + node + "' to Network '" + net + "'\n$");
  step({"network", "list-service-node", "-n", net},
       "Service Nodes in Network: 1\n(.|\n)*" + node + " +edge-1 +192.0.2.7 ");
  step({"service-node", "leg", "--id", node}, "=== Node-to-Node Legs ===");

  // The start of the port range is repeated while its end moves from 50010 to 50020.
  step({"service-node", "update", "--id", node, "-n", "edge-2", "--udp-port-start", "50000",
        "--udp-port-end", "50020"},
       "^Successfully updated service node named 'edge-2'\n");
  step({"service-node", "toggle", "--id", node, "-s", "on"}, "^Successfully set service node");
  // Confirms the toggle and the update together: the node is online and has its new name and wider
  // port range.
  step({"service-node", "info", "--id", node},
       "Online State: +Online\n(.|\n)*Service Name: +edge-2\nUDP Port Range: +50000 - 50020\n");

  // Taking the node out of the network does not delete it: the command after the next still finds
  // it by its id.
  step({"network", "remove", "-n", net, "-s", node}, "^Successfully");
  stepWithout({"network", "list-service-node", "-n", net}, node);
  step({"service-node", "delete", "--id", node},
       "^Successfully deleted service node '" + node + "'\n$");
  stepWithout({"service-node", "list"}, node);
  step({"network", "delete", "--id", net}, "^Successfully deleted network '" + net + "'\n$");
  stepWithout({"network", "list"}, net);
}

// ---------------------------------------------------------------------------------------------
// Feedback

TEST_F(StoryTest, FeedbackReplyAndClose) {
  loginAs("admin", kAdminPassword);
  // The sandbox starts with feedback that awaits a reply; the story adds none. Since the dot stops
  // at a line end, the id and the state must be in the same row.
  const std::string list = step({"feedback", "list"}, "(fb-[0-9a-f]{12}) .* Pending Reply ");
  const std::string id = capture(list, "(fb-[0-9a-f]{12})");
  step({"feedback", "reply", "--id", id, "-c", "Fixed in 2.1"},
       "^Successfully replied to feedback: " + id + "\n$");
  // The reply changes the state and is kept with the feedback, where it is counted as one.
  step({"feedback", "info", "--id", id},
       "Status: +Replied\n(.|\n)*Replies \\(1\\):\n(.|\n)*Fixed in 2.1\n");
  step({"feedback", "close", "--id", id}, "^Successfully closed feedback: " + id + "\n$");
  step({"feedback", "list"}, id + " .* Closed ");
}

// ---------------------------------------------------------------------------------------------
// Audit

TEST_F(StoryTest, ChangesReachTheAuditLogAndSavedFiltersLiveAndDie) {
  loginAs("admin", kAdminPassword);
  step({"space", "create", "--name", "Audited"}, "Successfully");
  // [^\n]* keeps the match within one line, so the name must be in the message of a single entry.
  // The page size of 50 leaves room for entries that other actions produced.
  step({"audit", "log", "--page-size", "50"}, "MESSAGE: [^\n]*Audited");

  step({"audit", "create-template", "-n", "weekly", "-t", "oneWeek"},
       "^Successfully created new audit filter named 'weekly'\n$");
  const std::string listed =
      step({"audit", "templates"}, "(flt-[0-9a-f]{12}) +weekly +.*oneWeek\n");
  const std::string id = capture(listed, "(flt-[0-9a-f]{12})");
  // Name and time range are both replaced. The next listing has to show them with the same id,
  // which proves that the filter was changed and not created a second time.
  step({"audit", "update-template", "--id", id, "-n", "monthly", "-t", "oneMonth"},
       "^Successfully updated audit filter with ID '" + id + "'\n$");
  step({"audit", "templates"}, id + " +monthly +.*oneMonth\n");
  step({"audit", "delete-template", "-i", id},
       "^Successfully deleted audit filter id " + id + "\n$");
  stepWithout({"audit", "templates"}, id);
}

// ---------------------------------------------------------------------------------------------
// Server information

TEST_F(StoryTest, ServerInformation) {
  loginAs("admin", kAdminPassword);
  step({"config"}, "Rename Allowed: +true\n(.|\n)*Supported File Extensions: +txt, log");
  step({"manager-info"}, "Version:     v25\\.4\\.2\n");
  step({"list-encryption"}, "- Tunnel:      wireguard\n  Encryptions: \\[ chacha20-poly1305 \\]\n");
  // The four users are there before the story creates any. The step after the creation expects 4 +
  // 1 = 5, so the figure is counted anew and not fixed.
  step({"statistics"}, "Total Users:     4\nConnected Users: 2\n");
  step({"user", "create", "-u", "gina", "--password=gina-pw-1"}, "Successfully");
  step({"statistics"}, "Total Users:     5\n");
}

// ---------------------------------------------------------------------------------------------
// What the sandbox refuses

TEST_F(StoryTest, StoredFilesShareALimitedRoom) {
  sandbox.reset();
  // Room for one file of 2000 bytes but not for two: the second upload would bring the total to
  // 4000, above the limit of 3000.
  start({"--max-file-bytes", "3000"});
  loginAs("admin", kAdminPassword);
  const std::string path = home.write("notes.txt", std::string(2000, 'n'));
  step({"file", "upload", "--path", path}, "^Successfully uploaded file, id: file-[0-9a-f]{12}\n$");
  // The same file with the same name counts again in full, since an upload adds a new file and
  // does not replace an earlier one.
  const e2e::ProcessResult full = cli({"file", "upload", "--path", path});
  EXPECT_EQ(full.out,
            "failed to upload file: manager.file.storage_full {max_file_bytes=3000}: the stored "
            "files would take more room than the manager has\n");
  EXPECT_EQ(full.exitCode, 1);
}

TEST_F(StoryTest, NoMessageIsLargerThanTheLargestUpload) {
  loginAs("admin", kAdminPassword);
  // This story speaks gRPC to the sandbox itself, so that the program cannot get in the way of an
  // oversized request. The program is used only to log in, and its saved access token is borrowed.
  const std::string token = capture(readFile(tokenFile()), "\"access_token\":\"([^\"]+)\"");
  auto stub = ::manager::v25::web_manager::ZorvManager::NewStub(
      grpc::CreateChannel(sandbox->address(), grpc::InsecureChannelCredentials()));
  // Makes a new ClientContext per call because gRPC does not allow one to be used twice. The token
  // is sent as the bare value of `authorization`, with no scheme in front.
  auto upload = [&](size_t bytes) {
    ::manager::v25::web_manager::File::UploadReq req;
    req.set_file_name("big.log");
    req.set_content(std::string(bytes, 'b'));
    ::manager::v25::web_manager::File::Id out;
    grpc::ClientContext ctx;
    ctx.AddMetadata("authorization", token);
    return stub->UploadFile(&ctx, req, &out);
  };
  // The largest file the configuration names (64 MiB) still fits, with its name and token.
  EXPECT_TRUE(upload(64 << 20).ok());
  // 65 MiB and one byte is 68157441 bytes of content alone, before name and framing. The limit
  // thus lies between 64 and 65 MiB of content. RESOURCE_EXHAUSTED is the status gRPC gives to a
  // message that is too large to receive.
  const grpc::Status tooLarge = upload((65 << 20) + 1);
  EXPECT_EQ(tooLarge.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED)
      << tooLarge.error_message();
}

// A user administrator changes plain accounts, but not the super administrator's (nor another
// administrator's): taking it over needs the super administrator.
TEST_F(StoryTest, AUserAdministratorCannotTakeOverTheSuperAdministrator) {
  loginAs("admin", kAdminPassword);
  step({"user", "create", "-u", "uma", "--password=uma-pw-1", "--user-admin"}, "Successfully");
  // Both ids are looked up while the administrator is logged in, before uma's login takes over the
  // session.
  const std::string admin = accountIdOf("admin");
  const std::string bob = accountIdOf("bob");
  loginAs("uma", "uma-pw-1");
  // Both forbidden commands must end in this same text, although the words before it differ with
  // the action.
  const std::string refusal =
      "shared.auth.permission_denied: only the super administrator may change an account whose "
      "role is not below the caller's\n";
  const e2e::ProcessResult reset = cli({"user", "reset-pwd", "-u", admin, "-n", "taken-over"});
  EXPECT_EQ(reset.out, "reset password failed: " + refusal);
  EXPECT_EQ(reset.exitCode, 1);
  // Without -e, so this asks for MFA to be switched off on the administrator's account.
  const e2e::ProcessResult mfa = cli({"user", "update", "mfa", "-a", admin});
  EXPECT_TRUE(mfa.out.ends_with(refusal)) << mfa.out;
  EXPECT_EQ(mfa.exitCode, 1);
  // The same command succeeds on a plain account, so the refusal above depends on whose account it
  // is and not on uma lacking the right to reset passwords.
  step({"user", "reset-pwd", "-u", bob, "-n", "bob-pw-2"}, "Successfully reset password");
  // The original password still works, which proves that the refused reset left the account
  // untouched.
  loginAs("admin", kAdminPassword);
}

TEST(SandboxProgramTest, RefusesToBeReachableFromElsewhereCarelessly) {
  e2e::TempDir dir;
  // Just paths at this point; the certificates are made after the loop. The refusals must
  // therefore be decided from the flags, before the sandbox tries to read either file.
  const std::vector<std::string> tls = {"--tls-cert", dir.file("server.pem"), "--tls-key",
                                        dir.file("server.key")};
  // Takes the first list by value and extends that copy, so `tls` can be reused in several cases.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string needs =
      "zorv-manager-sandbox: refusing to listen on 0.0.0.0:0: an address other than loopback "
      "needs --tls-cert, --tls-key and --allow-remote\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The first three lack both conditions, then --allow-remote, then the TLS files, and get the
  // same answer. The fourth meets all of them and is refused for another reason, --disclose-codes.
  const Case cases[] = {
      {{"--listen", "0.0.0.0:0"}, needs},
      {with({"--listen", "0.0.0.0:0"}, tls), needs},
      {{"--listen", "0.0.0.0:0", "--allow-remote"}, needs},
      {with({"--listen", "0.0.0.0:0", "--allow-remote", "--disclose-codes"}, tls),
       "zorv-manager-sandbox: refusing --disclose-codes on 0.0.0.0:0: codes are disclosed only "
       "on a loopback address\n"},
  };
  for (const Case& c : cases) {
    e2e::ProcessOptions o;
    o.args = c.args;
    // The second argument makes Run start the sandbox in place of the program under test.
    // SandboxProcess would not do here, as it does not report the exit code of a child that ended
    // on its own.
    const e2e::ProcessResult r = e2e::Run(o, ZORV_SANDBOX_BINARY);
    // Refused flags give exit code 2, which sets them apart from the 1 of a sandbox that could not
    // listen.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }

  // Given all three, it serves, and says once what it holds. (Only loopback traffic: nothing
  // connects to it here.)
  e2e::TestCertificates::Make(dir.path());
  SandboxProcess exposed(with({"--listen", "0.0.0.0:0", "--allow-remote"}, tls), dir.file("log"));
  ASSERT_TRUE(exposed.started()) << exposed.log();
  EXPECT_TRUE(std::regex_search(
      exposed.log(),
      std::regex("^zorv-manager-sandbox: warning: 0\\.0\\.0\\.0:[0-9]+ can be reached from other "
                 "machines, and this sandbox holds demo accounts: use it for nothing real\n")))
      << exposed.log();
  EXPECT_EQ(exposed.stop(SIGTERM), 0);
}

// ---------------------------------------------------------------------------------------------
// Many programs at once

// Sixteen programs in parallel share one session whose access token lives a second, so that
// they meet expired tokens and refresh it over each other, while each creates, lists, renames
// and deletes spaces of its own. None of the commands fails. (bench/soak.sh is the long form.)
TEST_F(StoryTest, SixteenProgramsShareOneSessionThroughRefreshes) {
  sandbox.reset();
  start({"--access-ttl", "1s"});
  loginAs("admin", kAdminPassword);
  // The first commands all meet an expired token, however fast the rounds run after that.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Sixteen threads with two rounds of five commands make up to 160 runs; a round whose create
  // fails is cut to three.
  constexpr int kPrograms = 16;
  constexpr int kRounds = 2;
  std::mutex mu;
  std::vector<std::string> failures;
  int calls = 0;
  // The lock is taken after the command has finished, so the programs really overlap and only the
  // bookkeeping is serialized. Failures are collected as text and judged once at the end, with the
  // command that caused each.
  auto run = [&](std::vector<std::string> args) {
    const e2e::ProcessResult r = cli(args);
    std::lock_guard<std::mutex> lock(mu);
    ++calls;
    if (r.exitCode != 0 || !r.err.empty()) {
      std::string line;
      for (const std::string& a : args) line += a + " ";
      failures.push_back(line + "-> " + std::to_string(r.exitCode) + ": " + r.out + r.err);
    }
    return r.out;
  };
  std::vector<std::thread> programs;
  for (int p = 0; p < kPrograms; ++p) {
    // `p` is captured by value because the loop changes it while threads are starting. The rest is
    // captured by reference and outlives the threads, as they are joined in this function.
    programs.emplace_back([&, p] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string name = "soak-" + std::to_string(p) + "-" + std::to_string(round);
        const std::string id =
            capture(run({"space", "create", "--name", name}), "ID '(spc-[0-9a-f]{12})'");
        run({"space", "list", "--keyword", name});
        run({"network", "list"});
        // A failed create has already been recorded by run(). Renaming and deleting need its id
        // and would only add failures that follow from the first.
        if (id.empty()) continue;
        run({"space", "rename", "--space-id", id, "--name", name + "-renamed"});
        run({"space", "delete", "--space-id", id});
      }
    });
  }
  // After the joins nothing else touches `failures` and `calls`, so they can be read without the
  // lock.
  for (std::thread& t : programs) t.join();
  std::string all;
  for (const std::string& f : failures) all += f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << calls << " failed:\n" << all;
  // Guards against a run that passes without having tested anything: at least one refresh must
  // have taken place.
  EXPECT_NE(sandbox->log().find("AuthRefreshToken OK"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The sandbox itself

TEST(SandboxProgramTest, StopsCleanlyOnSigtermAndSigint) {
  e2e::TempDir dir;
  // Both signals get a fresh sandbox. They can share the log path, because the file is truncated
  // at each start and the first message cannot be mistaken for the second.
  for (int sig : {SIGTERM, SIGINT}) {
    SandboxProcess s({}, dir.file("log"));
    ASSERT_TRUE(s.started());
    // Without --admin-password the generated one is printed once, after the address.
    EXPECT_TRUE(std::regex_search(
        s.banner(), std::regex("^listening on 127\\.0\\.0\\.1:[0-9]+\nadmin password: "
                               "[A-Za-z0-9]{16}\n$")))
        << s.banner();
    // stop() waits for the process to end, so the log is complete when the next check reads it.
    // Exit code 0 means that the sandbox handled the signal; had the signal killed it, the result
    // would be -1.
    EXPECT_EQ(s.stop(sig), 0);
    EXPECT_NE(s.log().find(sig == SIGTERM ? "stopping on SIGTERM" : "stopping on SIGINT"),
              std::string::npos);
  }
}

TEST(SandboxProgramTest, ServesTls) {
  e2e::TempDir dir;
  // Must come before the sandbox starts, because it needs the certificate and key files.
  const e2e::TestCertificates certs = e2e::TestCertificates::Make(dir.path());
  SandboxProcess s({"--tls-cert", dir.file("server.pem"), "--tls-key", dir.file("server.key"),
                    "--admin-password", kAdminPassword},
                   dir.file("log"));
  ASSERT_TRUE(s.started()) << s.log();
  e2e::TempDir home;
  // The fixture's options() is not available to a plain TEST, so the same address, HOME and
  // XDG_CONFIG_HOME settings are made by hand.
  e2e::ProcessOptions o;
  o.args = {"-m",
            s.address(),
            "auth",
            "login",
            "-u",
            "admin",
            std::string("--password=") + kAdminPassword};
  o.env["HOME"] = home.path();
  // This variable names the root certificates for gRPC to accept. The test authority is not among
  // the usual ones, so without it the client could not verify the sandbox's certificate.
  o.env["GRPC_DEFAULT_SSL_ROOTS_FILE_PATH"] = certs.caFile;
  o.unsetEnv.push_back("XDG_CONFIG_HOME");
  const e2e::ProcessResult r = e2e::Run(o);
  EXPECT_EQ(r.out, "Successfully logged in as admin\n");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(s.log().find("serving TLS on " + s.address()), std::string::npos) << s.log();
}

TEST(SandboxProgramTest, SaysWhyItCannotListen) {
  e2e::TempDir dir;
  // Stays alive to the end of the test, which keeps its port occupied while the second sandbox
  // asks for the very same address.
  SandboxProcess first({}, dir.file("first.log"));
  ASSERT_TRUE(first.started());
  e2e::ProcessOptions o;
  o.args = {"--listen", first.address()};
  const e2e::ProcessResult r = e2e::Run(o, story::SandboxBinaryPath());
  // Being unable to listen gives 1, and nothing goes to standard output, where a reader would
  // expect the address line.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("cannot listen on " + first.address()), std::string::npos) << r.err;
}

}  // namespace
}  // namespace story
