// The real sandbox against a determined caller: sign-in that a password alone cannot finish,
// guessing that ends in a lock-out, roles that reach only what lower roles hold, password
// changes that end the other sessions, and addresses that must be addresses. The program drives
// what it can; a small gRPC client in this process sends what the program never would.

#include <google/protobuf/descriptor.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "errors/error.h"
#include "manager/web-manager/api.grpc.pb.h"
#include "manager/web-manager/api.pb.h"
#include "process.h"
#include "sandbox_process.h"
#include "service.h"
#include "totp.h"

namespace story {
namespace {

namespace pb = ::manager::v25::web_manager;

constexpr const char* kAdminPassword = "guard-admin-pw";

// The code of a failed call's structured error ("" for success).
std::string codeOf(const grpc::Status& st) {
  if (st.ok()) return "";
  errors::Error e;
  if (e.UnmarshalJSON(st.error_message())) return "not a structured error: " + st.error_message();
  return e.Code;
}

class SandboxGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox = std::make_unique<SandboxProcess>(
        std::vector<std::string>{"--admin-password", kAdminPassword}, logDir.file("sandbox.log"));
    ASSERT_TRUE(sandbox->started()) << sandbox->log();
    channel = grpc::CreateChannel(sandbox->address(), grpc::InsecureChannelCredentials());
    stub = pb::ZorvManager::NewStub(channel);
    admin = signIn("admin", kAdminPassword).token().access_token();
    ASSERT_FALSE(admin.empty());
  }

  static std::unique_ptr<grpc::ClientContext> as(const std::string& token) {
    auto ctx = std::make_unique<grpc::ClientContext>();
    if (!token.empty()) ctx->AddMetadata("authorization", token);
    return ctx;
  }

  std::string startFlow(const std::string& user) {
    pb::Auth::FlowInitReq req;
    req.set_method(pb::Auth::CREDENTIAL_USERNAME_PASSWORD);
    req.set_username(user);
    pb::Auth::FlowInitResult out;
    EXPECT_TRUE(stub->AuthFlowInit(as("").get(), req, &out).ok());
    return out.flow_token();
  }

  grpc::Status verifyPassword(const std::string& flow, const std::string& password,
                              pb::Auth::FlowResult* out) {
    pb::Auth::FlowVerifyReq req;
    req.set_flow_token(flow);
    req.set_password(password);
    return stub->AuthFlowVerify(as("").get(), req, out);
  }

  // The first factor of a sign-in by password: tokens, or the second factor's state.
  pb::Auth::FlowResult signIn(const std::string& user, const std::string& password) {
    pb::Auth::FlowResult out;
    const grpc::Status st = verifyPassword(startFlow(user), password, &out);
    EXPECT_TRUE(st.ok()) << user << ": " << st.error_message();
    return out;
  }

  // Creates an account as the super administrator; returns its id.
  std::string createUser(const std::string& name, const std::string& email = "",
                         const std::string& role = "") {
    pb::User::CreateReq req;
    req.set_username(name);
    req.set_password(name + "-pw-1");
    req.set_email(email);
    req.set_is_user_admin(role == "user");
    req.set_is_network_admin(role == "network");
    req.set_is_operation_admin(role == "operation");
    pb::Empty out;
    EXPECT_EQ(codeOf(stub->UserCreate(as(admin).get(), req, &out)), "") << name;
    return idOf(name);
  }

  std::string idOf(const std::string& name) {
    pb::User::ListReq req;
    req.set_keyword(name);
    pb::User::List out;
    EXPECT_TRUE(stub->UserList(as(admin).get(), req, &out).ok());
    for (const pb::User::Info& u : out.users())
      if (u.username() == name) return u.account_id();
    return "";
  }

  pb::User::Info infoOf(const std::string& accountId) {
    pb::User::ID req;
    req.set_account_id(accountId);
    pb::User::Info out;
    EXPECT_TRUE(stub->UserGet(as(admin).get(), req, &out).ok());
    return out;
  }

  void enableMfa(const std::string& accountId) {
    pb::User::UpdateMfaReq req;
    req.set_account_id(accountId);
    req.set_mfa_enabled(true);
    pb::Empty out;
    ASSERT_TRUE(stub->UserUpdateMFA(as(admin).get(), req, &out).ok());
  }

