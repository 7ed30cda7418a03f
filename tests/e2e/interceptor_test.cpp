// Authenticated calls: the stored token on every call, and the repair of authentication errors
// (refresh, resumed MFA check, the not-logged-in message) before the call is repeated.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "manager/web-manager/message.pb.h"
#include "session.h"
#include "token_file.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

// The same name keys both the scripted answer and the recorded calls, so a test must use one name
// for the two.
constexpr const char* kStatistics = "AnalyticsGetUserStats";
constexpr const char* kRefresh = "AuthRefreshToken";
// Compared as the whole output, so it includes the failure prefix of `statistics` and fits only
// tests that run that command.
constexpr const char* kNotLoggedIn =
    "failed to get statistics: not logged in, or the session has expired. Please login first: "
    "zorv-manager-cli auth login\n";

// Joins the text without escaping, so `code` must hold no quote or backslash. Tests that print
// such an error expect the code alone, without the chain or the trace id.
std::string structured(const std::string& code) {
  return R"({"code":")" + code + R"(","chain":["auth"],"trace_id":"t-1"})";
}

// Scripts one refusal for one call: three calls of this give three refusals, and a Reply added
// after it answers the call that follows.
void failWith(FakeManager& m, const std::string& method, const std::string& code) {
  m.Fail(method, grpc::StatusCode::UNAUTHENTICATED, structured(code));
}

// The connected count is fixed at 0 because stats() sets only the total; the two helpers have to
// be changed together.
std::string statisticsOut(int total) {
  return "\n=== System Statistics ===\n\nTotal Users:     " + std::to_string(total) +
         "\nConnected Users: 0\n\n";
}

// The pair serves both as the answer to a refresh and as the token of a finished login flow.
pb::Auth::Tokens tokens(const std::string& access, const std::string& refresh) {
  pb::Auth::Tokens t;
  t.set_access_token(access);
  t.set_refresh_token(refresh);
  return t;
}

