// The sandbox service in this process where it defends itself: guessed codes end what they
// guess at, a TOTP code signs in once, what callers can make it keep is capped, callers' text
// is escaped in the log, and an administrator changes only accounts of a lower role.

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>

#include "errors/error.h"
#include "manager/web-manager/api.grpc.pb.h"
#include "service.h"
#include "totp.h"

namespace sandbox {
namespace {

// Runs the service behind a real gRPC server on a loopback port and drives it through a client
// stub, while the tests also reach into the store and the log directly. A sign-in goes from
// startFlow to verifyPassword and, for an account with MFA, on through challenge and verifyMfa
// with the flow token that came back. Codes that would be sent out are read from the log, and
// refusals are compared by the error code carried in the status. A test that needs other limits
// changes the options and calls restart(), which discards the accounts, flows and log text so far.
class SandboxSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override { restart(); }
  // The server stops before the members are destroyed, since its calls use the service and the
  // store. It is null if starting it failed.
  void TearDown() override {
    if (server) server->Shutdown();
  }

  // Starts (again) with the current `options` and a freshly seeded store.
  void restart() {
    // The old server has to stop first: the lines below replace the store and the service that its
    // calls work on.
    if (server) server->Shutdown();
    store = std::make_unique<Store>();
    store->seed("admin-pw", Clock::now());
    // Emptied so that sentCode cannot find a code that the previous service logged.
    log.str("");
    service = std::make_unique<Sandbox>(*store, options, log);
    grpc::ServerBuilder builder;
    int port = 0;
    // Port 0 lets the system choose a free port. The number is written to port only by
    // BuildAndStart, so the channel has to be created after that.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(service.get());
    server = builder.BuildAndStart();
    ASSERT_NE(server, nullptr);
    stub = pb::ZorvManager::NewStub(grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                                                        grpc::InsecureChannelCredentials()));
  }

  // A ClientContext serves a single call, so the helpers ask for a new one each time. An empty
  // token sends no authorization entry at all, which is how the sign-in calls are made.
  static std::unique_ptr<grpc::ClientContext> as(const std::string& token) {
    auto ctx = std::make_unique<grpc::ClientContext>();
    if (!token.empty()) ctx->AddMetadata("authorization", token);
    return ctx;
  }

  // The code of a failed call ("" for success).
  static std::string codeOf(const grpc::Status& st) {
    if (st.ok()) return "";
    errors::Error e;
    // The service puts its error into the status message as JSON. UnmarshalJSON returns something
    // false on success, hence the EXPECT_FALSE.
    EXPECT_FALSE(e.UnmarshalJSON(st.error_message())) << st.error_message();
    return e.Code;
  }

  std::string startFlow(const std::string& user) {
    pb::Auth::FlowInitReq init;
    init.set_method(pb::Auth::CREDENTIAL_USERNAME_PASSWORD);
    init.set_username(user);
    pb::Auth::FlowInitResult started;
    auto ctx = as("");
    // A failure here is recorded but does not stop the test; the caller then goes on with whatever
    // token the result holds.
    EXPECT_TRUE(stub->AuthFlowInit(ctx.get(), init, &started).ok());
    return started.flow_token();
  }

  grpc::Status verifyPassword(const std::string& flow, const std::string& password,
                              pb::Auth::FlowResult* out) {
    pb::Auth::FlowVerifyReq req;
    req.set_flow_token(flow);
    req.set_password(password);
    auto ctx = as("");
    return stub->AuthFlowVerify(ctx.get(), req, out);
  }

  // Reads the current password from the store, so it follows changes made during a test. The
  // account must exist, because the result of the lookup is not checked.
  std::string passwordOf(const std::string& user) { return store->accountByName(user)->password; }

  // Signs in by password; for an account with MFA the flow stops at the second factor.
  pb::Auth::FlowResult signIn(const std::string& user) {
    // Without MFA the caller takes token().access_token() from the result; with MFA it takes
    // flow_token() and continues with challenge.
    pb::Auth::FlowResult out;
    const grpc::Status st = verifyPassword(startFlow(user), passwordOf(user), &out);
    EXPECT_TRUE(st.ok()) << st.error_message();
    return out;
  }

