// The trace (--trace): what the client did, line by line on stderr, with timings, and nothing
// secret; without the flag, stderr and stdout exactly as before.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "manager/web-manager/message.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

struct TraceLines {
  std::vector<std::string> lines;  // "trace: " and the time left out; durations as "T ms"
  std::vector<std::string> other;  // lines of stderr that are not trace lines
  bool inOrder = true;             // the times never go back
};

// Splits stderr into trace lines, made comparable (the time since the start and every duration
// replaced, `port` replaced by "PORT"), and the rest.
TraceLines traceOf(const std::string& err, int port) {
  static const std::regex head("trace: ([0-9]+) ms (.*)");
  static const std::regex duration("[0-9]+\\.[0-9] ms");
  TraceLines t;
  long last = 0;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, head)) {
      t.other.push_back(l);
      continue;
    }
    const long at = std::stol(m[1]);
    t.inOrder = t.inOrder && at >= last;
    last = at;
    std::string text = std::regex_replace(m[2].str(), duration, "T ms");
    for (size_t p; (p = text.find(":" + std::to_string(port))) != std::string::npos;)
      text.replace(p + 1, std::to_string(port).size(), "PORT");
    t.lines.push_back(text);
  }
  return t;
}

std::string structured(const std::string& code) {
  return R"({"code":")" + code + R"(","chain":["auth"],"trace_id":"t-1"})";
}

pb::Auth::Tokens tokens(const std::string& access, const std::string& refresh) {
  pb::Auth::Tokens t;
  t.set_access_token(access);
  t.set_refresh_token(refresh);
  return t;
}

// A listing refused for its expired token, refreshed and repeated; the same script for each run.
void refusedListing(FakeManager& m) {
  m.Fail("UserList", grpc::StatusCode::UNAUTHENTICATED,
         structured("shared.auth.access_token_expired"));
  m.Reply("AuthRefreshToken", tokens("access-2-7f3e", "refresh-2-9a1c"));
  pb::User::List list;
  list.set_total(1);
  list.add_users()->set_username("alice");
  m.Reply("UserList", list);
}

// The connection to the plaintext fake manager (TLS refused with "wrong version number"), then
// `calls`.
std::vector<std::string> afterConnecting(std::vector<std::string> calls) {
  std::vector<std::string> lines = {
      "connect 127.0.0.1:PORT: attempt 1 of 3",
      "trusted roots: GRPC_DEFAULT_SSL_ROOTS_FILE_PATH file {ca}",
      "call ManagerGetConfiguration: UNAVAILABLE, T ms, request 0 bytes, reply 0 bytes",
      "TLS connection failed: {message}",
      "plaintext fallback: the server does not speak TLS",
      "call ManagerGetConfiguration: OK, T ms, request 0 bytes, reply 0 bytes",
      "connected in plaintext",
      "pause 0 ms",
  };
  lines.insert(lines.end(), calls.begin(), calls.end());
  return lines;
}

class TraceTest : public ::testing::Test {
 protected:
  // The options of a run in `s`, with the trace when `traced`; the trusted roots are a file of
  // the test's own, so the trace names them the same on every machine.
  ProcessOptions options(const Session& s, std::vector<std::string> args, bool traced) {
    if (traced) args.insert(args.begin(), "--trace");
    ProcessOptions o = s.options(args);
    o.env["GRPC_DEFAULT_SSL_ROOTS_FILE_PATH"] = certs.caFile;
    return o;
  }

  // `lines` with the test's CA file in place of "{ca}"; a line holding "{message}" is compared
  // with `got` as far as the placeholder and must mention "wrong version number".
  void expectLines(const std::vector<std::string>& got, std::vector<std::string> want) {
    ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
    for (size_t i = 0; i < want.size(); ++i) {
      if (auto at = want[i].find("{ca}"); at != std::string::npos)
        want[i].replace(at, 4, certs.caFile);
      if (auto at = want[i].find("{message}"); at != std::string::npos) {
        EXPECT_EQ(got[i].substr(0, at), want[i].substr(0, at));
        EXPECT_NE(got[i].find("wrong version number"), std::string::npos) << got[i];
        continue;
      }
      EXPECT_EQ(got[i], want[i]);
    }
  }

  TempDir certDir;
  TestCertificates certs = TestCertificates::Make(certDir.path());
};

