// The sandbox service in this process, called over a real channel: every method answers, errors
// are the manager's structured ones with fitting status codes, tokens live and die as they
// should, listings page honestly and changing calls reach the audit log.

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <sstream>

#include "errors/error.h"
#include "manager/web-manager/api.grpc.pb.h"
#include "manager/web-manager/api.pb.h"
#include "service.h"
#include "totp.h"

namespace sandbox {
namespace {

// Runs the service and its client in one process. SetUp seeds the store, starts a gRPC server on a
// loopback port and connects a stub, so calls cross a real channel while a test can still read and
// edit `store` and `log` directly. gtest builds a new fixture for each test, so accounts, sessions
// and audit events don't leak from one to the next. login() runs the password flow, as() attaches
// the resulting token to a call, and decoded() turns a refusal back into its structured error.
class SandboxServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // login("admin", "admin-pw") in the tests depends on this password.
    store.seed("admin-pw", Clock::now());
    service = std::make_unique<Sandbox>(store, options, log);
    grpc::ServerBuilder builder;
    // Port 0 lets the system choose a free port. BuildAndStart writes the choice to `port`, so the
    // channel can only be created after the server has started.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    // The builder takes a plain pointer and no ownership: `service` must outlive `server`, which
    // the order of the members below ensures.
    builder.RegisterService(service.get());
    server = builder.BuildAndStart();
    ASSERT_NE(server, nullptr);
    channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port),
                                  grpc::InsecureChannelCredentials());
    stub = pb::ZorvManager::NewStub(channel);
  }
  // Shutdown refuses new calls and waits for running ones, so no handler is still at work when the
  // members are destroyed.
  void TearDown() override { server->Shutdown(); }

  // A context carrying `token` as "authorization".
  static std::unique_ptr<grpc::ClientContext> as(const std::string& token) {
    // A ClientContext serves a single call and can be neither copied nor moved, hence the pointer
    // and a new context for each call. gRPC requires metadata keys in lower case.
    auto ctx = std::make_unique<grpc::ClientContext>();
    ctx->AddMetadata("authorization", token);
    return ctx;
  }

  // Logs in by password and expects no second factor.
  pb::Auth::Tokens login(const std::string& user, const std::string& password) {
    // The login takes two calls: AuthFlowInit names the user and yields a flow token, then
    // AuthFlowVerify sends the password under that token. The checks are EXPECTs, so after a
    // failure the caller still gets a Tokens message, possibly an empty one.
    pb::Auth::FlowInitReq init;
    init.set_method(pb::Auth::CREDENTIAL_USERNAME_PASSWORD);
    init.set_username(user);
    init.mutable_device_info()->set_name("test-host");
    init.mutable_device_info()->set_serial_number("0123");
    pb::Auth::FlowInitResult started;
    grpc::ClientContext c1;
    EXPECT_TRUE(stub->AuthFlowInit(&c1, init, &started).ok());
    pb::Auth::FlowVerifyReq verify;
    verify.set_flow_token(started.flow_token());
    verify.set_password(password);
    pb::Auth::FlowResult result;
    grpc::ClientContext c2;
    const grpc::Status st = stub->AuthFlowVerify(&c2, verify, &result);
    EXPECT_TRUE(st.ok()) << st.error_message();
    // With a second factor switched on the flow stops in another state. Tests that need one
    // therefore log in before switching it on, or make the two calls themselves.
    EXPECT_EQ(result.state(), pb::Auth::LOGIN_FLOW_AUTHENTICATED);
    return result.token();
  }

  // The structured error of a failed call.
  static errors::Error decoded(const grpc::Status& st) {
    errors::Error e;
    // The error travels as JSON in the status message. UnmarshalJSON returns a value that tests
    // false on success, hence EXPECT_FALSE.
    EXPECT_FALSE(e.UnmarshalJSON(st.error_message())) << st.error_message();
    return e;
  }

  std::string accountId(const std::string& name) {
    // The lookup is dereferenced unchecked, so `name` must be an existing account.
    return store.accountByName(name)->info.account_id();
  }

  // These three are declared before `service`, which is constructed with them. Members are
  // destroyed in reverse order, so the stub, channel, server and service go first.
  Options options;
  std::ostringstream log;
  Store store;
  std::unique_ptr<Sandbox> service;
  std::unique_ptr<grpc::Server> server;
  int port = 0;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<pb::ZorvManager::Stub> stub;
};

