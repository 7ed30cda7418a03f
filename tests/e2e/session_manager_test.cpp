// A session belongs to the manager that issued it: its tokens go to that manager only, and a
// run against another one neither sends them nor replaces them (a login does). Also: the repair
// of calls that carried no token, and the token store's refusals as the token commands report
// them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "manager/web-manager/message.pb.h"
#include "session.h"
#include "token_file.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

constexpr const char* kStatistics = "AnalyticsGetUserStats";
constexpr const char* kRefresh = "AuthRefreshToken";
const std::string kTokenPath = ".config/zorv-manager-cli/tokens.json";

std::string structured(const std::string& code) {
  return R"({"code":")" + code + R"(","chain":["auth"],"trace_id":"t-1"})";
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

pb::Auth::Tokens tokens(const std::string& access, const std::string& refresh) {
  pb::Auth::Tokens t;
  t.set_access_token(access);
  t.set_refresh_token(refresh);
  return t;
}

pb::Analytics::UserStatistics stats(int total) {
  pb::Analytics::UserStatistics st;
  st.set_total_users(total);
  return st;
}

ScriptedReply replyOf(const google::protobuf::Message& m) {
  ScriptedReply r;
  r.frames = {m.SerializeAsString()};
  return r;
}

ScriptedReply refusal(const std::string& code) {
  ScriptedReply r;
  r.code = grpc::StatusCode::UNAUTHENTICATED;
  r.message = structured(code);
  return r;
}

// A manager that accepts the access tokens in `valid` and refuses every other one (an empty one
// included) with `refusedWith`; its refresh turns "refresh-<x>" into "access-<x>2"/"refresh-<x>2".
void acceptOnly(FakeManager& m, std::vector<std::string> valid, std::string refusedWith) {
  for (const char* method : {kStatistics, "UserList"}) {
    m.Handle(method, [valid, refusedWith, method](const RecordedCall& c) {
      for (const std::string& v : valid)
        if (c.authorization() == std::vector<std::string>{v}) {
          if (std::string(method) == kStatistics) return replyOf(stats(4));
          return replyOf(pb::User::List());
        }
      return refusal(refusedWith);
    });
  }
  m.Handle(kRefresh, [](const RecordedCall& c) {
    const std::string refresh = c.Request<pb::Auth::Tokens>().refresh_token();
    const std::string x = refresh.substr(refresh.find('-') + 1);
    return replyOf(tokens("access-" + x + "2", "refresh-" + x + "2"));
  });
}

// A login at `m`: the flow answers with the pair `access`/`refresh`.
void scriptLogin(FakeManager& m, const std::string& access, const std::string& refresh) {
  pb::Auth::FlowInitResult init;
  init.set_state(pb::Auth::LOGIN_FLOW_VERIFY_REQUIRED);
  init.set_flow_token("flow-1");
  pb::Auth::FlowResult done;
  done.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  *done.mutable_token() = tokens(access, refresh);
  m.Reply("AuthFlowInit", init);
  m.Reply("AuthFlowVerify", done);
}

// Runs the program with `home` as HOME against the manager at `address`.
ProcessResult runAt(const TempDir& home, const std::string& address,
                    std::vector<std::string> args) {
  ProcessOptions o;
  o.args = {"-m", address};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.env["HOME"] = home.path();
  o.unsetEnv.push_back("XDG_CONFIG_HOME");
  return Run(o);
}

// Whether anything `m` received (metadata or request) holds `secret`.
bool received(const FakeManager& m, const std::string& secret) {
  for (const RecordedCall& c : m.Calls()) {
    if (c.request.find(secret) != std::string::npos) return true;
    for (const auto& [key, value] : c.metadata)
      if (value.find(secret) != std::string::npos) return true;
  }
  return false;
}

std::string foreignSession(const std::string& other, const std::string& here) {
  return "the saved session is for the manager at " + other + ": add -m " + other +
         ", or log in to " + here + " first: zorv-manager-cli -m " + here + " auth login";
}

TEST(SessionManagerTest, ASessionGoesOnlyToTheManagerThatIssuedIt) {
  FakeManager a, b;
  TempDir home;
  scriptLogin(a, "access-A", "refresh-A");
  const ProcessResult login = runAt(home, a.address(), {"auth", "login", "-u", "admin", "-ppw"});
  ASSERT_EQ(login.exitCode, 0) << login.out;
  const std::string sessionA = savedTokens(a, "access-A", "refresh-A");
  ASSERT_EQ(fileText(home.file(kTokenPath)), sessionA);

  acceptOnly(b, {}, "shared.auth.access_token_invalid");
  const std::string refused = foreignSession(a.address(), b.address());
  struct Case {
    std::vector<std::string> args;
    std::string wantOut;
  } cases[] = {
      {{"user", "list"}, "failed to get user list: " + refused + "\n"},
      {{"statistics"}, "failed to get statistics: " + refused + "\n"},
      {{"auth", "refresh-token"}, refused + "\n"},
      {{"auth", "logout"}, "logout failed: " + refused + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const size_t before = b.Calls().size();
    const ProcessResult r = runAt(home, b.address(), c.args);
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(fileText(home.file(kTokenPath)), sessionA);
    const std::vector<RecordedCall> calls = b.Calls();
    for (size_t i = before; i < calls.size(); ++i) {
      SCOPED_TRACE(calls[i].method);
      // A call that needs a session is made without one.
      if (calls[i].method != kProbeMethod && calls[i].hasAuthorization())
        EXPECT_EQ(calls[i].authorization(), std::vector<std::string>{""});
      EXPECT_NE(calls[i].method, kRefresh);
      EXPECT_NE(calls[i].method, "AuthLogout");
    }
  }
  EXPECT_FALSE(received(b, "access-A"));
  EXPECT_FALSE(received(b, "refresh-A"));

  // The session still works where it was issued.
  acceptOnly(a, {"access-A"}, "shared.auth.access_token_invalid");
  const ProcessResult atA = runAt(home, a.address(), {"statistics"});
  EXPECT_EQ(atA.exitCode, 0) << atA.out;
  EXPECT_EQ(fileText(home.file(kTokenPath)), sessionA);

  // A login at B replaces it.
  scriptLogin(b, "access-B", "refresh-B");
  const ProcessResult loginB = runAt(home, b.address(), {"auth", "login", "-u", "admin", "-ppw"});
  EXPECT_EQ(loginB.out, "Successfully logged in as admin\n");
  EXPECT_EQ(fileText(home.file(kTokenPath)), savedTokens(b, "access-B", "refresh-B"));
  const ProcessResult refusedAtA = runAt(home, a.address(), {"statistics"});
  EXPECT_EQ(refusedAtA.out,
            "failed to get statistics: " + foreignSession(b.address(), a.address()) + "\n");
  EXPECT_FALSE(received(a, "access-B"));
}

// A manager that accepts no token at all is still reachable from a run that holds another
// manager's session: such a run simply sends none.
TEST(SessionManagerTest, AManagerThatNeedsNoSessionStillAnswers) {
  FakeManager a, b;
  TempDir home;
  scriptLogin(a, "access-A", "refresh-A");
  ASSERT_EQ(runAt(home, a.address(), {"auth", "login", "-u", "admin", "-ppw"}).exitCode, 0);
  b.Reply(kStatistics, stats(2));
  const ProcessResult r = runAt(home, b.address(), {"statistics"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const auto calls = b.Calls(kStatistics);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].authorization(), std::vector<std::string>{""});
}

TEST(SessionManagerTest, AFileWithoutItsManagerIsBoundAtItsNextSave) {
  Session s;  // its token file names no manager
  const std::string legacy = fileText(s.home.file(kTokenPath));
  ASSERT_EQ(legacy.find("manager"), std::string::npos);
  FakeManager b;
  acceptOnly(b, {"access-1"}, "shared.auth.access_token_invalid");
  // Used as it is with any manager until it is saved again.
  const ProcessResult atB = runAt(s.home, b.address(), {"statistics"});
  EXPECT_EQ(atB.exitCode, 0) << atB.out;
  EXPECT_EQ(fileText(s.home.file(kTokenPath)), legacy);

  // A refresh at A binds it to A.
  acceptOnly(s.manager, {"access-12"}, "shared.auth.access_token_expired");
  const ProcessResult atA = s.run({"statistics"});
  EXPECT_EQ(atA.exitCode, 0) << atA.out;
  EXPECT_EQ(fileText(s.home.file(kTokenPath)), savedTokens(s.manager, "access-12", "refresh-12"));

  const size_t before = b.Calls().size();
  const ProcessResult refused = runAt(s.home, b.address(), {"statistics"});
  EXPECT_EQ(refused.out,
            "failed to get statistics: " + foreignSession(s.manager.address(), b.address()) + "\n");
  EXPECT_EQ(refused.exitCode, 1);
  const auto calls = b.Calls();
  for (size_t i = before; i < calls.size(); ++i) EXPECT_NE(calls[i].method, kRefresh);
  EXPECT_FALSE(received(b, "access-12"));
  EXPECT_FALSE(received(b, "refresh-12"));
}

// The host's letter case does not make another manager; its address written as a number does.
TEST(SessionManagerTest, AHostNameIsOneManagerInAnyLetterCase) {
  FakeManager m;
  TempDir home;
  const std::string port = std::to_string(m.port());
  scriptLogin(m, "access-L", "refresh-L");
  const ProcessResult login =
      runAt(home, "localhost:" + port, {"auth", "login", "-u", "admin", "-ppw"});
  ASSERT_EQ(login.exitCode, 0) << login.out;
  EXPECT_EQ(fileText(home.file(kTokenPath)),
            R"({"access_token":"access-L","refresh_token":"refresh-L","manager":"localhost:)" +
                port + R"("})");
  acceptOnly(m, {"access-L"}, "shared.auth.access_token_invalid");

  struct Case {
    std::string address;
    std::vector<std::string> wantAuthorization;
    int wantExit;
  } cases[] = {
      {"LocalHost:" + port, {"access-L"}, 0},
      {"LOCALHOST:" + port, {"access-L"}, 0},
      {"127.0.0.1:" + port, {""}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const size_t before = m.Calls(kStatistics).size();
    const ProcessResult r = runAt(home, c.address, {"statistics"});
    EXPECT_EQ(r.exitCode, c.wantExit) << r.out;
    const auto calls = m.Calls(kStatistics);
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().authorization(), c.wantAuthorization);
  }
  EXPECT_TRUE(m.Calls(kRefresh).empty());
}