  grpc::Status challenge(const std::string& flow, pb::Auth::MfaMethod method) {
    pb::Auth::FlowChallengeReq req;
    req.set_flow_token(flow);
    req.set_mfa_method(method);
    pb::Auth::FlowChallengeResult out;
    return stub->AuthFlowGetChallenge(as("").get(), req, &out);
  }

  grpc::Status setup(const std::string& flow, pb::Auth::MfaMethod method, const std::string& email,
                     pb::Auth::FlowMfaSetupInitResult* out) {
    pb::Auth::FlowMfaSetupInitReq req;
    req.set_flow_token(flow);
    req.set_method(method);
    req.set_email(email);
    return stub->AuthFlowMfaSetupInitiate(as("").get(), req, out);
  }

  grpc::Status confirm(const std::string& flow, const std::string& code) {
    pb::Auth::FlowMfaReq req;
    req.set_flow_token(flow);
    req.set_code(code);
    pb::Auth::FlowResult out;
    return stub->AuthFlowMfaSetupConfirm(as("").get(), req, &out);
  }

  grpc::Status verifyMfa(const std::string& flow, const std::string& code) {
    pb::Auth::FlowMfaReq req;
    req.set_flow_token(flow);
    req.set_code(code);
    pb::Auth::FlowResult out;
    return stub->AuthFlowMfaVerify(as("").get(), req, &out);
  }

  // The last code the sandbox's log says it sent to `target` ("email a@b").
  std::string sentCode(const std::string& target) const {
    const std::string text = sandbox->log();
    const std::regex pattern("code ([0-9]{6}) sent to " + target + "\n");
    std::string code;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it)
      code = (*it)[1].str();
    return code;
  }

  // The program with its own HOME (one per signed-in person).
  e2e::ProcessResult cli(const e2e::TempDir& home, std::vector<std::string> args) const {
    e2e::ProcessOptions o;
    o.args = {"-m", sandbox->address()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env["HOME"] = home.path();
    o.unsetEnv.push_back("XDG_CONFIG_HOME");
    return e2e::Run(o);
  }

  void login(const e2e::TempDir& home, const std::string& user, const std::string& password) {
    const e2e::ProcessResult r = cli(home, {"auth", "login", "-u", user, "--password=" + password});
    ASSERT_EQ(r.out, "Successfully logged in as " + user + "\n");
  }

  e2e::TempDir logDir;
  std::unique_ptr<SandboxProcess> sandbox;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<pb::ZorvManager::Stub> stub;
  std::string admin;  // the super administrator's access token
};

// ---------------------------------------------------------------------------------------------
// A password alone does not finish a sign-in that waits for a bound second factor.

TEST_F(SandboxGuardTest, APasswordAloneCannotEnrolAnAuthenticatorOverABoundFactor) {
  const std::string ann = createUser("ann", "ann@example.com");
  enableMfa(ann);
  const pb::Auth::FlowResult first = signIn("ann", "ann-pw-1");
  ASSERT_EQ(first.state(), pb::Auth::LOGIN_FLOW_MFA_VERIFY);
  pb::Auth::FlowMfaSetupInitResult init;
  const grpc::Status st = setup(first.flow_token(), pb::Auth::MFA_METHOD_TOTP, "", &init);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(codeOf(st), "shared.auth.permission_denied");
  if (!init.totp_secret().empty()) {
    EXPECT_NE(codeOf(confirm(first.flow_token(),
                             sandbox::totpCode(init.totp_secret(), std::time(nullptr)))),
              "");
  }
  EXPECT_FALSE(infoOf(ann).totp());
}

// Asking for the bound factor's code, then enrolling an address of one's own, does not make the
// code sent there verify the bound factor.
TEST_F(SandboxGuardTest, AnEnrolmentCodeDoesNotVerifyTheBoundFactor) {
  const std::string ben = createUser("ben", "ben@example.com");
  enableMfa(ben);
  const std::string flow = signIn("ben", "ben-pw-1").flow_token();
  ASSERT_TRUE(challenge(flow, pb::Auth::MFA_METHOD_EMAIL).ok());
  pb::Auth::FlowMfaSetupInitResult init;
  EXPECT_EQ(codeOf(setup(flow, pb::Auth::MFA_METHOD_EMAIL, "mallory@example.net", &init)),
            "shared.auth.permission_denied");
  const std::string mallorys = sentCode("email mallory@example.net");
  const grpc::Status verified = verifyMfa(flow, mallorys.empty() ? "000000" : mallorys);
  EXPECT_EQ(codeOf(verified), "shared.auth.code_invalid");
  EXPECT_EQ(infoOf(ben).email(), "ben@example.com");
  // Ben's own code still signs him in.
  EXPECT_EQ(codeOf(verifyMfa(flow, sentCode("email ben@example.com"))), "");
}

