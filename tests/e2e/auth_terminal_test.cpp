// The password prompt of `auth login` on a pseudo-terminal: no echo while the password is typed,
// and echo back on however the program ends.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <thread>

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

// The processes whose parent is this test: the program under test, started on a terminal.
std::vector<pid_t> children() {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold blanks, so read after its closing parenthesis.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid())
      out.push_back(pid);
  }
  ::closedir(proc);
  return out;
}

// The terminal of the program under test, opened once more from this test so that its settings
// can still be read after the program has ended (the runner lets go of its own end then).
class ChildTerminal {
 public:
  // Call while the program runs, alone, on its terminal.
  ChildTerminal() {
    const std::vector<pid_t> pids = children();
    if (pids.size() != 1) return;
    pid_ = pids[0];
    fd_ = ::open(("/proc/" + std::to_string(pid_) + "/fd/0").c_str(), O_RDWR | O_NOCTTY);
  }
  ~ChildTerminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  ChildTerminal(const ChildTerminal&) = delete;
  ChildTerminal& operator=(const ChildTerminal&) = delete;

  bool opened() const { return fd_ >= 0; }
  pid_t pid() const { return pid_; }

  bool echoes() const {
    termios t{};
    return tcgetattr(fd_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }

  // Waits until echo is off; false when that never happens. The prompt is written just before
  // echo goes off, so seeing the prompt is not enough.
  bool waitForEchoOff() const {
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
      if (!echoes()) return true;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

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