// A call that carried no token (a plain call) and is refused for its token is repaired with the
// stored pair, refreshed, and repeated with the new access token.
TEST(SessionManagerTest, APlainCallRefusedForItsTokenIsRepairedWithTheStoredPair) {
  for (const char* code :
       {"shared.auth.access_token_expired", "shared.auth.access_token_invalid"}) {
    SCOPED_TRACE(code);
    Session s;
    s.manager.Fail("AuthListLoginMethods", grpc::StatusCode::UNAUTHENTICATED, structured(code));
    pb::Auth::LoginMethods methods;
    methods.add_methods(1);
    s.manager.Reply("AuthListLoginMethods", methods);
    s.manager.Reply(kRefresh, tokens("access-2", "refresh-2"));

    const ProcessResult r = s.run({"auth", "list-login-methods"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.err, "");
    const auto calls = s.manager.Calls("AuthListLoginMethods");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0].hasAuthorization());
    EXPECT_EQ(calls[1].authorization(), std::vector<std::string>{"access-2"});
    const auto refreshes = s.requests<pb::Auth::Tokens>(kRefresh);
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(textOf(refreshes[0]), R"(access_token: "access-1" refresh_token: "refresh-1")");
    EXPECT_EQ(fileText(s.home.file(kTokenPath)), savedTokens(s.manager, "access-2", "refresh-2"));
  }
}