// The first enrolment of an account without a second factor cannot take another account's
// address.
TEST_F(SandboxGuardTest, AnEnrolmentCannotTakeAnotherAccountsAddress) {
  createUser("ann", "ann@example.com");
  const std::string cai = createUser("cai");
  enableMfa(cai);
  const pb::Auth::FlowResult first = signIn("cai", "cai-pw-1");
  ASSERT_EQ(first.state(), pb::Auth::LOGIN_FLOW_MFA_SETUP);
  pb::Auth::FlowMfaSetupInitResult init;
  const grpc::Status st =
      setup(first.flow_token(), pb::Auth::MFA_METHOD_EMAIL, "ann@example.com", &init);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::ALREADY_EXISTS);
  EXPECT_EQ(codeOf(st), "manager.email.already_exists");
  EXPECT_EQ(infoOf(cai).email(), "");
  // An address of its own enrols, and signs in.
  ASSERT_TRUE(setup(first.flow_token(), pb::Auth::MFA_METHOD_EMAIL, "cai@example.com", &init).ok());
  EXPECT_EQ(codeOf(confirm(first.flow_token(), sentCode("email cai@example.com"))), "");
  EXPECT_EQ(infoOf(cai).email(), "cai@example.com");
}

// ---------------------------------------------------------------------------------------------
// Guessing: five wrong answers for one account within the window lock its sign-ins, whatever
// flow they come from.

TEST_F(SandboxGuardTest, FiveWrongPasswordsOverManyFlowsLockTheAccount) {
  createUser("dan");
  e2e::TempDir home;
  for (int i = 1; i <= 5; ++i) {
    const e2e::ProcessResult r = cli(home, {"auth", "login", "-u", "dan", "--password=guess"});
    EXPECT_EQ(r.out, "login failed: shared.auth.credentials_invalid: wrong user name or password\n")
        << i;
  }
  const std::regex locked(
      "^login failed: shared\\.auth\\.account_locked: too many wrong passwords or codes: "
      "signing in is refused until [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\n$");
  const e2e::ProcessResult right = cli(home, {"auth", "login", "-u", "dan", "--password=dan-pw-1"});
  EXPECT_TRUE(std::regex_match(right.out, locked)) << right.out;
  EXPECT_EQ(right.exitCode, 1);

  // A name nobody holds answers the same way, so that the lock tells nothing about who exists.
  for (int i = 1; i <= 5; ++i) cli(home, {"auth", "login", "-u", "nobody", "--password=guess"});
  const e2e::ProcessResult unknown =
      cli(home, {"auth", "login", "-u", "nobody", "--password=guess"});
  EXPECT_TRUE(std::regex_match(unknown.out, locked)) << unknown.out;

  // Other accounts sign in as before.
  createUser("dora");
  login(home, "dora", "dora-pw-1");
}