// Returns the file's exact text, so comparisons also cover key order and spacing. A file that
// cannot be opened gives an empty string, not an error.
std::string tokenFile(const Session& s) {
  std::ifstream in(s.home.file(".config/zorv-manager-cli/tokens.json"));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

pb::Analytics::UserStatistics stats(int total) {
  pb::Analytics::UserStatistics st;
  st.set_total_users(total);
  return st;
}

// The path is: refused call with "access-1", refresh, save, repeated call with "access-2". Both
// codes must take it, each in its own session so that the calls and the stored pair start afresh.
TEST(InterceptorTest, ExpiredTokenIsRefreshedSavedAndTheCallRepeatedWithTheNewOneOnly) {
  for (const char* code :
       {"shared.auth.access_token_expired", "shared.auth.access_token_invalid"}) {
    SCOPED_TRACE(code);
    Session s;
    // Must be scripted before the reply below, because answers are given in the order they were
    // added.
    failWith(s.manager, kStatistics, code);
    s.manager.Reply(kStatistics, stats(3));
    // The refresh takes a while, so a deadline renewed after it would show.
    ScriptedReply slowRefresh;
    // A frame holds the encoded message, hence the serialization here.
    slowRefresh.frames = {tokens("access-2", "refresh-2").SerializeAsString()};
    // Five times the 300 ms tolerance used below, so a deadline renewed after the refresh would
    // stand out, yet far below the 10-second deadline, so the refresh itself succeeds.
    slowRefresh.delay = std::chrono::milliseconds(1500);
    s.manager.Script(kRefresh, slowRefresh);

    const ProcessResult r = s.run({"statistics"});
    EXPECT_EQ(r.out, statisticsOut(3));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    // Both tokens have to be on disk: the new refresh token matters as much as the access token,
    // since the next refresh needs it.
    EXPECT_EQ(tokenFile(s), savedTokens(s.manager, "access-2", "refresh-2"));

    const auto calls = s.manager.Calls(kStatistics);
    // Stops the test here when a call is missing, since the lines below index both entries.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].authorization(), std::vector<std::string>{"access-1"});
    // The whole list of values is compared, so a repeat that sent "access-2" beside "access-1"
    // would fail as well.
    EXPECT_EQ(calls[1].authorization(), std::vector<std::string>{"access-2"});
    // The repeated call keeps the deadline of the call it repeats.
    EXPECT_LT(std::chrono::abs(calls[1].deadline - calls[0].deadline),
              std::chrono::milliseconds(300));

    const auto refreshes = s.manager.Calls(kRefresh);
    ASSERT_EQ(refreshes.size(), 1u);
    // The request body carries both halves of the expired pair, which is why the call needs no
    // authorization of its own.
    EXPECT_EQ(textOf(refreshes[0].Request<pb::Auth::Tokens>()),
              R"(access_token: "access-1" refresh_token: "refresh-1")");
    EXPECT_FALSE(refreshes[0].hasAuthorization());
    // Made under the token file's lock: it has the call deadline, so the lock is never held
    // for longer.
    EXPECT_GT(refreshes[0].deadlineSeconds(), 9.0);
    // 9 to 10.5 seconds brackets a 10-second deadline and leaves room for time lost before it is
    // measured.
    EXPECT_LE(refreshes[0].deadlineSeconds(), 10.5);
  }
}

// Bounds the repairs of one command at two: "access-1" is refused, "access-2" is refused, and when
// "access-3" is refused too the error goes to the user. That makes three calls and two refreshes,
// and a manager that refuses everything cannot keep the command looping.
TEST(InterceptorTest, AfterTwoRepairsTheThirdErrorIsReturnedAsItCame) {
  Session s;
  for (int i = 0; i < 3; ++i) failWith(s.manager, kStatistics, "shared.auth.access_token_expired");
  s.manager.Reply(kRefresh, tokens("access-2", "refresh-2"));
  s.manager.Reply(kRefresh, tokens("access-3", "refresh-3"));

  const ProcessResult r = s.run({"statistics"});
  // The code itself is printed, not the not-logged-in message, because both refreshes succeeded.
  EXPECT_EQ(r.out, "failed to get statistics: shared.auth.access_token_expired\n");
  EXPECT_EQ(r.exitCode, 1);
  const auto calls = s.manager.Calls(kStatistics);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].authorization(), std::vector<std::string>{"access-3"});
  const auto refreshes = s.requests<pb::Auth::Tokens>(kRefresh);
  ASSERT_EQ(refreshes.size(), 2u);
  // The second refresh must start from the pair the first one brought. Sending "refresh-1" again
  // would fail with a manager that accepts each refresh token once.
  EXPECT_EQ(refreshes[1].refresh_token(), "refresh-2");
  // The newest pair stays stored even though the command failed.
  EXPECT_EQ(tokenFile(s), savedTokens(s.manager, "access-3", "refresh-3"));
}