  // The tests call this before verifyMfa to choose the second factor. For e-mail it also makes the
  // service send the code that sentCode then finds in the log.
  grpc::Status challenge(const std::string& flow, pb::Auth::MfaMethod method) {
    pb::Auth::FlowChallengeReq req;
    req.set_flow_token(flow);
    req.set_mfa_method(method);
    pb::Auth::FlowChallengeResult out;
    auto ctx = as("");
    return stub->AuthFlowGetChallenge(ctx.get(), req, &out);
  }

  grpc::Status verifyMfa(const std::string& flow, const std::string& code) {
    pb::Auth::FlowMfaReq req;
    req.set_flow_token(flow);
    req.set_code(code);
    pb::Auth::FlowResult out;
    auto ctx = as("");
    return stub->AuthFlowMfaVerify(ctx.get(), req, &out);
  }

  grpc::Status sendEmailCode(const std::string& email) {
    pb::Auth::Email req;
    req.set_email(email);
    pb::Auth::Code out;
    auto ctx = as("");
    return stub->AuthSendCodeToEmail(ctx.get(), req, &out);
  }

  // Unlike the sign-in calls this one carries a session token, since the address is bound to the
  // account signed in. The code comes from an earlier sendEmailCode for the same address.
  grpc::Status bindEmail(const std::string& token, const std::string& email,
                         const std::string& code) {
    pb::Auth::BindEmail req;
    req.set_email(email);
    req.set_code(code);
    pb::Empty out;
    auto ctx = as(token);
    return stub->AuthBindEmail(ctx.get(), req, &out);
  }

  // The last code the log says was sent to `target` ("email a@b").
  std::string sentCode(const std::string& target) {
    const std::string text = log.str();
    // The target becomes part of the pattern as it stands, so characters special to regular
    // expressions keep their meaning. The line end after it keeps a short target from matching the
    // start of a longer one.
    const std::regex pattern("code ([0-9]{6}) sent to " + target + "\n");
    std::string code;
    // Each match overwrites the one before, so the latest code remains. With no match the result
    // is empty.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it)
      code = (*it)[1].str();
    return code;
  }

  // Gives a well-formed code that is certain to be wrong: 000000, unless that is the right one,
  // and then 111111.
  static std::string otherThan(const std::string& code) {
    return code == "000000" ? "111111" : "000000";
  }

  // SetUp has already started a service with the defaults when a test body runs, so a change here
  // needs a restart() to count. The fixture is built anew for each test, so changes do not carry
  // over.
  Options options;
  std::ostringstream log;
  // Members are destroyed in reverse order, so the service, which is given the store and the log
  // when built, goes before both of them.
  std::unique_ptr<Store> store;
  std::unique_ptr<Sandbox> service;
  std::unique_ptr<grpc::Server> server;
  std::unique_ptr<pb::ZorvManager::Stub> stub;
};