// A token directory that is a link or a plain file: the token commands report the store's own
// refusal, as without the lock.
TEST(SessionManagerTest, TheTokenCommandsReportTheStoresRefusalOfItsDirectory) {
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    std::function<void(const std::string& dir, const std::string& elsewhere)> make;
    std::string refusal;  // after the directory's path
  } cases[] = {
      {"a symbolic link",
       [](const std::string& dir, const std::string& elsewhere) {
         fs::rename(dir, elsewhere);
         fs::create_directory_symlink(elsewhere, dir);
       },
       "refusing to use token directory symlink "},
      {"a plain file",
       [](const std::string& dir, const std::string&) {
         fs::remove_all(dir);
         std::ofstream(dir) << "x";
       },
       "token path is not a directory "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    const std::string dir = s.home.file(".config/zorv-manager-cli");
    c.make(dir, s.home.file("elsewhere"));
    const std::string refusal = c.refusal + dir;

    const ProcessResult refresh = s.run({"auth", "refresh-token"});
    EXPECT_EQ(refresh.out, refusal + "\n");
    EXPECT_EQ(refresh.exitCode, 1);
    EXPECT_TRUE(s.manager.Calls(kRefresh).empty());

    const ProcessResult logout = s.run({"auth", "logout"});
    EXPECT_EQ(logout.out, "token clear failed " + refusal + "\nSuccessfully logged out\n");
    EXPECT_EQ(logout.err, "");
    EXPECT_EQ(logout.exitCode, 0);
    const auto calls = s.manager.Calls("AuthLogout");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].authorization(), std::vector<std::string>{""});
  }
}

}  // namespace
}  // namespace e2e