// Two ways to the same message: six codes that end the run at once without trying a refresh, and
// one code that does start a refresh, which the manager then refuses.
TEST(InterceptorTest, StopCodesAndFailedRefreshesAskForANewLogin) {
  struct Case {
    std::string name;
    std::function<void(FakeManager&)> script;
  } cases[] = {
      {"token_revoked",
       [](FakeManager& m) { failWith(m, kStatistics, "shared.auth.token_revoked"); }},
      {"session_expired",
       [](FakeManager& m) { failWith(m, kStatistics, "shared.auth.session_expired"); }},
      {"session_invalid",
       [](FakeManager& m) { failWith(m, kStatistics, "shared.auth.session_invalid"); }},
      {"unauthenticated",
       [](FakeManager& m) { failWith(m, kStatistics, "shared.auth.unauthenticated"); }},
      {"refresh_token_expired",
       [](FakeManager& m) { failWith(m, kStatistics, "shared.auth.refresh_token_expired"); }},
      {"refresh_token_invalid",
       [](FakeManager& m) { failWith(m, kStatistics, "shared.auth.refresh_token_invalid"); }},
      {"refresh refused",
       [](FakeManager& m) {
         // This code alone would be repaired; the refusal scripted next for the refresh is what
         // turns it into a request to log in.
         failWith(m, kStatistics, "shared.auth.access_token_expired");
         failWith(m, kRefresh, "shared.auth.refresh_token_expired");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    c.script(s.manager);
    const ProcessResult r = s.run({"statistics"});
    EXPECT_EQ(r.out, kNotLoggedIn);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 1);
    // No repeat is made, as there is no new token to repeat the call with.
    EXPECT_EQ(s.manager.Calls(kStatistics).size(), 1u);
    // The expected count is chosen by the case's name, so renaming "refresh refused" without
    // changing this line would make it expect 0 refreshes.
    EXPECT_EQ(s.manager.Calls(kRefresh).size(), c.name == "refresh refused" ? 1u : 0u);
    // The refused pair is neither deleted nor rewritten; the text is still the one the session
    // started with.
    EXPECT_EQ(tokenFile(s), R"({"access_token":"access-1","refresh_token":"refresh-1"})");
  }
}

// A status other than UNAUTHENTICATED passes through the repair untouched and is shown under the
// command's prefix.
TEST(InterceptorTest, OtherErrorsAreReturnedUnrepaired) {
  Session s;
  s.manager.Fail(kStatistics, grpc::StatusCode::NOT_FOUND, kNotFoundStatus);
  const ProcessResult r = s.run({"statistics"});
  EXPECT_EQ(r.out, std::string("failed to get statistics: ") + kNotFoundText + "\n");
  EXPECT_EQ(r.exitCode, 1);
  // Compares the complete call list in order: the connection's probe, the one refused call, and so
  // no refresh and no repeat.
  EXPECT_EQ(s.manager.Methods(), (std::vector<std::string>{kProbeMethod, kStatistics}));
}

TEST(InterceptorTest, WithoutATokenFileAnEmptyTokenIsSentAndNoRefreshIsPossible) {
  Session s;
  ::unlink(s.home.file(".config/zorv-manager-cli/tokens.json").c_str());
  // With a stored pair this code leads to a refresh, as the first test shows. Here there is no
  // refresh token to send, so the run ends with the login message.
  failWith(s.manager, kStatistics, "shared.auth.access_token_invalid");
  const ProcessResult r = s.run({"statistics"});
  EXPECT_EQ(r.out, kNotLoggedIn);
  const auto calls = s.manager.Calls(kStatistics);
  ASSERT_EQ(calls.size(), 1u);
  // A list with one empty value, not an empty list: the authorization entry is sent even when
  // there is no token.
  EXPECT_EQ(calls[0].authorization(), std::vector<std::string>{""});
  EXPECT_TRUE(s.manager.Calls(kRefresh).empty());
}

// No answer is scripted, so the call succeeds. An empty access token is therefore not taken as a
// reason to refresh beforehand, although a refresh token "r" is stored.
TEST(InterceptorTest, AnEmptyStoredTokenIsSentAsAnEmptyValue) {
  Session s;
  s.home.write(".config/zorv-manager-cli/tokens.json",
               R"({"access_token":"","refresh_token":"r"})");
  const ProcessResult r = s.run({"statistics"});
  EXPECT_EQ(r.exitCode, 0);
  const auto calls = s.manager.Calls(kStatistics);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].authorization(), std::vector<std::string>{""});
}

// The code used here would be repaired on a statistics call. For these two commands it must come
// straight back; otherwise a refused refresh could set off another refresh, and a logout could
// fetch new tokens just to end the session.
TEST(InterceptorTest, LogoutAndTokenCallsAreNeverRepaired) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string wantOut;
  } cases[] = {
      {{"auth", "logout"}, "AuthLogout", "logout failed: shared.auth.access_token_expired\n"},
      {{"auth", "refresh-token"},
       kRefresh,
       "failed to refresh token: shared.auth.access_token_expired\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Session s;
    failWith(s.manager, c.method, "shared.auth.access_token_expired");
    const ProcessResult r = s.run(c.args);
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.exitCode, 1);
    // One call after the probe shows that nothing was refreshed or repeated.
    EXPECT_EQ(s.manager.Methods(), (std::vector<std::string>{kProbeMethod, c.method}));
    // A failed logout keeps the stored pair, so the user can try again.
    EXPECT_EQ(tokenFile(s), R"({"access_token":"access-1","refresh_token":"refresh-1"})");
  }
}