TEST_F(SandboxGuardTest, WrongOldPasswordsCountLikeWrongPasswordsAtSignIn) {
  createUser("eli");
  e2e::TempDir home;
  login(home, "eli", "eli-pw-1");
  for (int i = 1; i <= 5; ++i) {
    const e2e::ProcessResult r =
        cli(home, {"auth", "modify-password", "-o", "guess", "-n", "eli-pw-2"});
    EXPECT_EQ(r.out,
              "modify password failed: shared.auth.password_invalid: the current password is "
              "wrong\n")
        << i;
  }
  const e2e::ProcessResult right =
      cli(home, {"auth", "modify-password", "-o", "eli-pw-1", "-n", "eli-pw-2"});
  EXPECT_TRUE(right.out.starts_with("modify password failed: shared.auth.account_locked: "))
      << right.out;
  EXPECT_EQ(cli(home, {"user", "info"}).exitCode, 0) << "the session itself stays";

  // One password flow ends at its fifth wrong old password.
  const std::string fay = createUser("fay");
  const std::string token = signIn("fay", "fay-pw-1").token().access_token();
  pb::Auth::PasswordFlowInitReq init;
  pb::Auth::PasswordFlowInitResult started;
  ASSERT_TRUE(stub->AuthPasswordFlowInit(as(token).get(), init, &started).ok());
  auto verify = [&](const std::string& old) {
    pb::Auth::PasswordFlowVerifyReq req;
    req.set_flow_token(started.flow_token());
    req.set_old_password(old);
    pb::Empty out;
    return codeOf(stub->AuthPasswordFlowVerify(as(token).get(), req, &out));
  };
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(verify("guess"), "shared.auth.password_invalid") << i;
  EXPECT_NE(verify("fay-pw-1"), "");
}

// ---------------------------------------------------------------------------------------------
// Roles: an administrator acts only on what belongs to lower roles or to itself.