TEST_F(TraceTest, ARefusedListingShowsEveryAttemptTheRefreshAndTheirTimes) {
  Session plain, traced;
  refusedListing(plain.manager);
  refusedListing(traced.manager);
  const ProcessResult without = e2e::Run(options(plain, {"user", "list"}, false));
  const ProcessResult with = e2e::Run(options(traced, {"user", "list"}, true));

  EXPECT_EQ(without.err, "");
  EXPECT_EQ(without.exitCode, 0);
  EXPECT_EQ(with.out, without.out);
  EXPECT_NE(with.out.find("alice"), std::string::npos) << with.out;
  EXPECT_EQ(with.exitCode, 0);

  const TraceLines t = traceOf(with.err, traced.manager.port());
  EXPECT_EQ(t.other, std::vector<std::string>{});
  EXPECT_TRUE(t.inOrder) << with.err;
  // The sizes are those of what the manager received and sent.
  const auto calls = traced.manager.Calls();
  ASSERT_EQ(calls.size(), 4u);
  const auto size = [](size_t n) { return std::to_string(n) + " bytes"; };
  const std::string list = size(calls[1].request.size());
  const std::string refresh = size(calls[2].request.size());
  pb::User::List reply;
  reply.set_total(1);
  reply.add_users()->set_username("alice");
  expectLines(t.lines, afterConnecting({
                           "call UserList: UNAUTHENTICATED shared.auth.access_token_expired, T ms, "
                           "request " +
                               list + ", reply 0 bytes; authorization: 1 value, " +
                               size(std::string(kSessionAccessToken).size()),
                           "repair shared.auth.access_token_expired: refresh",
                           "call AuthRefreshToken: OK, T ms, request " + refresh + ", reply " +
                               size(tokens("access-2-7f3e", "refresh-2-9a1c").ByteSizeLong()),
                           "refresh: OK",
                           "call UserList: OK, T ms, request " + list + ", reply " +
                               size(reply.ByteSizeLong()) + "; authorization: 1 value, " +
                               size(std::string("access-2-7f3e").size()),
                       }));
  // Neither the tokens of the session nor those of the refresh.
  for (const char* secret : {"access-1", "refresh-1", "access-2-7f3e", "refresh-2-9a1c"})
    EXPECT_EQ(with.err.find(secret), std::string::npos) << secret;
}

TEST_F(TraceTest, JsonOutputIsTheSameDocumentWithTheTrace) {
  Session plain, traced;
  refusedListing(plain.manager);
  refusedListing(traced.manager);
  const ProcessResult without =
      e2e::Run(options(plain, {"--output", "json", "user", "list"}, false));
  const ProcessResult with = e2e::Run(options(traced, {"--output", "json", "user", "list"}, true));
  EXPECT_EQ(without.err, "");
  EXPECT_EQ(with.out, without.out);
  EXPECT_EQ(with.out.substr(0, 1), "{");
  EXPECT_EQ(std::count(with.out.begin(), with.out.end(), '\n'), 1) << with.out;
  EXPECT_EQ(traceOf(with.err, traced.manager.port()).other, std::vector<std::string>{});
  EXPECT_FALSE(traceOf(with.err, traced.manager.port()).lines.empty());
}