// The decision rests on the kind of standard input, not on whether input is there to read.
TEST(InterceptorTest, MfaCheckNeedsATerminalAndReadsNothingOtherwise) {
  Session s;
  failWith(s.manager, kStatistics, "shared.auth.mfa.needed");
  ProcessOptions o = s.options({"statistics"});
  o.stdinKind = Stdin::kFile;
  // A well-formed code is waiting in the file, so a command that did read it would go on with the
  // check instead of printing this message.
  o.input = "123456\n";
  const ProcessResult r = e2e::Run(o);
  EXPECT_EQ(r.out,
            "failed to get statistics: MFA verification is required. Please run "
            "'zorv-manager-cli auth login' from an interactive terminal\n");
  EXPECT_EQ(r.exitCode, 1);
  // Not even AuthFlowResume is called: the refusal comes before the flow is touched.
  EXPECT_EQ(s.manager.Methods(), (std::vector<std::string>{kProbeMethod, kStatistics}));
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A manager that interrupts the first statistics call with a pending MFA check, offers TOTP
// alone, and accepts the code "123456".
void scriptMfaCheck(FakeManager& m) {
  // The first statistics call takes this refusal and the repeated one takes the reply below, so
  // the order matters.
  failWith(m, kStatistics, "shared.auth.mfa.needed");
  m.Reply(kStatistics, stats(5));
  pb::Auth::FlowResult resumed;
  resumed.set_state(pb::Auth::LOGIN_FLOW_MFA_VERIFY);
  // The verify request must hand this token back, which the test reads from the recorded call.
  resumed.set_flow_token("flow-1");
  // With a single method on offer the command picks it without asking, so the code prompt is the
  // only question to answer.
  resumed.add_available_mfa_methods()->set_method(pb::Auth::MFA_METHOD_TOTP);
  // AuthFlowGetChallenge is called during the check too but is not scripted; the manager's default
  // answer is enough for it.
  m.Reply("AuthFlowResume", resumed);
  pb::Auth::FlowResult done;
  done.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  *done.mutable_token() = tokens("access-9", "refresh-9");
  // The answer is the same for whatever code arrives, so the test checks the code in the recorded
  // request instead.
  m.Reply("AuthFlowMfaVerify", done);
}

// Ends in a space without a line break, so the typed answer follows on the same line of the
// terminal output.
constexpr const char* kCodePrompt = "Enter verification code (or 'quit' to cancel): ";

// Time spent by the user must not count against the calls: an answer after 11 seconds outlives the
// first call's 10-second deadline and still has to lead to a saved pair and a repeated call.
TEST(InterceptorMfaTest, ASlowAnswerAtTheCodePromptIsStillVerified) {
  Session s;
  scriptMfaCheck(s.manager);
  ProcessOptions o = s.options({"statistics"});
  o.stdinKind = Stdin::kTerminal;
  Process p(o);
  ASSERT_TRUE(p.expect(kCodePrompt)) << p.outputSoFar();
  // Nothing holds the token file's lock while the user is asked.
  {
    // O_CREAT because the run may not have made the lock file yet.
    const int fd = ::open(s.home.file(".config/zorv-manager-cli/tokens.json.lock").c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes a held lock show as an error at once instead of blocking the test. Closing the
    // descriptor afterwards drops the lock again, which the run needs in order to save its new
    // tokens.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
  }
  // Longer than a call's whole deadline.
  std::this_thread::sleep_for(std::chrono::seconds(11));
  p.send("123456");
  const ProcessResult r = p.wait();

  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.err, "");
  std::string out = r.out;
  // The terminal writes each line end as "\r\n". After a replacement `at` points at the new "\n",
  // so the search simply goes on from there: "a\r\nb" becomes "a\nb" with `at` at 1.
  for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at))
    out.replace(at, 2, "\n");
  // The "123456" after the prompt is the terminal's echo of what was typed, not something the
  // command prints.
  EXPECT_EQ(out, std::string("Your account is protected by MFA.\nUsing TOTP for verification.\n") +
                     kCodePrompt + "123456\n" + statisticsOut(5));
  EXPECT_EQ(tokenFile(s), savedTokens(s.manager, "access-9", "refresh-9"));

  const auto statsCalls = s.manager.Calls(kStatistics);
  ASSERT_EQ(statsCalls.size(), 2u);
  const auto resume = s.manager.Calls("AuthFlowResume");
  ASSERT_EQ(resume.size(), 1u);
  // The resume call runs under the interrupted call's context: its token and its deadline.
  EXPECT_EQ(resume[0].authorization(), std::vector<std::string>{"access-1"});
  EXPECT_LT(std::chrono::abs(resume[0].deadline - statsCalls[0].deadline),
            std::chrono::milliseconds(300));
  // Every later call of the flow, and the repeated call, gets a fresh 10-second deadline.
  for (const char* method : {"AuthFlowGetChallenge", "AuthFlowMfaVerify"}) {
    SCOPED_TRACE(method);
    const auto calls = s.manager.Calls(method);
    ASSERT_EQ(calls.size(), 1u);
    // The new pair arrives only in the answer to AuthFlowMfaVerify, so the calls up to and
    // including that one still carry the old token.
    EXPECT_EQ(calls[0].authorization(), std::vector<std::string>{"access-1"});
    EXPECT_GT(calls[0].deadlineSeconds(), 9.0);
    EXPECT_LE(calls[0].deadlineSeconds(), 10.5);
  }
  EXPECT_EQ(textOf(s.manager.Calls("AuthFlowMfaVerify")[0].Request<pb::Auth::FlowMfaReq>()),
            R"(flow_token: "flow-1" code: "123456")");
  EXPECT_EQ(statsCalls[1].authorization(), std::vector<std::string>{"access-9"});
  EXPECT_GT(statsCalls[1].deadlineSeconds(), 9.0);
  EXPECT_LE(statsCalls[1].deadlineSeconds(), 10.5);
  // The user alone took 11 seconds, so a fresh deadline lies more than 10 seconds after the first;
  // a reused one would differ by almost nothing.
  EXPECT_GT(statsCalls[1].deadline - statsCalls[0].deadline, std::chrono::seconds(10));
}