// Walks the service's descriptor and calls its methods with default requests, so a unary method
// added to the schema is covered without touching this test. Success isn't required: a refusal
// passes if it is structured.
TEST_F(SandboxServiceTest, EveryMethodOfTheServiceAnswers) {
  // Nothing else in this program refers to the schema file that declares the service, so its
  // descriptor is linked in (and registered) only through this reference.
  const void* volatile schema = &descriptor_table_manager_2fweb_2dmanager_2fapi_2eproto;
  (void)schema;
  const google::protobuf::ServiceDescriptor* svc =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
          pb::ZorvManager::service_full_name());
  ASSERT_NE(svc, nullptr);
  // A lower bound, so the schema can grow, while a nearly empty descriptor can't let the loop pass
  // with little checked.
  ASSERT_GT(svc->method_count(), 100);
  // The generic stub takes a method path and raw bytes, so the loop needs no typed code for each
  // method.
  grpc::GenericStub generic(channel);
  for (int i = 0; i < svc->method_count(); ++i) {
    const google::protobuf::MethodDescriptor* m = svc->method(i);
    SCOPED_TRACE(m->name());
    // A fresh session each time: some methods (logout) end the one they are called with.
    const std::string token = login("admin", "admin-pw").access_token();
    grpc::Status status;
    // A unary call can't carry a server stream, so this branch uses the typed DownloadFile call,
    // whatever name `m` has. Read returns false once the stream ends or fails, and Finish then
    // tells which.
    if (m->server_streaming()) {
      auto ctx = as(token);
      pb::File::DownloadReq req;
      auto reader = stub->DownloadFile(ctx.get(), req);
      pb::File frame;
      while (reader->Read(&frame)) {
      }
      status = reader->Finish();
    } else {
      auto ctx = as(token);
      // Zero bytes are a valid encoding of a protobuf message with no field set, so the same
      // buffer fits the different request types.
      grpc::Slice empty("");
      grpc::ByteBuffer request(&empty, 1);  // every field at its default
      grpc::ByteBuffer response;
      // The generic call reports through a callback. Waiting on the promise makes it synchronous
      // and keeps the context and both buffers alive until the call is over.
      std::promise<grpc::Status> done;
      generic.UnaryCall(
          ctx.get(), "/" + std::string(pb::ZorvManager::service_full_name()) + "/" + m->name(),
          grpc::StubOptions(), &request, &response, [&](grpc::Status s) { done.set_value(s); });
      status = done.get_future().get();
    }
    // The generated base class answers UNIMPLEMENTED for a method that isn't overridden, so this
    // catches a method without a handler.
    EXPECT_NE(status.error_code(), grpc::StatusCode::UNIMPLEMENTED) << status.error_message();
    if (!status.ok()) {
      // Refusals are the manager's structured errors.
      const errors::Error e = decoded(status);
      EXPECT_FALSE(e.Code.empty());
      EXPECT_FALSE(e.Reason.empty());
    }
  }
}