TEST_F(SandboxGuardTest, AnOperationAdministratorCannotDeleteTheSuperAdministratorsSpace) {
  createUser("otto", "", "operation");
  e2e::TempDir adminHome, ottoHome;
  login(adminHome, "admin", kAdminPassword);
  const e2e::ProcessResult made = cli(adminHome, {"space", "create", "--name", "Vault"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(made.out, m, std::regex("ID '(spc-[0-9a-f]{12})'"))) << made.out;
  const std::string space = m[1].str();
  ASSERT_EQ(cli(adminHome, {"network", "create", "--name", "vault-net", "--space-id", space, "-r",
                            "10.9.0.0/16"})
                .exitCode,
            0);

  login(ottoHome, "otto", "otto-pw-1");
  const e2e::ProcessResult del = cli(ottoHome, {"space", "delete", "--space-id", space});
  EXPECT_EQ(del.exitCode, 1);
  EXPECT_NE(del.out.find("shared.auth.permission_denied"), std::string::npos) << del.out;
  const e2e::ProcessResult rename =
      cli(ottoHome, {"space", "rename", "--space-id", space, "--name", "Mine"});
  EXPECT_NE(rename.out.find("shared.auth.permission_denied"), std::string::npos) << rename.out;
  EXPECT_NE(cli(adminHome, {"space", "list"}).out.find(space + " "), std::string::npos);
  EXPECT_NE(cli(adminHome, {"network", "list", "--space-id", space}).out.find("vault-net"),
            std::string::npos);

  // Nor does any administrator take the super administrator's roles in a space.
  const std::string nina = createUser("nina", "", "network");
  const std::string token = signIn("nina", "nina-pw-1").token().access_token();
  pb::Space::UpdateUserRoleReq req;
  req.set_space_id(space);
  req.set_account_id(idOf("admin"));
  pb::Empty out;
  EXPECT_EQ(codeOf(stub->SpaceUpdateUserRole(as(token).get(), req, &out)),
            "shared.auth.permission_denied");
  pb::Space::ListUserReq list;
  list.set_space_id(space);
  pb::Space::UserList members;
  ASSERT_TRUE(stub->SpaceListUsers(as(admin).get(), list, &members).ok());
  ASSERT_EQ(members.users_size(), 1);
  EXPECT_TRUE(members.users(0).is_network_admin());
  EXPECT_TRUE(members.users(0).is_user_admin());
}

// Every changing method, called with an empty request by each role: the roles that may call it
// are never refused for their role; the others are, with the permission code.
TEST_F(SandboxGuardTest, EveryChangingMethodAndTheRolesThatMayCallIt) {
  enum Role { kSuper, kUser, kNetwork, kOperation, kPlain };
  const std::set<Role> all = {kSuper, kUser, kNetwork, kOperation, kPlain};
  const std::set<Role> admins = {kSuper, kUser, kNetwork, kOperation};
  const std::set<Role> users = {kSuper, kUser};
  const std::set<Role> networks = {kSuper, kNetwork};
  const std::set<Role> operations = {kSuper, kOperation};
  const std::set<Role> none = {};
  // Methods whose empty request acts on the caller's own account list who may act so on it.
  const std::map<std::string, std::set<Role>> table = {
      {"AuthBindEmail", all},
      {"AuthBindPhone", all},
      {"AuthBindTotp", all},
      {"AuthLogout", all},
      {"AuthPasswordFlowComplete", all},
      {"AuthUnbindEmail", all},
      {"AuthUnbindPhone", all},
      {"AuthUnbindTotp", all},
      {"AuthUpdateServiceMfa", {kSuper}},
      {"AuditCreateFilter", operations},
      {"AuditDeleteFilter", operations},
      {"AuditUpdateFilter", operations},
      {"CloseFeedback", admins},
      {"DeviceRename", all},
      {"DeviceSetExposed", all},
      {"DeviceUnbind", all},
      {"NetworkCreate", networks},
      {"NetworkDelete", networks},
      {"NetworkSetServiceNode", networks},
      {"NetworkUpdate", networks},
      {"ReplyFeedback", admins},
      {"ServiceNodeAddNetwork", networks},
      {"ServiceNodeAssociate", networks},
      {"ServiceNodeCreate", networks},
      {"ServiceNodeDelete", networks},
      {"ServiceNodeDeleteNetwork", networks},
      {"ServiceNodeDissociate", networks},
      {"ServiceNodeSetOffline", networks},
      {"ServiceNodeSetOnline", networks},
      {"ServiceNodeUpdate", networks},
      {"SpaceAddNetworkToUserGroup", admins},
      {"SpaceAddUsersToUserGroup", admins},
      {"SpaceCreate", all},
      {"SpaceCreateUserGroup", admins},
      {"SpaceDelete", admins},
      {"SpaceDeleteUserGroup", admins},
      {"SpaceRemoveNetworkFromUserGroup", admins},
      {"SpaceRemoveUsers", admins},
      {"SpaceRemoveUsersFromUserGroup", admins},
      {"SpaceRename", admins},
      {"SpaceUpdateUserGroup", admins},
      {"SpaceUpdateUserRole", admins},
      {"SubscriptionAddNetwork", admins},
      {"SubscriptionAddUsers", admins},
      {"SubscriptionCreate", admins},
      {"SubscriptionDelete", admins},
      {"SubscriptionRemoveNetwork", admins},
      {"SubscriptionRemoveUsers", admins},
      {"SubscriptionUpdate", admins},
      {"UploadFile", all},
      {"UserCreate", users},
      {"UserCreateInBatch", users},
      {"UserDelete", users},
      {"UserRename", all},
      {"UserUpdateDeviceLimit", users},
      {"UserUpdateMFA", all},
      // One's own password changes through the password flow, never by a reset.
      {"UserUpdatePassword", none},
  };

  // The table names every method that changes state, and nothing else.
  // Nothing else in this program refers to the schema file that declares the service, so its
  // descriptor is linked in (and registered) only through this reference.
  const void* volatile schema = &descriptor_table_manager_2fweb_2dmanager_2fapi_2eproto;
  (void)schema;
  const google::protobuf::ServiceDescriptor* service =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
          pb::ZorvManager::service_full_name());
  ASSERT_NE(service, nullptr);
  std::set<std::string> changing;
  for (int i = 0; i < service->method_count(); ++i)
    if (sandbox::changesState(service->method(i)->name()))
      changing.insert(service->method(i)->name());
  std::set<std::string> listed;
  for (const auto& [method, roles] : table) listed.insert(method);
  EXPECT_EQ(listed, changing);

  createUser("ulla", "", "user");
  createUser("nils", "", "network");
  createUser("olga", "", "operation");
  createUser("paul");
  auto tokenOf = [&](const std::string& name) {
    return signIn(name, name + "-pw-1").token().access_token();
  };
  const std::map<Role, std::string> tokens = {
      {kSuper, admin},
      {kUser, tokenOf("ulla")},
      {kNetwork, tokenOf("nils")},
      {kOperation, tokenOf("olga")},
      {kPlain, tokenOf("paul")},
  };
  grpc::GenericStub generic(channel);
  auto callEmpty = [&](const std::string& method, const std::string& token) {
    grpc::ClientContext ctx;
    ctx.AddMetadata("authorization", token);
    grpc::Slice nothing{std::string()};
    grpc::ByteBuffer request(&nothing, 1), response;
    std::promise<grpc::Status> done;
    generic.UnaryCall(&ctx, "/" + std::string(pb::ZorvManager::service_full_name()) + "/" + method,
                      grpc::StubOptions(), &request, &response,
                      [&](grpc::Status st) { done.set_value(st); });
    return done.get_future().get();
  };
  // AuthLogout ends the session its token names: it comes last.
  std::vector<std::string> order;
  for (const auto& [method, roles] : table)
    if (method != "AuthLogout") order.push_back(method);
  order.push_back("AuthLogout");
  for (const std::string& method : order) {
    for (const auto& [role, token] : tokens) {
      SCOPED_TRACE(method + " as role " + std::to_string(role));
      const std::string code = codeOf(callEmpty(method, token));
      if (table.at(method).count(role) > 0) {
        EXPECT_NE(code, "shared.auth.permission_denied");
        EXPECT_EQ(code.find("not a structured error"), std::string::npos) << code;
      } else {
        EXPECT_EQ(code, "shared.auth.permission_denied");
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Passwords: one's own changes with the old one, and a change ends the account's other sessions.

TEST_F(SandboxGuardTest, APasswordChangeEndsTheOtherSessions) {
  const std::string gil = createUser("gil");
  e2e::TempDir here, there;
  login(here, "gil", "gil-pw-1");
  login(there, "gil", "gil-pw-1");
  const e2e::ProcessResult reset = cli(here, {"user", "reset-pwd", "-u", gil, "-n", "gil-pw-2"});
  EXPECT_EQ(reset.out,
            "reset password failed: shared.auth.permission_denied: an account changes its own "
            "password with the old one (the password flow)\n");
  EXPECT_EQ(reset.exitCode, 1);
  login(there, "gil", "gil-pw-1");

  EXPECT_EQ(cli(here, {"auth", "modify-password", "-o", "gil-pw-1", "-n", "gil-pw-2"}).out,
            "Successfully modified password for user gil\n");
  EXPECT_EQ(cli(here, {"user", "info"}).exitCode, 0) << "the session that changed it stays";
  const std::string ended =
      "failed to get user info: not logged in, or the session has expired. Please login first: "
      "zorv-manager-cli auth login\n";
  EXPECT_EQ(cli(there, {"user", "info"}).out, ended);

  // An administrator's reset ends every session of the account.
  e2e::TempDir adminHome;
  login(adminHome, "admin", kAdminPassword);
  EXPECT_EQ(cli(adminHome, {"user", "reset-pwd", "-u", gil, "-n", "gil-pw-3"}).exitCode, 0);
  EXPECT_EQ(cli(here, {"user", "info"}).out, ended);
  login(there, "gil", "gil-pw-3");
}

// ---------------------------------------------------------------------------------------------
// What a network or a service node holds must be what it says.

TEST_F(SandboxGuardTest, MalformedAddressesAreRefused) {
  e2e::TempDir home;
  login(home, "admin", kAdminPassword);
  struct Case {
    std::vector<std::string> args;
    std::string field;
  };
  const Case cases[] = {
      {{"network", "create", "--name", "n1", "-r", "999.1.1.1/8"}, "proxy_cidrs"},
      {{"network", "create", "--name", "n2", "-r", "10.0.0.0/33"}, "proxy_cidrs"},
      {{"network", "create", "--name", "n3", "-r", "10.0.0.0"}, "proxy_cidrs"},
      {{"service-node", "create", "-n", "s1", "-a", "300.1.1.1", "--udp-port-start", "5000",
        "--udp-port-end", "5010"},
       "public_ip"},
      {{"service-node", "create", "-n", "s2", "-a", "192.0.2.7", "--udp-port-start", "5010",
        "--udp-port-end", "5000"},
       "udp_port_range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const e2e::ProcessResult r = cli(home, c.args);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("shared.request.invalid_argument {field=" + c.field + "}"),
              std::string::npos)
        << r.out;
  }
  const std::string networks = cli(home, {"network", "list"}).out;
  EXPECT_EQ(networks.find(" n1 "), std::string::npos) << networks;
  // Well-formed ones, IPv6 included, are kept.
  EXPECT_EQ(cli(home, {"network", "create", "--name", "n4", "-r", "10.1.0.0/16,fd00::/8"}).exitCode,
            0);
}

}  // namespace
}  // namespace story