TEST(InterceptorMfaTest, QuittingTheCheckFailsTheCommand) {
  Session s;
  scriptMfaCheck(s.manager);
  ProcessOptions o = s.options({"statistics"});
  o.stdinKind = Stdin::kTerminal;
  Process p(o);
  ASSERT_TRUE(p.expect(kCodePrompt)) << p.outputSoFar();
  // Upper case on purpose: the prompt says 'quit', and the answer has to be accepted in either
  // case.
  p.send("QUIT");
  const ProcessResult r = p.wait();
  EXPECT_EQ(r.exitCode, 1);
  // Searched for rather than compared, because the output also holds the prompt and the echo; the
  // terminal's "\r\n" is left in place here.
  EXPECT_NE(r.out.find("failed to get statistics: MFA verification failed: login cancelled by "
                       "user\r\n"),
            std::string::npos)
      << r.out;
  // Cancelling ends the flow before any code is sent, and the statistics call is not repeated.
  EXPECT_TRUE(s.manager.Calls("AuthFlowMfaVerify").empty());
  EXPECT_EQ(s.manager.Calls(kStatistics).size(), 1u);
  EXPECT_EQ(tokenFile(s), R"({"access_token":"access-1","refresh_token":"refresh-1"})");
}

}  // namespace
}  // namespace e2e