// Provokes refusals from one method, UserGet, by varying only the token and the account asked for,
// and pins the gRPC status as well as the structured code and reason.
TEST_F(SandboxServiceTest, ErrorsAreStructuredWithFittingCodes) {
  const std::string admin = login("admin", "admin-pw").access_token();
  // Bob's password is read from the store, so the test doesn't depend on what the seed chose.
  const std::string bob = login("bob", store.accountByName("bob")->password).access_token();
  struct Case {
    std::string name;
    std::string token;
    std::string accountId;
    grpc::StatusCode wantStatus;
    std::string wantCode;
    std::string wantReason;
  };
  // An empty token still sends an "authorization" entry, with an empty value, and must count as no
  // token. In the last case alice exists, so the refusal comes from bob's role and not from a
  // failed lookup.
  const Case cases[] = {
      {"no token", "", "", grpc::StatusCode::UNAUTHENTICATED, "shared.auth.unauthenticated",
       "no access token"},
      {"unknown token", "at-bogus", "", grpc::StatusCode::UNAUTHENTICATED,
       "shared.auth.access_token_invalid", "invalid token"},
      {"unknown account", admin, "acc-000000000000", grpc::StatusCode::NOT_FOUND,
       "manager.user.not_found", "user not found"},
      {"another account without the role", bob, accountId("alice"),
       grpc::StatusCode::PERMISSION_DENIED, "shared.auth.permission_denied",
       "only a user administrator may act on other accounts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = as(c.token);
    pb::User::ID req;
    req.set_account_id(c.accountId);
    pb::User::Info out;
    const grpc::Status st = stub->UserGet(ctx.get(), req, &out);
    EXPECT_EQ(st.error_code(), c.wantStatus);
    const errors::Error e = decoded(st);
    EXPECT_EQ(e.Code, c.wantCode);
    EXPECT_EQ(e.Reason, c.wantReason);
    EXPECT_EQ(e.Chain, std::vector<std::string>{"web-manager"});
    // Only the shape is checked: 36 characters, the length of a UUID in text form. The pattern
    // doesn't fix where the dashes stand.
    EXPECT_TRUE(std::regex_match(e.TraceID, std::regex("[0-9a-f-]{36}"))) << e.TraceID;
  }
  // Repeats the unknown account case for Meta, which has no column in the table: it must hold the
  // requested id and nothing else.
  auto ctx = as(admin);
  pb::User::ID req;
  req.set_account_id("acc-000000000000");
  pb::User::Info out;
  const errors::Error e = decoded(stub->UserGet(ctx.get(), req, &out));
  EXPECT_EQ(e.Meta, (std::map<std::string, std::string>{{"account_id", "acc-000000000000"}}));
  // A plain user lists nothing of the administrators'.
  auto bobCtx = as(bob);
  pb::User::List list;
  EXPECT_EQ(stub->UserList(bobCtx.get(), pb::User::ListReq(), &list).error_code(),
            grpc::StatusCode::PERMISSION_DENIED);
}

// Adds 25 accounts to the seeded ones, then checks page, size, total, keyword and role filter
// against numbers that follow from them.
TEST_F(SandboxServiceTest, UserListingsPageAndFilterHonestly) {
  const std::string admin = login("admin", "admin-pw").access_token();
  // Counted before the accounts are created, so the expected totals hold for a seed of another
  // size.
  const size_t seeded = store.accounts.size();
  for (int i = 1; i <= 25; ++i) {
    auto ctx = as(admin);
    pb::User::CreateReq req;
    req.set_username("u" + std::to_string(i));
    req.set_password("pw-" + std::to_string(i));
    // Only u7 gets the role, so the role filter below has a single hit.
    req.set_is_network_admin(i == 7);
    pb::Empty out;
    ASSERT_TRUE(stub->UserCreate(ctx.get(), req, &out).ok());
  }
  // Returns the whole reply for its paging fields, together with the user names in listed order.
  auto list = [&](int64_t page, int64_t size, const std::string& keyword,
                  std::vector<std::string> admins) {
    auto ctx = as(admin);
    pb::User::ListReq req;
    req.set_page(page);
    req.set_page_size(size);
    req.set_keyword(keyword);
    for (const std::string& a : admins) req.add_filter_admin(a);
    pb::User::List out;
    EXPECT_TRUE(stub->UserList(ctx.get(), req, &out).ok());
    std::vector<std::string> names;
    for (const auto& u : out.users()) names.push_back(u.username());
    return std::make_pair(out, names);
  };
  // `total` counts all matches, not the rows returned. Page 2 covers rows 11 to 20, which the 25
  // new accounts alone are enough to fill.
  auto [all, allNames] = list(2, 10, "", {});
  EXPECT_EQ(all.total(), static_cast<int32_t>(seeded + 25));
  EXPECT_EQ(all.page(), 2);
  EXPECT_EQ(all.page_size(), 10);
  EXPECT_EQ(allNames.size(), 10u);
  // Upper-case "U2" must find lower-case names, and 0 for page and size must come back as the
  // values really used, 1 and 20.
  auto [kw, kwNames] = list(0, 0, "U2", {});
  EXPECT_EQ(kw.total(), 7);  // u2, u20 ... u25
  EXPECT_EQ(kw.page(), 1);
  EXPECT_EQ(kw.page_size(), 20);
  EXPECT_EQ(kwNames.front(), "u2");
  // Keyword and role narrow the list together: u1 to u25 all contain "u", but only u7 is a network
  // administrator.
  auto [admins, adminNames] = list(1, 50, "u", {"networkAdmin"});
  EXPECT_EQ(adminNames, std::vector<std::string>{"u7"});
  // Page 9 of 10 starts after row 80, past the end as long as the seed has at most 55 accounts.
  // The page is empty, yet `total` still gives the full count.
  auto [past, pastNames] = list(9, 10, "", {});
  EXPECT_EQ(past.total(), static_cast<int32_t>(seeded + 25));
  EXPECT_TRUE(pastNames.empty());
}

// Follows one login through a refresh, a second use of the spent refresh token, and a logout. The
// inner blocks give each call its own context.
TEST_F(SandboxServiceTest, RefreshRotatesAndLogoutRevokesBoth) {
  const pb::Auth::Tokens first = login("admin", "admin-pw");
  pb::Auth::Tokens second;
  {
    grpc::ClientContext ctx;
    ASSERT_TRUE(stub->AuthRefreshToken(&ctx, first, &second).ok());
  }
  EXPECT_NE(second.access_token(), first.access_token());
  EXPECT_NE(second.refresh_token(), first.refresh_token());
  {
    grpc::ClientContext ctx;
    pb::Auth::Tokens again;
    // The spent token is reported as revoked, not as unknown: an ended session is still
    // remembered.
    const grpc::Status st = stub->AuthRefreshToken(&ctx, first, &again);
    EXPECT_EQ(decoded(st).Code, "shared.auth.token_revoked");
  }
  {
    // Logout has an empty request; the session to end is the one whose access token is in the
    // metadata.
    auto ctx = as(second.access_token());
    pb::Empty out;
    ASSERT_TRUE(stub->AuthLogout(ctx.get(), pb::Empty(), &out).ok());
  }
  {
    auto ctx = as(second.access_token());
    pb::User::Info out;
    const grpc::Status st = stub->UserGet(ctx.get(), pb::User::ID(), &out);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_EQ(decoded(st).Code, "shared.auth.token_revoked");
  }
  {
    grpc::ClientContext ctx;
    pb::Auth::Tokens again;
    // Logging out with the access token must also end the refresh token issued with it, or the
    // client could simply obtain a new pair.
    const grpc::Status st = stub->AuthRefreshToken(&ctx, second, &again);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_EQ(decoded(st).Code, "shared.auth.token_revoked");
  }
  {
    grpc::ClientContext ctx;
    pb::Auth::Tokens unknown;
    // A refresh token that was never issued gets a code of its own, distinct from a revoked one.
    unknown.set_refresh_token("rt-unknown");
    pb::Auth::Tokens again;
    EXPECT_EQ(decoded(stub->AuthRefreshToken(&ctx, unknown, &again)).Code,
              "shared.auth.refresh_token_invalid");
  }
}

// AuthFlowInit accepts the name "nobody" and asks for verification as usual; the refusal comes
// only at the password step, with the general code for invalid credentials.
TEST_F(SandboxServiceTest, WrongPasswordIsRefused) {
  pb::Auth::FlowInitReq init;
  init.set_method(pb::Auth::CREDENTIAL_USERNAME_PASSWORD);
  init.set_username("nobody");
  pb::Auth::FlowInitResult started;
  grpc::ClientContext c1;
  ASSERT_TRUE(stub->AuthFlowInit(&c1, init, &started).ok());
  EXPECT_EQ(started.state(), pb::Auth::LOGIN_FLOW_VERIFY_REQUIRED);
  pb::Auth::FlowVerifyReq verify;
  verify.set_flow_token(started.flow_token());
  verify.set_password("x");
  pb::Auth::FlowResult result;
  grpc::ClientContext c2;
  const grpc::Status st = stub->AuthFlowVerify(&c2, verify, &result);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(decoded(st).Code, "shared.auth.credentials_invalid");
}

// An administrator switches on the second factor while alice is logged in. Her session is held
// back, resumed through a code sent by e-mail, and replaced by a new one.
TEST_F(SandboxServiceTest, MfaSwitchedOnAsksTheOpenSessionToResume) {
  const std::string admin = login("admin", "admin-pw").access_token();
  // Alice must log in before the switch, so that her session exists without a second factor.
  const std::string alice = login("alice", store.accountByName("alice")->password).access_token();
  {
    auto ctx = as(admin);
    pb::User::UpdateMfaReq req;
    req.set_account_id(accountId("alice"));
    req.set_mfa_enabled(true);
    pb::Empty out;
    ASSERT_TRUE(stub->UserUpdateMFA(ctx.get(), req, &out).ok());
  }
  {
    auto ctx = as(alice);
    pb::User::Info out;
    // An empty User::ID asks for the caller's own account. The answer is PERMISSION_DENIED and not
    // UNAUTHENTICATED: the token is still known, and the code tells the client to resume.
    const grpc::Status st = stub->UserGet(ctx.get(), pb::User::ID(), &out);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::PERMISSION_DENIED);
    EXPECT_EQ(decoded(st).Code, "shared.auth.mfa.needed");
  }
  pb::Auth::FlowResult resumed;
  {
    auto ctx = as(alice);
    // The held session's token takes the place of the password here. The reply's flow token links
    // the challenge and both verifications that follow.
    ASSERT_TRUE(stub->AuthFlowResume(ctx.get(), pb::Empty(), &resumed).ok());
  }
  // Alice has an e-mail address: it is the factor offered, masked.
  ASSERT_EQ(resumed.state(), pb::Auth::LOGIN_FLOW_MFA_VERIFY);
  // Fatal on a mismatch, because element 0 is read next.
  ASSERT_EQ(resumed.available_mfa_methods_size(), 1);
  EXPECT_EQ(resumed.available_mfa_methods(0).method(), pb::Auth::MFA_METHOD_EMAIL);
  EXPECT_EQ(resumed.available_mfa_methods(0).masked_target(), "a***@example.com");
  {
    auto ctx = as(alice);
    pb::Auth::FlowChallengeReq req;
    req.set_flow_token(resumed.flow_token());
    req.set_mfa_method(pb::Auth::MFA_METHOD_EMAIL);
    pb::Auth::FlowChallengeResult out;
    ASSERT_TRUE(stub->AuthFlowGetChallenge(ctx.get(), req, &out).ok());
    EXPECT_EQ(out.code(), "");  // sent, not disclosed
  }
  std::smatch m;
  // The match results point into the searched string, so it needs a name and must live as long as
  // `m` is used; a temporary wouldn't do.
  const std::string logged = log.str();
  ASSERT_TRUE(std::regex_search(logged, m, std::regex("code ([0-9]{6}) sent to email alice@")))
      << logged;
  pb::Auth::FlowResult done;
  {
    // No access token is attached: the flow token alone identifies the login being verified.
    grpc::ClientContext ctx;
    pb::Auth::FlowMfaReq req;
    req.set_flow_token(resumed.flow_token());
    // Picks a well-formed code that is sure to be wrong: 111111 if the real one happens to be
    // 000000, otherwise 000000.
    req.set_code("000000" == m[1].str() ? "111111" : "000000");
    EXPECT_EQ(decoded(stub->AuthFlowMfaVerify(&ctx, req, &done)).Code, "shared.auth.code_invalid");
  }
  {
    grpc::ClientContext ctx;
    pb::Auth::FlowMfaReq req;
    // The same flow token is used again, so one wrong code must not end the flow.
    req.set_flow_token(resumed.flow_token());
    req.set_code(m[1].str());
    ASSERT_TRUE(stub->AuthFlowMfaVerify(&ctx, req, &done).ok());
  }
  EXPECT_EQ(done.state(), pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  // The new session works; the interrupted one has ended.
  auto fresh = as(done.token().access_token());
  pb::User::Info me;
  ASSERT_TRUE(stub->UserGet(fresh.get(), pb::User::ID(), &me).ok());
  EXPECT_EQ(me.username(), "alice");
  auto old = as(alice);
  EXPECT_EQ(decoded(stub->UserGet(old.get(), pb::User::ID(), &me)).Code,
            "shared.auth.token_revoked");
}

// Bob must use a second factor but has none to verify, so his login leads through TOTP enrolment
// before it yields a session.
TEST_F(SandboxServiceTest, TotpEnrolmentDuringLogin) {
  const std::string admin = login("admin", "admin-pw").access_token();
  {
    auto ctx = as(admin);
    pb::User::UpdateMfaReq req;
    req.set_account_id(accountId("bob"));
    req.set_mfa_enabled(true);
    pb::Empty out;
    ASSERT_TRUE(stub->UserUpdateMFA(ctx.get(), req, &out).ok());
  }
  store.accountByName("bob")->info.clear_phone();  // no factor to verify: enrolment first
  pb::Auth::FlowInitReq init;
  init.set_method(pb::Auth::CREDENTIAL_USERNAME_PASSWORD);
  init.set_username("bob");
  pb::Auth::FlowInitResult started;
  grpc::ClientContext c1;
  ASSERT_TRUE(stub->AuthFlowInit(&c1, init, &started).ok());
  pb::Auth::FlowVerifyReq verify;
  verify.set_flow_token(started.flow_token());
  verify.set_password(store.accountByName("bob")->password);
  pb::Auth::FlowResult result;
  grpc::ClientContext c2;
  ASSERT_TRUE(stub->AuthFlowVerify(&c2, verify, &result).ok());
  // The password was right, but the flow stops for setup. login() expects an authenticated state,
  // so the steps are written out here.
  ASSERT_EQ(result.state(), pb::Auth::LOGIN_FLOW_MFA_SETUP);
  EXPECT_EQ(result.available_setup_methods_size(), 3);
  pb::Auth::FlowMfaSetupInitReq setupReq;
  setupReq.set_flow_token(result.flow_token());
  setupReq.set_method(pb::Auth::MFA_METHOD_TOTP);
  pb::Auth::FlowMfaSetupInitResult setup;
  grpc::ClientContext c3;
  ASSERT_TRUE(stub->AuthFlowMfaSetupInitiate(&c3, setupReq, &setup).ok());
  EXPECT_EQ(setup.totp_issuer(), "ZORV");
  // Each base32 character carries 5 bits, so 32 of them make a 160-bit secret.
  ASSERT_EQ(setup.totp_secret().size(), 32u);
  pb::Auth::FlowMfaReq confirm;
  confirm.set_flow_token(result.flow_token());
  // The test plays the authenticator app, working out the code from the secret just received and
  // the current time.
  confirm.set_code(totpCode(setup.totp_secret(), std::time(nullptr)));
  pb::Auth::FlowResult done;
  grpc::ClientContext c4;
  const grpc::Status st = stub->AuthFlowMfaSetupConfirm(&c4, confirm, &done);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(done.state(), pb::Auth::LOGIN_FLOW_AUTHENTICATED);
  // After confirmation the account holds the very secret that was handed out.
  EXPECT_EQ(store.accountByName("bob")->totpSecret, setup.totp_secret());
}

// Checks that a changing call leaves an event naming the caller and the new record, and that a
// reading call leaves none.
TEST_F(SandboxServiceTest, ChangingCallsAreAudited) {
  const std::string admin = login("admin", "admin-pw").access_token();
  pb::Network::Id id;
  {
    auto ctx = as(admin);
    pb::Network::CreateReq req;
    req.set_network_name("lab");
    ASSERT_TRUE(stub->NetworkCreate(ctx.get(), req, &id).ok());
  }
  EXPECT_TRUE(std::regex_match(id.network_id(), std::regex("net-[0-9a-f]{12}")));
  {
    // A reading call adds nothing.
    auto ctx = as(admin);
    pb::Network::List out;
    ASSERT_TRUE(stub->NetworkList(ctx.get(), pb::Network::ListReq(), &out).ok());
  }
  auto ctx = as(admin);
  pb::Audit::ListReq req;
  // With one row per page the reply holds just the newest event. Had NetworkList been logged, it
  // would stand here instead of the creation.
  req.set_page_size(1);
  pb::Audit::Event::List out;
  ASSERT_TRUE(stub->AuditListEvents(ctx.get(), req, &out).ok());
  ASSERT_EQ(out.data_size(), 1);
  const pb::Audit::Event& e = out.data(0);
  EXPECT_EQ(e.event_type(), "create");
  EXPECT_EQ(e.message(), "created network lab");
  // The subject is the account that made the call; the network it created appears in the fields.
  EXPECT_EQ(e.subject_id(), accountId("admin"));
  EXPECT_EQ(e.subject_type(), "admin");
  EXPECT_EQ(e.fields().at("network_id"), id.network_id());
  EXPECT_EQ(e.fields().at("method"), "NetworkCreate");

  // Creating accounts moves the store's records; the event still names the caller.
  for (int i = 0; i < 20; ++i) {
    auto create = as(admin);
    pb::User::CreateReq req;
    req.set_username("moved" + std::to_string(i));
    req.set_password("pw");
    pb::Empty none;
    ASSERT_TRUE(stub->UserCreate(create.get(), req, &none).ok());
  }
  auto again = as(admin);
  // `req` still asks for one row. `out` can be reused because parsing a reply clears the message
  // first.
  ASSERT_TRUE(stub->AuditListEvents(again.get(), req, &out).ok());
  ASSERT_EQ(out.data_size(), 1);
  EXPECT_EQ(out.data(0).message(), "created user moved19");
  // Adding an account can move the caller's own record, so a pointer to it taken before the insert
  // must not be used for the event afterwards.
  EXPECT_EQ(out.data(0).subject_id(), accountId("admin"));
  EXPECT_EQ(out.data(0).display_name(), "Administrator");
  EXPECT_EQ(out.data(0).subject_type(), "admin");
}

// changesState judges a method by its name alone, and the verb may stand first (CloseFeedback), in
// the middle (SpaceRemoveUsers) or last (UserCreate).
TEST_F(SandboxServiceTest, ChangingVerbs) {
  for (const char* m : {"UserCreate", "NetworkDelete", "AuthBindTotp", "AuthUnbindPhone",
                        "ReplyFeedback", "CloseFeedback", "UploadFile", "ServiceNodeAssociate",
                        "SpaceRemoveUsers", "AuthLogout", "AuthUpdateServiceMfa"})
    EXPECT_TRUE(changesState(m)) << m;
  // Neither prefix nor noun decides: AuthListLoginMethods only reads while AuthLogout changes
  // state, and GetFileInfo only reads while UploadFile changes it.
  for (const char* m : {"UserList", "UserGet", "ListFeedbacks", "GetFileInfo",
                        "ListServiceNodesUnderNetwork", "DebugListLegUnderNetwork",
                        "AuditListFilters", "AuthListLoginMethods", "ManagerGetConfiguration"})
    EXPECT_FALSE(changesState(m)) << m;
}

}  // namespace
}  // namespace sandbox