// Five wrong codes (or passwords) are answered as wrong; the sixth attempt, even with the right
// code, meets an ended flow, or no code pending for a binding.
TEST_F(SandboxSafetyTest, TheSixthGuessMeetsAnEndedFlow) {
  // This token is used twice: to turn on MFA for alice and later to bind an address in the third
  // case.
  const std::string admin = signIn("admin").token().access_token();
  {
    auto ctx = as(admin);
    pb::User::UpdateMfaReq req;
    req.set_account_id(store->accountByName("alice")->info.account_id());
    // Without MFA alice's sign-in would finish at the password, and the second case would have no
    // second factor to guess at.
    req.set_mfa_enabled(true);
    pb::Empty out;
    ASSERT_TRUE(stub->UserUpdateMFA(ctx.get(), req, &out).ok());
  }
  struct Case {
    std::string name;
    std::string wrongCode;  // the refusal of each of the five wrong tries
    std::string sixthCode;  // the refusal of the sixth, right, try
    // Prepares a guess and returns the function that makes one.
    std::function<std::function<grpc::Status(bool right)>()> prepare;
  };
  const Case cases[] = {
      {"password", "shared.auth.credentials_invalid", "shared.auth.flow_invalid",
       [&] {
         const std::string flow = startFlow("bob");
         // The flow is captured by copy because it is a local of the preparing function, which has
         // returned by the time the guesses are made.
         return [=, this](bool right) {
           pb::Auth::FlowResult out;
           return verifyPassword(flow, right ? passwordOf("bob") : "guess", &out);
         };
       }},
      {"e-mail code at the second factor", "shared.auth.code_invalid", "shared.auth.flow_invalid",
       [&] {
         const std::string flow = signIn("alice").flow_token();
         EXPECT_TRUE(challenge(flow, pb::Auth::MFA_METHOD_EMAIL).ok());
         const std::string code = sentCode("email alice@example.com");
         return [=, this](bool right) { return verifyMfa(flow, right ? code : otherThan(code)); };
       }},
      {"e-mail code of a binding", "shared.auth.code_invalid", "shared.auth.code_expired",
       [&] {
         // A binding has no sign-in flow, so here the wrong tries use up the pending code itself.
         // That is why the sixth try meets code_expired and not flow_invalid.
         EXPECT_TRUE(sendEmailCode("new@example.com").ok());
         const std::string code = sentCode("email new@example.com");
         return [=, this](bool right) {
           return bindEmail(admin, "new@example.com", right ? code : otherThan(code));
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto guess = c.prepare();
    // The fifth wrong try still gets the ordinary refusal; the end shows only at the sixth, made
    // below with the right value.
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(codeOf(guess(false)), c.wrongCode) << i;
    EXPECT_EQ(codeOf(guess(true)), c.sixthCode);
  }
  // Four wrong ones leave the fifth try open (for an account that has not been guessed at yet:
  // bob's is locked out now).
  const std::string flow = startFlow("carol");
  pb::Auth::FlowResult out;
  // The answers to these four are not checked, since only their effect on the next try matters. A
  // fifth wrong one would end the flow, as the password case above shows.
  for (int i = 1; i <= 4; ++i) verifyPassword(flow, "guess", &out);
  EXPECT_TRUE(verifyPassword(flow, passwordOf("carol"), &out).ok());
}

TEST_F(SandboxSafetyTest, AnAuthenticatorBeingBoundIsDroppedAfterFiveWrongCodes) {
  const std::string bob = signIn("bob").token().access_token();
  pb::Auth::TotpQrCode qr;
  {
    auto ctx = as(bob);
    ASSERT_TRUE(stub->AuthGenerateTotpQrCode(ctx.get(), pb::Empty(), &qr).ok());
  }
  // Worked out from the secret the service has just handed over, as an authenticator app would do.
  const std::string right = totpCode(qr.secret(), std::time(nullptr));
  // Each try is a separate call with its own context, so the count of wrong codes has to be kept
  // by the service between calls.
  auto bind = [&](const std::string& code) {
    pb::Auth::BindTotp req;
    req.set_code(code);
    pb::Empty out;
    auto ctx = as(bob);
    return stub->AuthBindTotp(ctx.get(), req, &out);
  };
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(codeOf(bind(otherThan(right))), "shared.auth.code_invalid");
  // The right code is answered as if no binding had been started, because the secret waiting to be
  // confirmed is gone. Going on would take a new QR code.
  EXPECT_EQ(codeOf(bind(right)), "manager.auth.totp_not_started");
}

TEST_F(SandboxSafetyTest, ATotpCodeSignsInOnce) {
  // The authenticator is set up directly in the store, skipping the binding calls, so no code has
  // been used before the first sign-in below.
  Account* bob = store->accountByName("bob");
  bob->totpSecret = newTotpSecret();
  bob->info.set_mfa_enabled(true);
  bob->info.clear_phone();
  const std::string secret = bob->totpSecret;
  // Every call begins a new flow with a new password check. A code refused here is therefore
  // remembered beyond the flow that used it.
  auto secondFactor = [&](const std::string& code) {
    const std::string flow = signIn("bob").flow_token();
    EXPECT_TRUE(challenge(flow, pb::Auth::MFA_METHOD_TOTP).ok());
    return verifyMfa(flow, code);
  };
  const std::string code = totpCode(secret, std::time(nullptr));
  EXPECT_EQ(codeOf(secondFactor(code)), "");
  // The same code a second time, in a flow of its own: code_used tells it apart from a wrong code,
  // which would get code_invalid.
  EXPECT_EQ(codeOf(secondFactor(code)), "shared.auth.code_used");
  // The code of an earlier step, still inside the accepted window, is refused as well.
  EXPECT_EQ(codeOf(secondFactor(totpCode(secret, std::time(nullptr) - 30))),
            "shared.auth.code_used");
}

TEST_F(SandboxSafetyTest, PendingCodesAndFlowsAreCappedOldestFirst) {
  // Small limits make the caps easy to reach. They are set before restart() so that the new
  // service is built with them.
  options.maxLoginFlows = 3;
  options.maxPendingCodes = 2;
  restart();
  std::vector<std::string> flows;
  // Four flows against a cap of three: starting the last one pushes out flows[0] and leaves
  // flows[1] to flows[3].
  for (int i = 0; i < 4; ++i) flows.push_back(startFlow("bob"));
  EXPECT_EQ(store->flows.size(), 3u);
  pb::Auth::FlowResult out;
  // The password is right, so the refusal can only come from the flow having been dropped.
  // flows[1], now the oldest one kept, still works.
  EXPECT_EQ(codeOf(verifyPassword(flows[0], passwordOf("bob"), &out)), "shared.auth.flow_invalid");
  EXPECT_EQ(codeOf(verifyPassword(flows[1], passwordOf("bob"), &out)), "");

  // With room for two codes, the third address pushes out the code of the first.
  for (const char* email : {"one@example.com", "two@example.com", "three@example.com"})
    ASSERT_TRUE(sendEmailCode(email).ok());
  EXPECT_EQ(store->sentCodes.size(), 2u);
  const std::string admin = signIn("admin").token().access_token();
  // The log still shows the code for the first address, so the right code is presented and is
  // refused only because the store no longer holds it.
  EXPECT_EQ(codeOf(bindEmail(admin, "one@example.com", sentCode("email one@example.com"))),
            "shared.auth.code_expired");
  EXPECT_EQ(codeOf(bindEmail(admin, "three@example.com", sentCode("email three@example.com"))), "");

  // What one flow or code may keep is small, whatever the largest message.
  pb::Auth::FlowInitReq init;
  init.set_method(pb::Auth::CREDENTIAL_USERNAME_PASSWORD);
  init.set_username("bob");
  // A device name of 5000 characters refuses the whole request; it is not shortened to fit. The
  // overlong address below is treated the same way.
  init.mutable_device_info()->set_name(std::string(5000, 'x'));
  pb::Auth::FlowInitResult started;
  auto ctx = as("");
  EXPECT_EQ(codeOf(stub->AuthFlowInit(ctx.get(), init, &started)),
            "shared.request.invalid_argument");
  EXPECT_EQ(codeOf(sendEmailCode(std::string(300, 'x') + "@example.com")),
            "shared.request.invalid_argument");
}

TEST_F(SandboxSafetyTest, StoredFilesShareOneRoom) {
  // The limit covers the stored files together: after 60 bytes another 60 would make 120 and is
  // refused, while 40 brings the total to exactly 100 and fits. The refused upload must leave
  // nothing counted, or the last one would fail too.
  options.maxFileBytes = 100;
  restart();
  const std::string admin = signIn("admin").token().access_token();
  auto upload = [&](size_t size) {
    pb::File::UploadReq req;
    req.set_file_name("a.txt");
    req.set_content(std::string(size, 'a'));
    pb::File::Id out;
    auto ctx = as(admin);
    return stub->UploadFile(ctx.get(), req, &out);
  };
  EXPECT_EQ(codeOf(upload(60)), "");
  const grpc::Status full = upload(60);
  // The refusal is checked at both levels, the gRPC status and the service's own error code inside
  // it.
  EXPECT_EQ(full.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(codeOf(full), "manager.file.storage_full");
  EXPECT_EQ(codeOf(upload(40)), "");

  // The largest message is the largest file and some room, not more; smaller messages make the
  // largest file smaller.
  EXPECT_EQ(Options().maxRequestBytes, (64u << 20) + (1u << 20));
  // The default message limit of 65 MiB leaves 64 MiB for a file once 1 MiB is set aside for the
  // rest of the message. With messages of 5 MiB the same reckoning gives 4 MiB, although the file
  // limit passed in is 64 MiB.
  EXPECT_EQ(largestFile(store->config.max_file_size(), Options().maxRequestBytes), 64 << 20);
  EXPECT_EQ(largestFile(64 << 20, 5u << 20), 4 << 20);
}

TEST_F(SandboxSafetyTest, CallersTextIsEscapedInTheLog) {
  // The address holds an escape sequence, a bell, a line break followed by what looks like a new
  // log entry, and the control character U+009B as two UTF-8 bytes. The call has to succeed: such
  // text is accepted and made harmless when it is logged.
  ASSERT_TRUE(
      sendEmailCode("x\x1b]0;owned\x07\n2026-01-01T00:00:00Z forged\xc2\x9b@example.com").ok());
  const std::string text = log.str();
  EXPECT_NE(text.find(" sent to email x\\x1b]0;owned\\x07\\x0a2026-01-01T00:00:00Z "
                      "forged\\u009b@example.com\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  // One line per event: the code, then the call.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

// A user administrator changes plain accounts; another administrator's, or the super
// administrator's, needs the super administrator.
TEST_F(SandboxSafetyTest, AnAdministratorChangesOnlyLowerRoles) {
  // The seeded super administrator creates two user administrators: uma, who acts in the rest of
  // the test, and ursula, who is her equal and serves as a target.
  const std::string admin = signIn("admin").token().access_token();
  for (const char* name : {"uma", "ursula"}) {
    pb::User::CreateReq req;
    req.set_username(name);
    req.set_password(std::string(name) + "-pw");
    req.set_is_user_admin(true);
    pb::Empty out;
    auto ctx = as(admin);
    ASSERT_TRUE(stub->UserCreate(ctx.get(), req, &out).ok());
  }
  const std::string uma = signIn("uma").token().access_token();
  auto id = [&](const char* name) { return store->accountByName(name)->info.account_id(); };
  using Act = std::function<grpc::Status(const std::string& accountId)>;
  // The order matters, since bob goes through every act in turn: deleting him comes last because
  // the acts before it need his account.
  const std::pair<const char*, Act> acts[] = {
      {"reset password",
       [&](const std::string& a) {
         pb::User::UpdatePasswordReq req;
         req.set_account_id(a);
         req.set_password("taken-over");
         pb::Empty out;
         auto ctx = as(uma);
         return stub->UserUpdatePassword(ctx.get(), req, &out);
       }},
      {"turn off MFA",
       [&](const std::string& a) {
         // The flag for MFA is left unset, which in a protobuf message reads as false, so this
         // request turns MFA off.
         pb::User::UpdateMfaReq req;
         req.set_account_id(a);
         pb::Empty out;
         auto ctx = as(uma);
         return stub->UserUpdateMFA(ctx.get(), req, &out);
       }},
      {"rename",
       [&](const std::string& a) {
         pb::User::RenameReq req;
         req.set_account_id(a);
         req.set_username("renamed-" + a);
         pb::Empty out;
         auto ctx = as(uma);
         return stub->UserRename(ctx.get(), req, &out);
       }},
      {"device limit",
       [&](const std::string& a) {
         pb::User::UpdateDeviceLimitReq req;
         req.set_account_id(a);
         req.set_device_limit(1);
         pb::Empty out;
         auto ctx = as(uma);
         return stub->UserUpdateDeviceLimit(ctx.get(), req, &out);
       }},
      {"delete",
       [&](const std::string& a) {
         pb::User::ID req;
         req.set_account_id(a);
         pb::Empty out;
         auto ctx = as(uma);
         return stub->UserDelete(ctx.get(), req, &out);
       }},
  };
  // The ids are looked up before any act runs. Renaming bob changes the name that the lookup goes
  // by, while his id stays valid for the later acts.
  const std::string adminId = id("admin"), aliceId = id("alice"), ursulaId = id("ursula"),
                    bobId = id("bob");
  for (const auto& [what, act] : acts) {
    SCOPED_TRACE(what);
    for (const std::string& higherOrEqual : {adminId, aliceId, ursulaId}) {
      const grpc::Status st = act(higherOrEqual);
      EXPECT_EQ(st.error_code(), grpc::StatusCode::PERMISSION_DENIED) << higherOrEqual;
      EXPECT_EQ(codeOf(st), "shared.auth.permission_denied");
    }
    // The same request succeeds on bob, so the refusals above depend on whose account it is and
    // not on a badly formed request.
    EXPECT_EQ(codeOf(act(bobId)), "") << "a plain account";
  }
  // A refusal must also leave the account as it was: the attempted reset to another password has
  // not reached the store.
  EXPECT_EQ(passwordOf("admin"), "admin-pw");
  // Nor does a user administrator make another administrator.
  pb::User::CreateReq req;
  req.set_username("nadia");
  req.set_password("nadia-pw");
  // The role asked for is a different one from uma's own, and it is refused all the same.
  req.set_is_network_admin(true);
  pb::Empty out;
  auto ctx = as(uma);
  EXPECT_EQ(codeOf(stub->UserCreate(ctx.get(), req, &out)), "shared.auth.permission_denied");
}

}  // namespace
}  // namespace sandbox