// Several runs at once: one refresh for all of them, under the token file's lock.
namespace e2e {
namespace {

constexpr const char* kListing = "NetworkList";

// One fixed page, given both to the undisturbed run and to the parallel ones, so their outputs can
// be compared as text.
pb::Network::List oneNetwork() {
  pb::Network::List list;
  list.set_total(1);
  list.set_page(1);
  list.set_page_size(20);
  pb::Network::Info* n = list.add_networks();
  n->set_network_id("n1");
  n->set_network_name("office");
  return list;
}

// For handlers, which return a ScriptedReply and may add a delay to it, where Reply takes the
// message itself.
ScriptedReply replyOf(const google::protobuf::Message& m) {
  ScriptedReply r;
  r.frames = {m.SerializeAsString()};
  return r;
}

// The same refusal as failWith, but as a value, for handlers that choose their answer per call.
ScriptedReply unauthenticated(const std::string& code) {
  ScriptedReply r;
  r.code = grpc::StatusCode::UNAUTHENTICATED;
  r.message = structured(code);
  return r;
}

// A manager whose access token "access-1" has expired and whose refresh tokens are good for one
// refresh each: "refresh-1" gives "access-2"/"refresh-2", slowly, so that other runs queue up
// behind the refreshing one.
void scriptSingleUseRefresh(FakeManager& m) {
  // Answers by the token that was sent, not by position. With many runs the order of calls is not
  // known, so a scripted sequence would not do.
  m.Handle(kListing, [](const RecordedCall& c) {
    if (c.authorization() == std::vector<std::string>{"access-2"}) return replyOf(oneNetwork());
    return unauthenticated("shared.auth.access_token_expired");
  });
  // Shared ownership lets the flag outlive this function and keeps copies of the handler on one
  // and the same flag.
  auto spent = std::make_shared<bool>(false);
  m.Handle(kRefresh, [spent](const RecordedCall& c) {
    // A run that refreshed on its own after the first would be refused here and print the login
    // message, which the comparison of outputs would catch.
    if (*spent || c.Request<pb::Auth::Tokens>().refresh_token() != "refresh-1")
      return unauthenticated("shared.auth.refresh_token_invalid");
    *spent = true;
    ScriptedReply r = replyOf(tokens("access-2", "refresh-2"));
    r.delay = std::chrono::milliseconds(500);
    return r;
  });
}

// One run takes the lock and refreshes. The others wait for it, then find "access-2" in the token
// file and repeat their call with that instead of refreshing.
TEST(InterceptorParallelTest, SixteenRunsWithAnExpiredTokenShareOneRefresh) {
  // What one undisturbed run prints.
  Session undisturbed;
  // A separate session, so that its calls and its token file do not mix with those of the parallel
  // runs.
  undisturbed.manager.Reply(kListing, oneNetwork());
  const ProcessResult alone = undisturbed.run({"network", "list"});
  ASSERT_EQ(alone.exitCode, 0) << alone.out;

  Session s;
  scriptSingleUseRefresh(s.manager);
  std::vector<std::unique_ptr<Process>> runs;
  for (int i = 0; i < 16; ++i)
    runs.push_back(std::make_unique<Process>(s.options({"network", "list"})));
  for (auto& p : runs) {
    const ProcessResult r = p->wait();
    EXPECT_EQ(r.out, alone.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
  }
  const auto refreshes = s.requests<pb::Auth::Tokens>(kRefresh);
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(textOf(refreshes[0]), R"(access_token: "access-1" refresh_token: "refresh-1")");
  EXPECT_EQ(tokenFile(s), savedTokens(s.manager, "access-2", "refresh-2"));
  const std::string lock = s.home.file(".config/zorv-manager-cli/tokens.json.lock");
  struct stat st;
  // lstat does not follow a symbolic link, so the next check shows that the lock is itself a
  // regular file.
  ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be exactly
  // 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A run refused because another run's refresh has ended its session meanwhile repeats its call
// with the pair that run saved (with the refused pair still stored, it asks for a new login, as
// StopCodesAndFailedRefreshesAskForANewLogin shows).
TEST(InterceptorParallelTest, ARevokedTokenIsReplacedByThePairAnotherRunSaved) {
  Session s;
  // The handler plays the other run: the call with "access-1" finds the stored pair replaced while
  // it is under way.
  s.manager.Handle(kStatistics, [&s](const RecordedCall& c) {
    if (c.authorization() == std::vector<std::string>{"access-2"}) return replyOf(stats(7));
    // Written before the refusal is returned, so the new pair is already in place when the run
    // looks at the file.
    s.home.write(".config/zorv-manager-cli/tokens.json",
                 R"({"access_token":"access-2","refresh_token":"refresh-2"})");
    // A stop code, which normally ends the run. What changes the outcome is that the stored token
    // now differs from the one that was refused.
    return unauthenticated("shared.auth.token_revoked");
  });
  const ProcessResult r = s.run({"statistics"});
  EXPECT_EQ(r.out, statisticsOut(7));
  EXPECT_EQ(r.exitCode, 0);
  const auto calls = s.manager.Calls(kStatistics);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].authorization(), std::vector<std::string>{"access-1"});
  EXPECT_EQ(calls[1].authorization(), std::vector<std::string>{"access-2"});
  EXPECT_TRUE(s.manager.Calls(kRefresh).empty());
}

// Another run holds the lock for longer than a run waits: the run fails with the lock's message
// under the command's own failure prefix and leaves the token file alone.
TEST(InterceptorParallelTest, ALockHeldTooLongFailsTheCommandAndKeepsTheTokens) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(FakeManager&)> script;
    std::string prefix;
    std::vector<std::string> wantMethods;  // after the probe
  };
  pb::Auth::FlowInitResult init;
  init.set_state(pb::Auth::LOGIN_FLOW_VERIFY_REQUIRED);
  init.set_flow_token("flow-1");
  pb::Auth::FlowResult done;
  done.set_state(pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  *done.mutable_token() = tokens("access-9", "refresh-9");
  // The expected methods show when each command needs the lock: `statistics` after its first
  // refused call, the token refresh and the logout before making any call, and the login only when
  // it saves its tokens.
  const Case cases[] = {
      {{"statistics"},
       [](FakeManager& m) { failWith(m, kStatistics, "shared.auth.access_token_expired"); },
       "failed to get statistics: ",
       {kStatistics}},
      {{"auth", "refresh-token"}, nullptr, "failed to refresh token: ", {}},
      {{"auth", "logout"}, nullptr, "logout failed: ", {}},
      {{"auth", "login", "-u", "admin", "--password=pw"},
       [&](FakeManager& m) {
         m.Reply("AuthFlowInit", init);
         m.Reply("AuthFlowVerify", done);
       },
       "failed to save tokens: ",
       {"AuthFlowInit", "AuthFlowVerify"}},
  };
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<std::unique_ptr<Process>> runs;
  std::vector<int> holds;
  // All runs are started before any is waited for, so their waits for the lock overlap instead of
  // adding up.
  for (const Case& c : cases) {
    sessions.push_back(std::make_unique<Session>());
    Session& s = *sessions.back();
    if (c.script) c.script(s.manager);
    const std::string lock = s.home.file(".config/zorv-manager-cli/tokens.json.lock");
    // O_CLOEXEC matters here: a flock lock belongs to the open file, so a child that inherited the
    // descriptor would share the lock it is meant to be kept out of.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Taken before the run starts, so the run can never get the lock first.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The descriptor stays open until the run has ended, as closing it would release the lock.
    holds.push_back(fd);
    runs.push_back(std::make_unique<Process>(s.options(c.args)));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Session& s = *sessions[i];
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const ProcessResult r = runs[i]->wait();
    EXPECT_EQ(r.out, c.prefix + "cannot lock the token file " +
                         s.home.file(".config/zorv-manager-cli/tokens.json.lock") +
                         ": another zorv-manager-cli holds it\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 1);
    std::vector<std::string> methods = s.manager.Methods();
    // Drops the connection's probe, which the expected lists leave out.
    methods.erase(methods.begin());
    EXPECT_EQ(methods, c.wantMethods);
    EXPECT_EQ(tokenFile(s), R"({"access_token":"access-1","refresh_token":"refresh-1"})");
    ::close(holds[i]);
  }
}

// A refresh that gets no answer fails with the call deadline and says so, rather than holding
// the token file's lock for as long as the manager keeps silent; a run waiting for the lock
// meanwhile gets it then. A refresh that does not reach the manager is reported as what it is.
TEST(InterceptorParallelTest, ARefreshWithoutAnAnswerEndsWithTheCallDeadline) {
  Session s;
  failWith(s.manager, kStatistics, "shared.auth.access_token_expired");
  // Only the first refresh is held back; the waiting run's own refresh must be answered at once.
  auto first = std::make_shared<bool>(true);
  s.manager.Handle(kRefresh, [first](const RecordedCall&) {
    ScriptedReply r = replyOf(tokens("access-2", "refresh-2"));
    if (*first) r.delay = std::chrono::seconds(14);  // longer than any deadline of the run
    *first = false;
    return r;
  });
  Process silent(s.options({"statistics"}));
  // Polls for at most 200 times 25 ms, or 5 seconds, until the refresh has reached the manager and
  // the lock is therefore held.
  for (int i = 0; i < 200 && s.manager.Calls(kRefresh).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(s.manager.Calls(kRefresh).size(), 1u);
  // Started well after the refresh holds the lock, so it waits for it.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Process waiting(s.options({"auth", "refresh-token"}));

  const ProcessResult r = silent.wait();
  // A missing answer is not a refusal, so the user is not told to log in again.
  EXPECT_EQ(r.out, "failed to get statistics: Deadline Exceeded\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 1);
  // Below the 14-second delay, so the run was ended by its deadline and not by the late answer.
  EXPECT_LT(r.elapsed, std::chrono::seconds(13));
  const ProcessResult w = waiting.wait();
  EXPECT_EQ(w.out, "Successfully refreshed tokens\n");
  EXPECT_EQ(w.exitCode, 0);
  // The refresh gives up about 10 seconds after it began and this run starts about 3 seconds in,
  // so it waits about 7 seconds before its own quick refresh.
  EXPECT_LT(w.elapsed, std::chrono::seconds(10));
  EXPECT_EQ(tokenFile(s), savedTokens(s.manager, "access-2", "refresh-2"));
}

// Sets a refresh that could not be carried out apart from one the manager refused: this one shows
// the transport's message under the command's prefix, not the login message.
TEST(InterceptorTest, ARefreshThatFailsOnTheWayIsReportedAsThatFailure) {
  struct Case {
    std::vector<std::string> args;
    std::string wantOut;
  } cases[] = {
      {{"statistics"}, "failed to get statistics: connection reset by peer\n"},
      {{"auth", "refresh-token"}, "failed to refresh token: connection reset by peer\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Session s;
    // Used by the statistics case only; the token refresh command never calls that method.
    failWith(s.manager, kStatistics, "shared.auth.access_token_expired");
    s.manager.Fail(kRefresh, grpc::StatusCode::UNAVAILABLE, "connection reset by peer");
    const ProcessResult r = s.run(c.args);
    EXPECT_EQ(r.out, c.wantOut);
    EXPECT_EQ(r.exitCode, 1);
    // The pair may still be good, so it must be kept for a later attempt.
    EXPECT_EQ(tokenFile(s), R"({"access_token":"access-1","refresh_token":"refresh-1"})");
  }
}

TEST(InterceptorTest, TheTokenRefreshCommandEndsWithTheCallDeadline) {
  Session s;
  ScriptedReply silent = replyOf(tokens("access-2", "refresh-2"));
  // Longer than the 10-second deadline, so the limit on the elapsed time below holds only if the
  // command gives up by itself.
  silent.delay = std::chrono::seconds(12);
  s.manager.Script(kRefresh, silent);
  const ProcessResult r = s.run({"auth", "refresh-token"});
  EXPECT_EQ(r.out, "failed to refresh token: Deadline Exceeded\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_LT(r.elapsed, std::chrono::seconds(12));
  const auto refreshes = s.manager.Calls(kRefresh);
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_FALSE(refreshes[0].hasAuthorization());
  EXPECT_GT(refreshes[0].deadlineSeconds(), 9.0);
  EXPECT_LE(refreshes[0].deadlineSeconds(), 10.5);
  // The late answer is dropped, so the old pair stays on disk.
  EXPECT_EQ(tokenFile(s), R"({"access_token":"access-1","refresh_token":"refresh-1"})");
}

}  // namespace
}  // namespace e2e
