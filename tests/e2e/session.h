#pragma once

// A logged-in administrator in front of a fake manager: the usual setting of a command's
// end-to-end test.

#include <google/protobuf/message.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_manager.h"
#include "process.h"

namespace e2e {

// The access token every session's token file holds.
inline constexpr const char* kSessionAccessToken = "access-1";

// A fake manager and a temporary HOME whose token file holds kSessionAccessToken.
class Session {
 public:
  Session() {
    const std::string dir = home.path() + "/.config/zorv-manager-cli";
    ::mkdir((home.path() + "/.config").c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
    home.write(".config/zorv-manager-cli/tokens.json", std::string(R"({"access_token":")") +
                                                           kSessionAccessToken +
                                                           R"(","refresh_token":"refresh-1"})");
    ::chmod((dir + "/tokens.json").c_str(), 0600);
  }

  // The options that run the program against the fake manager with this HOME: `args` follow
  // "-m <address>".
  ProcessOptions options(std::vector<std::string> args) const {
    ProcessOptions o;
    o.args = {"-m", manager.address()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env["HOME"] = home.path();
    o.unsetEnv.push_back("XDG_CONFIG_HOME");
    return o;
  }

  ProcessResult run(std::vector<std::string> args) const { return Run(options(std::move(args))); }

  // The requests `method` received, decoded as M, in order.
  template <class M>
  std::vector<M> requests(std::string_view method) const {
    std::vector<M> out;
    for (const RecordedCall& c : manager.Calls(method)) out.push_back(c.Request<M>());
    return out;
  }

  FakeManager manager;
  TempDir home;
};

// The one-line text of a message, for comparing requests in tables: `page: 1 page_size: 20`.
inline std::string textOf(const google::protobuf::Message& m) { return m.ShortDebugString(); }

// The method with which the connection proves itself before any command runs. It takes the first
// answer queued for that method, so a case about it queues the probe's answer first.
inline constexpr const char* kProbeMethod = "ManagerGetConfiguration";

// The text of a recorded request decoded as M.
template <class M>
std::string requestText(const RecordedCall& call) {
  return textOf(call.Request<M>());
}

// One run of one command in a fresh session, as a row of a test table.
struct CommandCase {
  std::string name;
  std::vector<std::string> args;  // after "-m <address>"
  // Queues the manager's answers; unscripted methods answer an empty message.
  std::function<void(FakeManager&)> script;
  // The method the case is about and how to read its request.
  std::string method;
  std::string (*decode)(const RecordedCall&) = nullptr;
  // Its one request, as textOf prints it; nullopt when the method must not be called.
  std::optional<std::string> wantRequest;
  std::string wantOut;  // the whole of stdout
  int wantExit = 0;
};

// Runs `c` and checks the whole of stdout, an empty stderr, the exit status, and that `method`
// was called once (besides the connection's probe), with the request wanted, the session's access
// token and a deadline about 10 seconds away (or not at all).
inline void runCase(const CommandCase& c) {
  SCOPED_TRACE(c.name);
  Session s;
  if (c.script) c.script(s.manager);
  const ProcessResult r = s.run(c.args);
  EXPECT_EQ(r.out, c.wantOut);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, c.wantExit);
  std::vector<RecordedCall> calls = s.manager.Calls(c.method);
  if (c.method == kProbeMethod && !calls.empty()) calls.erase(calls.begin());
  if (!c.wantRequest) {
    EXPECT_TRUE(calls.empty()) << c.method << " was called";
    return;
  }
  ASSERT_EQ(calls.size(), 1u) << c.method;
  EXPECT_EQ(c.decode(calls[0]), *c.wantRequest);
  EXPECT_EQ(calls[0].authorization(), std::vector<std::string>{kSessionAccessToken});
  EXPECT_GT(calls[0].deadlineSeconds(), 8.0);
  EXPECT_LE(calls[0].deadlineSeconds(), 10.5);
}

// The status message of a structured manager error and the description commands show for it.
inline constexpr const char* kNotFoundStatus =
    R"({"code":"shared.user.not_found","reason":"no such user","chain":["x"],"trace_id":"t"})";
inline constexpr const char* kNotFoundText = "shared.user.not_found: no such user";

// A script under which `method` fails with that structured error.
inline std::function<void(FakeManager&)> failWith(std::string method) {
  return [method](FakeManager& m) { m.Fail(method, grpc::StatusCode::NOT_FOUND, kNotFoundStatus); };
}

// `prefix` followed by the description of that error, as a command's last line.
inline std::string failedWith(const std::string& prefix) { return prefix + kNotFoundText + "\n"; }

// A script under which `method` answers `msg`.
template <class M>
std::function<void(FakeManager&)> replyWith(std::string method, M msg) {
  return [method, msg](FakeManager& m) { m.Reply(method, msg); };
}

}  // namespace e2e
