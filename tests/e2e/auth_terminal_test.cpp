// The password prompt of `auth login` on a pseudo-terminal: no echo while the password is typed,
// and echo back on however the program ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "child_terminal.h"
#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;
using namespace std::chrono_literals;

pb::Auth::FlowResult authenticated() {
  pb::Auth::FlowResult r;
  r.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  r.mutable_token()->set_access_token("access-2");
  r.mutable_token()->set_refresh_token("refresh-2");
  return r;
}

ProcessOptions onTerminal(const Session& s, std::vector<std::string> args) {
  ProcessOptions o = s.options(std::move(args));
  o.stdinKind = Stdin::kTerminal;
  o.timeout = 20s;
  return o;
}

TEST(AuthTerminalTest, PasswordIsReadWithoutEcho) {
  const std::vector<std::string> spellings[] = {
      {"--password"},
      {"-p"},
      {"--password=-"},
  };
  for (const auto& password : spellings) {
    SCOPED_TRACE(password[0]);
    Session s;
    s.manager.Reply("AuthFlowVerify", authenticated());
    std::vector<std::string> args = {"auth", "login", "-u", "admin"};
    args.insert(args.end(), password.begin(), password.end());
    Process p(onTerminal(s, args));
    ASSERT_TRUE(p.expect("Password: ")) << p.outputSoFar();
    ChildTerminal terminal;
    ASSERT_TRUE(terminal.opened());
    ASSERT_TRUE(terminal.waitForEchoOff()) << "echo was never switched off";
    p.send("s3cret");
    ProcessResult r = p.wait();
    EXPECT_EQ(r.out, "Password: \r\nSuccessfully logged in as admin\r\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(terminal.echoes());
    auto verifies = s.requests<pb::Auth::FlowVerifyReq>("AuthFlowVerify");
    ASSERT_EQ(verifies.size(), 1u);
    EXPECT_EQ(verifies[0].password(), "s3cret");
  }
}

TEST(AuthTerminalTest, PasswordPromptFailures) {
  struct Case {
    std::string name;
    std::string typed;  // written raw on the terminal
    std::string out;
  };
  const Case cases[] = {
      {"empty password", "\r", "Password: \r\npassword is empty\r\n"},
      {"end of input", "\x04", "Password: \r\nEOF\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    Process p(onTerminal(s, {"auth", "login", "-u", "admin", "-p"}));
    ASSERT_TRUE(p.expect("Password: "));
    ChildTerminal terminal;
    ASSERT_TRUE(terminal.opened());
    ASSERT_TRUE(terminal.waitForEchoOff());
    p.write(c.typed);
    ProcessResult r = p.wait();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(terminal.echoes());
    EXPECT_TRUE(s.manager.Calls("AuthFlowInit").empty());
  }
}

TEST(AuthTerminalTest, EchoComesBackWhenASignalEndsThePrompt) {
  struct Case {
    std::string name;
    std::string typed;  // a key that makes the terminal send the signal, or empty
    int signal;         // sent directly when no key is typed
    bool echoAfter;
  };
  const Case cases[] = {
      {"Ctrl-C", "\x03", SIGINT, true},
      {"Ctrl-\\", "\x1c", SIGQUIT, true},
      {"SIGTERM", "", SIGTERM, true},
      {"SIGHUP", "", SIGHUP, true},
      // Nothing can run on SIGKILL: the terminal stays as the prompt left it. This shows that the
      // checks above look at the terminal as the program left it.
      {"SIGKILL", "", SIGKILL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    TempDir cwd;  // where a core dump of SIGQUIT would go
    ProcessOptions o = onTerminal(s, {"auth", "login", "-u", "admin", "-p"});
    o.workingDir = cwd.path();
    Process p(o);
    ASSERT_TRUE(p.expect("Password: "));
    ChildTerminal terminal;
    ASSERT_TRUE(terminal.opened());
    ASSERT_TRUE(terminal.waitForEchoOff());
    if (!c.typed.empty()) {
      p.write(c.typed);
    } else {
      ASSERT_EQ(::kill(terminal.pid(), c.signal), 0);
    }
    ProcessResult r = p.wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(terminal.echoes(), c.echoAfter);
    EXPECT_TRUE(s.manager.Calls("AuthFlowInit").empty());
  }
}

}  // namespace
}  // namespace e2e