// A password, the flow's tokens, a code typed at the prompt and the tokens of the replies: the
// trace names the calls and their sizes, never what they carried.
TEST_F(TraceTest, ALoginShowsItsCallsAndNoneOfItsSecrets) {
  Session s;
  pb::Auth::FlowResult mfa;
  mfa.set_state(pb::Auth::LOGIN_FLOW_MFA_VERIFY);
  mfa.set_flow_token("mfa-flow-31d7");
  mfa.add_available_mfa_methods()->set_method(pb::Auth::MFA_METHOD_TOTP);
  s.manager.Reply("AuthFlowVerify", mfa);
  pb::Auth::FlowResult done;
  done.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  done.mutable_token()->set_access_token("access-new-58c2");
  done.mutable_token()->set_refresh_token("refresh-new-0b6e");
  s.manager.Reply("AuthFlowMfaVerify", done);
  pb::Auth::FlowInitResult init;
  init.set_state(pb::Auth::LOGIN_FLOW_VERIFY_REQUIRED);
  init.set_flow_token("init-flow-6a90");
  s.manager.Reply("AuthFlowInit", init);

  ProcessOptions o = options(s, {"auth", "login", "-u", "admin", "--password=pw-Hq72xv"}, true);
  o.stdinKind = Stdin::kPipe;
  o.input = "804613\n";
  const ProcessResult r = e2e::Run(o);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  ASSERT_EQ(s.manager.Calls("AuthFlowMfaVerify").size(), 1u);

  const TraceLines t = traceOf(r.err, s.manager.port());
  EXPECT_EQ(t.other, std::vector<std::string>{});
  std::vector<std::string> calls;
  for (const std::string& l : t.lines)
    if (l.rfind("call ", 0) == 0) calls.push_back(l.substr(0, l.find(',')));
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "call ManagerGetConfiguration: UNAVAILABLE",
                       "call ManagerGetConfiguration: OK",
                       "call AuthFlowInit: OK",
                       "call AuthFlowVerify: OK",
                       "call AuthFlowGetChallenge: OK",
                       "call AuthFlowMfaVerify: OK",
                   }));
  for (const char* secret : {"pw-Hq72xv", "mfa-flow-31d7", "init-flow-6a90", "804613",
                             "access-new-58c2", "refresh-new-0b6e", "access-1", "refresh-1"})
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
}

// A download is traced once, at its end: its frames and their bytes.
TEST_F(TraceTest, ADownloadShowsItsFramesAndBytes) {
  Session s;
  TempDir wd;
  std::vector<std::string> frames;
  pb::File head;
  head.mutable_metadata()->set_file_name("a.txt");
  head.mutable_metadata()->set_md5("5eb63bbbe01eeed093cb22bb8f5acdc3");  // "hello world"
  frames.push_back(head.SerializeAsString());
  for (const char* part : {"hello ", "world"}) {
    pb::File chunk;
    chunk.set_chunk(part);
    frames.push_back(chunk.SerializeAsString());
  }
  ScriptedReply reply;
  reply.frames = frames;
  s.manager.Script("DownloadFile", reply);
  ProcessOptions o = options(s, {"file", "download", "--id", "f-1"}, true);
  o.workingDir = wd.path();
  const ProcessResult r = e2e::Run(o);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  size_t bytes = 0;
  for (const std::string& f : frames) bytes += f.size();
  const TraceLines t = traceOf(r.err, s.manager.port());
  ASSERT_FALSE(t.lines.empty()) << r.err;
  EXPECT_EQ(t.lines.back(), "stream DownloadFile: OK, T ms, 3 frames, " + std::to_string(bytes) +
                                " bytes; authorization: 1 value, " +
                                std::to_string(std::string(kSessionAccessToken).size()) + " bytes");
}

// Another run holds the token file's lock when the refresh needs it: the wait is traced once
// the lock is taken, and the refresh follows.
TEST_F(TraceTest, AWaitForTheTokenFileLockIsShown) {
  Session s;
  refusedListing(s.manager);
  const std::string lock = s.home.file(".config/zorv-manager-cli/tokens.json.lock");
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Process run(options(s, {"user", "list"}, true));
  // Released half a second after the refused call, so the refresh waits for it.
  for (int i = 0; i < 1000 && s.manager.Calls("UserList").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::close(fd);
  const ProcessResult r = run.wait();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const TraceLines t = traceOf(r.err, s.manager.port());
  const auto at =
      std::find(t.lines.begin(), t.lines.end(), "repair shared.auth.access_token_expired: refresh");
  ASSERT_NE(at, t.lines.end()) << r.err;
  ASSERT_LT(at + 2, t.lines.end()) << r.err;
  EXPECT_EQ(at[1], "token file lock taken after waiting T ms");
  EXPECT_EQ(at[2].substr(0, at[2].find(',')), "call AuthRefreshToken: OK");
  // The wait lasted about as long as the lock was held.
  static const std::regex waited("token file lock taken after waiting ([0-9]+)\\.[0-9] ms");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, waited)) << r.err;
  EXPECT_GT(std::stol(m[1]), 300) << r.err;
}

TEST_F(TraceTest, TheFlagIsNotInHelpNorInCompletion) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"statistics", "--help"},
                                               {"--trace", "--help"},
                                               {"__complete", "--"},
                                               {"__complete", "statistics", "--"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProcessResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("--manager"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("trace"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace e2e
