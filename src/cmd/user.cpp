/*
 * Builds the command trees for accounts and for a space's user groups, and carries out each leaf
 * with one or two calls to the manager. A builder allocates a flags struct, binds its fields to
 * command-line flags and passes it with a run function to runWith; the run function copies the
 * fields into a request. Edits that need no reply data go through callAndConfirm, except rename,
 * which first asks the configuration. Listings collect their rows in a callback while the reply is
 * read and print after the call has succeeded, so a failed call returns its error before the table
 * is printed. Leaves share no state: each has its own struct.
 */
#include "cmd/user.h"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/shared/access.h"
#include "cmd/shared/common.h"
#include "cmd/shared/output.h"
#include "term/table.h"
#include "term/width.h"
#include "utils/json.h"
#include "utils/quote.h"
#include "utils/text.h"

namespace cmd {
namespace {

// The administrator kinds the administrator listing asks for, in the order sent.
const std::vector<std::string> kAdminKinds = {"superAdmin", "networkAdmin", "operationAdmin",
                                              "userAdmin"};

// The phone record's one-line text form: its non-empty fields in field order, each as
// name:"value", separated by one space; empty for a record without fields.
std::string phoneText(const pb::User::Info::Phone& phone) {
  // With country code "1" and number "555" the text is country_code:"1" number:"555"; with the
  // number alone it is number:"555". An empty value returns before the separator is added, so a
  // skipped first field leaves no leading space.
  std::string text;
  auto field = [&text](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    if (!text.empty()) text += ' ';
    text.append(name).append(":").append(util::QuoteProtoText(value));
  };
  field("country_code", phone.country_code());
  field("number", phone.number());
  return text;
}

std::string_view boundText(bool bound) { return bound ? "bound" : "unbound"; }

// What the administrator listing shows of an account's sign-in bindings: the phone and e-mail
// when there are any, then whether WeChat, Apple and Google are bound. An absent record reads as
// empty and unbound.
std::string bindingText(const pb::User::Info& u) {
  // The phone and e-mail parts carry their own trailing space, so the fixed part can follow
  // directly whether they are there or not. An account with only Apple bound gives "WeChat:unbound
  // Apple:bound Google:unbound". The phone is tested by its number alone: a record with just a
  // country code is left out here, though phoneText in `user info` shows it.
  std::string text;
  if (!u.phone().number().empty()) text += "Phone:" + phoneText(u.phone()) + " ";
  if (!u.email().empty()) text += "Email:" + u.email() + " ";
  text.append("WeChat:").append(boundText(u.wechat().bound()));
  text.append(" Apple:").append(boundText(u.apple().bound()));
  text.append(" Google:").append(boundText(u.google().bound()));
  return text;
}

// A third-party binding in `user info`: false when not bound, else its detail (nickname or
// e-mail) when it has one, else true.
std::string thirdPartyText(bool bound, const std::string& detail) {
  // The binding is tested before the detail, so a nickname or e-mail that comes with an unbound
  // account is not shown. Bound with nickname "al" gives "al", bound without one gives "true".
  if (!bound) return "false";
  return detail.empty() ? "true" : detail;
}

// "user_batch_2025-03-07_09-05-01.txt" for that local time.
std::string batchFileName(std::time_t now) {
  std::tm local{};
  ::localtime_r(&now, &local);
  // For a four-digit year the pattern yields 19 characters, ten for the date, one underscore and
  // eight for the time, so with the terminator it fits in the buffer. A longer pattern must still
  // fit: strftime leaves the array's contents unspecified when it does not.
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  return std::string("user_batch_") + stamp + ".txt";
}

// The created accounts as a JSON array of {"username", "password"} objects (empty values left
// out), indented by two spaces, without a final line feed. Strings are written as Go's encoder
// writes them (util::AppendJSONString), so <, > and & read \u003c, \u003e and \u0026 and the
// file can be pasted into HTML or JavaScript safely.
std::string batchFileJSON(const pb::User::CreateResult& result) {
  // Without this return an empty list would come out as a bracket, a line feed and a bracket.
  // runCreateBatch does not get here with an empty result, because it reports that case as an
  // error first.
  if (result.users().empty()) return "[]";
  std::string text = "[";
  for (const auto& u : result.users()) {
    // A text of size 1 holds just the opening bracket, which marks the first object; each later
    // object is preceded by a comma. Writing anything else before the loop would break this test.
    text += text.size() == 1 ? "\n  {" : ",\n  {";
    // Declared inside the loop so that it starts afresh for each account. It decides whether a
    // field needs a comma before it and whether the closing brace goes on its own line. An account
    // with both values gets one comma between them; an account with neither becomes {}, so the
    // array still has one object per account.
    bool empty = true;
    auto field = [&](std::string_view name, const std::string& value) {
      if (value.empty()) return;
      text += empty ? "\n    " : ",\n    ";
      util::AppendJSONString(text, name);
      text += ": ";
      util::AppendJSONString(text, value);
      empty = false;
    };
    field("username", u.username());
    field("password", u.password());
    text += empty ? "}" : "\n  }";
  }
  return text + "\n]";
}

// One page of UserList: the paging corrected first, `keyword` as the user-name filter, and only
// the administrator kinds `adminKinds` (every account when empty). Each account is passed to
// `visit` as it is read; the page's other fields are returned. A failed call is described after
// `failure`.
template <class Visit>
util::Result<pb::User::List> listAccounts(listPageFlags& paging, const std::string& keyword,
                                          const std::vector<std::string>& adminKinds,
                                          std::string_view failure, Visit&& visit) {
  // Corrects the caller's own struct, not a copy. This has to come before the request is filled,
  // and the caller's later pageCount call then works with the same corrected values that were
  // sent.
  paging.normalize();
  pb::User::ListReq req;
  req.set_page(paging.page);
  req.set_page_size(paging.pageSize);
  req.set_keyword(keyword);
  // One filter entry per kind; with an empty list the loop adds nothing and the request carries no
  // administrator filter. `user admin-list` passes kAdminKinds, `user list` passes an empty list.
  for (const std::string& kind : adminKinds) req.add_filter_admin(kind);
  pb::User::List head;
  // The accounts go to `visit` one by one, while `head` receives the rest of the page, such as the
  // total and page number. Callers must therefore take accounts from the callback and not look for
  // them in the returned message. An error tests true when something failed, so the body of this
  // `if` is the failure path; the same form is used throughout the run functions.
  if (auto err =
          authCallRows<pb::User::Info>(ZORV_RPC(UserList), req, pb::User::List::kUsersFieldNumber,
                                       &head, failure, std::forward<Visit>(visit))) {
    return err;
  }
  return head;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user create

namespace {

// Target of the flags of `user create`. The flags write through pointers to these fields, which is
// why the builder puts the struct on the heap and shares it with the run step: it has to outlive
// the builder function.
struct createUserFlags {
  std::string username;
  std::string password;
  std::string spaceID;
  // The three privileges are independent and can be combined in one request. All start as false,
  // so an account created without these flags asks for no privilege.
  bool isUserAdmin = false;
  bool isNetworkAdmin = false;
  bool isOperationAdmin = false;
};
// Declared ahead because the builder below names it before its body appears. Both unnamed
// namespace blocks are the same namespace within one source file, so this declaration and the
// later definition are one function. The other leaves repeat the pattern.
util::Error runCreateUser(createUserFlags& f);

}  // namespace

// Registers the flags and attaches the run step; no call to the manager happens while the command
// is being built. The shared pointer goes to runWith, and the flag registrations get plain
// pointers into the same object.
std::unique_ptr<cli::Command> newCreateUserCmd() {
  auto flags = std::make_shared<createUserFlags>();
  auto c = newLeafCmd("create", "Create regular user",
                      "Create a regular user from a username and a password.\n"
                      "With --space-id the new account joins that enterprise space; the space's "
                      "usage user groups are assigned to it separately.");
  c->Flags().StringVarP(&flags->username, "username", "u", "", "(Required) Username for new user");
  c->Flags().StringVarP(&flags->password, "password", "p", "", "Password for new user");
  // Registers "-" as the password flag's value for when it is given without one. This call and
  // SetSecret address the flag by name, so they come after its registration. The flag is not
  // marked required: runCreateUser hands whatever it holds, even nothing, to passwordOrPrompt.
  c->Flags().SetNoOptDefVal("password", "-");
  c->Flags().SetSecret("password");
  c->Flags().StringVar(&flags->spaceID, "space-id", "", "Enterprise space the new account joins");
  c->Flags().BoolVar(&flags->isUserAdmin, "user-admin", false, "Grant user admin privileges");
  c->Flags().BoolVar(&flags->isNetworkAdmin, "network-admin", false,
                     "Grant network admin privileges");
  c->Flags().BoolVar(&flags->isOperationAdmin, "operation-admin", false,
                     "Grant operation admin privileges");
  c->MarkFlagRequired("username");
  c->SetRunE(runWith(flags, runCreateUser));
  return c;
}

namespace {

// Settles the password before it builds the request, so a failure to obtain one ends the command
// without any account being asked for. The success line names the user and leaves the password
// out.
util::Error runCreateUser(createUserFlags& f) {
  auto password = passwordOrPrompt(f.password);
  if (!password.ok()) return password.error();

  pb::User::CreateReq req;
  req.set_username(f.username);
  req.set_password(*password);
  // Sent empty when --space-id was not given; the account then joins no space through this
  // request.
  req.set_space_id(f.spaceID);
  req.set_is_user_admin(f.isUserAdmin);
  req.set_is_network_admin(f.isNetworkAdmin);
  req.set_is_operation_admin(f.isOperationAdmin);
  return callAndConfirm(ZORV_RPC(UserCreate), req, "user creation failed: ",
                        "Successfully created user '" + f.username + "'\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user create-batch

namespace {

// Target of the flags of `user create-batch`. The count is sent as given, and the number of
// accounts reported afterwards comes from the reply.
struct createBatchFlags {
  std::string usernamePrefix;
  int32_t count = 0;
  std::string spaceID;
};
util::Error runCreateBatch(createBatchFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newCreateBatchCmd() {
  auto flags = std::make_shared<createBatchFlags>();
  auto c = newLeafCmd("create-batch", "Batch create users",
                      "Create multiple users with specified prefix and settings");
  // The flag is spelled as in `user create`, but its value is a prefix for the new names and is
  // sent as user_prefix, not as a complete user name.
  c->Flags().StringVarP(&flags->usernamePrefix, "username", "u", "",
                        "(Required) Username prefix for batch creation");
  c->Flags().Int32VarP(&flags->count, "count", "c", 0, "(Required) Number of users to create");
  c->Flags().StringVar(&flags->spaceID, "space-id", "", "Enterprise space the new accounts join");
  c->MarkFlagRequired("username");
  c->MarkFlagRequired("count");
  c->SetRunE(runWith(flags, runCreateBatch));
  return c;
}

namespace {

// Creates the accounts in one call, then saves what the reply says about them to a file in the
// working directory. The reply is the one source of the new passwords here: they go into the file
// and are not printed, so the order is creation, success line, file, result.
util::Error runCreateBatch(createBatchFlags& f) {
  pb::User::CreateBatch req;
  req.set_user_prefix(f.usernamePrefix);
  req.set_user_total(f.count);
  req.set_space_id(f.spaceID);
  pb::User::CreateResult resp;
  if (auto err = authCall(ZORV_RPC(UserCreateInBatch), req, &resp, "batch creation failed: ")) {
    return err;
  }
  // The call itself can succeed and still return no accounts. That counts as a failure of the
  // command, and no file is written for it.
  if (resp.users().empty()) {
    return util::Error::New(
        "all users failed to create, please check the user group name if it exists");
  }
  // Counts the accounts in the reply, not the number asked for: with --count 10 and eight accounts
  // returned, the line says 8. It is printed before the file is written, so the user knows the
  // accounts exist even if a later step fails.
  std::cout << "Successfully created " << resp.users_size() << " users with prefix '"
            << f.usernamePrefix << "'\n";
  output::notices() << "Writing batch-created user file...\n";

  // From here on the accounts exist; a failure loses only their passwords, and says why.
  auto path = inWorkingDir(batchFileName(std::time(nullptr)));
  if (!path.ok()) return path.error().Wrap("failed to get working directory: ");
  // The content has each password as the manager returned it, which is why it goes through
  // writePrivateFile and not through a plain output stream. An error here ends the command after
  // the accounts were created, so running it again would ask for another batch.
  if (auto err = writePrivateFile(*path, batchFileJSON(resp))) {
    return err.Wrap("failed to write user batch info to file: ");
  }
  std::cout << "Successfully exported user batch info to file: " << *path << "\n";
  // Set last, so a recorded path always belongs to a file that was written. The values are the
  // number created, the prefix and the path; the passwords stay in the file.
  output::setResult(
      {{"created", resp.users_size()}, {"prefix", f.usernamePrefix}, {"path", *path}});
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user admin-list

namespace {

// Inherits the paging flags, so the same object can be passed to listAccounts as its paging
// argument and be corrected there in place.
struct listAdminFlags : listPageFlags {
  std::string filter;
};
util::Error runListAdmin(listAdminFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newListAdminCmd() {
  auto flags = std::make_shared<listAdminFlags>();
  auto c = newLeafCmd("admin-list", "List admins",
                      "List administrators page by page.\n\n"
                      "Examples:\n"
                      "  # First page\n"
                      "  zorv-manager-cli user admin-list\n\n"
                      "  # Second page\n"
                      "  zorv-manager-cli user admin-list --page 2\n\n"
                      "  # Administrators whose username matches alice\n"
                      "  zorv-manager-cli user admin-list --name alice");
  // Registers the paging flags of the base struct. The --name filter is added separately because
  // its help text differs between the listings.
  flags->bind(*c);
  c->Flags().StringVar(&flags->filter, "name", "", "Filter by admin username");
  c->SetRunE(runWith(flags, runListAdmin));
  return c;
}

namespace {

// Fetches one page of administrators through listAccounts, which also corrects the paging, and
// prints the table followed by the page line.
util::Error runListAdmin(listAdminFlags& f) {
  // Header and underline are tab-separated and set the five columns. The cells in the callback
  // below must keep the same number and order, since nothing ties them together but position.
  alignedTable table("USERNAME\tBINDING INFO\tDEVICES\tDEVICE LIMIT\tCONNECTED",
                     "--------\t------------\t-------\t------------\t---------");
  auto resp = listAccounts(
      f, f.filter, kAdminKinds, "failed to get admin list: ", [&](const pb::User::Info& u) {
        table.row({u.username(), bindingText(u), std::to_string(u.device_num()),
                   std::to_string(u.device_limit()), formatBool(u.connected())});
      });
  if (!resp.ok()) return resp.error();
  table.print();
  // Mixes two sources: the page and page size come from the reply, and the number of pages is
  // worked out by the flags struct from the reply's total. It relies on listAccounts having
  // normalized `f` already.
  printPageCount(resp->page(), f.pageCount(resp->total()), resp->page_size());
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user delete

namespace {

struct userDeleteFlags {
  std::string accountID;
};
util::Error runDeleteUser(userDeleteFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newDeleteUserCmd() {
  auto flags = std::make_shared<userDeleteFlags>();
  auto c = newLeafCmd("delete", "Delete user", "Delete user based on account ID.");
  c->Flags().StringVar(&flags->accountID, "account-id", "", "Account ID to delete");
  // Deleting requires the account to be named. In `user info` the same flag is optional, because
  // leaving it out there selects the user's own account.
  c->MarkFlagRequired("account-id");
  c->SetRunE(runWith(flags, runDeleteUser));
  return c;
}

namespace {

// Uses the same request type as `user info`, holding just the account ID. The ID also appears in
// the success line, as the reply's content is not used.
util::Error runDeleteUser(userDeleteFlags& f) {
  pb::User::ID req;
  req.set_account_id(f.accountID);
  return callAndConfirm(ZORV_RPC(UserDelete), req, "failed to delete user: ",
                        "Successfully deleted user " + f.accountID + "\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user list

namespace {

// Same shape as the administrator listing's flags, kept as its own type so that each run function
// takes the struct of its own command.
struct listUserFlags : listPageFlags {
  std::string filter;
};
util::Error runListUser(listUserFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newListUserCmd() {
  auto flags = std::make_shared<listUserFlags>();
  auto c = newLeafCmd("list", "List users",
                      "List users page by page.\n\n"
                      "Examples:\n"
                      "  # First page\n"
                      "  zorv-manager-cli user list\n\n"
                      "  # Second page\n"
                      "  zorv-manager-cli user list --page 2\n\n"
                      "  # Users whose username matches alice\n"
                      "  zorv-manager-cli user list --name alice");
  flags->bind(*c);
  c->Flags().StringVar(&flags->filter, "name", "", "Filter by username");
  c->SetRunE(runWith(flags, runListUser));
  return c;
}

namespace {

// Takes the same path as the administrator listing, but the empty list of kinds means no
// administrator filter is sent, so administrators can appear among the accounts. The columns
// differ too: this table shows the account ID, which other commands take as --account-id.
util::Error runListUser(listUserFlags& f) {
  alignedTable table("Username\tAccount ID\tConnection\tDevices\tConnections\tMFA Enabled",
                     "--------\t----------\t----------\t-------\t-----------\t-----------");
  auto resp =
      listAccounts(f, f.filter, {}, "failed to get user list: ", [&](const pb::User::Info& u) {
        // The Connections cell joins two numbers: with 2 current connections and a device limit of
        // 5 it reads "2 / 5". The Devices cell is a separate count and is not compared with the
        // limit here.
        table.row({u.username(), u.account_id(), u.connected() ? "Connected" : "Disconnected",
                   std::to_string(u.device_num()),
                   std::to_string(u.connected_count()) + " / " + std::to_string(u.device_limit()),
                   formatBool(u.mfa_enabled())});
      });
  if (!resp.ok()) return resp.error();
  table.print();
  printPageCount(resp->page(), f.pageCount(resp->total()), resp->page_size());
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user update mfa

namespace {

// `enable` starts as false, so leaving --enable out is itself a request to turn MFA off and not a
// request to leave it alone.
struct userUpdateMfaFlags {
  std::string accountID;
  bool enable = false;
};
util::Error runUserUpdateMfa(userUpdateMfaFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newUserUpdateMfaCmd() {
  auto flags = std::make_shared<userUpdateMfaFlags>();
  auto c = newLeafCmd("mfa", "Toggle regular user's MFA",
                      "If the specified user has MFA enabled, this command will disable it. "
                      "Otherwise, it will enable it.");
  c->Flags().StringVarP(&flags->accountID, "account-id", "a", "", "Account ID to update");
  c->Flags().BoolVarP(&flags->enable, "enable", "e", false,
                      "Enable MFA for the user, leave empty to disable");
  c->MarkFlagRequired("account-id");
  c->SetRunE(runWith(flags, runUserUpdateMfa));
  return c;
}

namespace {

// Sets MFA to --enable; the current setting is not read.
util::Error runUserUpdateMfa(userUpdateMfaFlags& f) {
  pb::User::UpdateMfaReq req;
  req.set_account_id(f.accountID);
  // With only --account-id the request says false; with --enable it says true. Repeating a command
  // therefore sends the same value again.
  req.set_mfa_enabled(f.enable);
  return callAndConfirm(ZORV_RPC(UserUpdateMFA), req, "user update failed: ",
                        "Successfully updated user with account ID '" + f.accountID + "'\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user update device-limit

namespace {

// The limit is unsigned to match its flag type. Its starting value 0 lies outside the 1 to 100
// named in the help, so it is not a usable default.
struct updateUserDeviceLimitFlags {
  std::string accountID;
  uint32_t deviceLimit = 0;
};
util::Error runUpdateUserDeviceLimit(updateUserDeviceLimitFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newUserUpdateDeviceLimitCmd() {
  auto flags = std::make_shared<updateUserDeviceLimitFlags>();
  auto c = newLeafCmd("device-limit", "Update device limit for user",
                      "Update the device limit of a user.\n"
                      "The server configuration must allow this operation, and the limit must be "
                      "between 1 and 100.");
  c->Flags().StringVar(&flags->accountID, "account-id", "", "Account ID");
  c->Flags().Uint32Var(&flags->deviceLimit, "device-limit", 0, "Device limit (1-100)");
  c->MarkFlagRequired("account-id");
  // Required because there is no sensible limit to fall back on: without this mark a forgotten
  // flag would send 0.
  c->MarkFlagRequired("device-limit");
  c->SetRunE(runWith(flags, runUpdateUserDeviceLimit));
  return c;
}

namespace {

// The range and whether the configuration allows the change are the server's to check.
util::Error runUpdateUserDeviceLimit(updateUserDeviceLimitFlags& f) {
  pb::User::UpdateDeviceLimitReq req;
  req.set_account_id(f.accountID);
  req.set_device_limit(f.deviceLimit);
  return callAndConfirm(ZORV_RPC(UserUpdateDeviceLimit), req, "user update failed: ",
                        "Successfully updated user with account ID '" + f.accountID + "'\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user info

namespace {

// An empty ID is a valid value here and stands for the user's own account.
struct getUserInfoFlags {
  std::string accountID;
};
util::Error runGetUserInfo(getUserInfoFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newGetUserInfoCmd() {
  auto flags = std::make_shared<getUserInfoFlags>();
  auto c = newLeafCmd("info", "Get user info",
                      "Show one account's information: identifiers, sign-in bindings, devices "
                      "and MFA.\nWithout --account-id it shows your own account.");
  c->Flags().StringVarP(&flags->accountID, "account-id", "u", "",
                        "Account ID, leave empty to get current user info");
  c->SetRunE(runWith(flags, runGetUserInfo));
  return c;
}

namespace {

// Fetches one account and prints it as labelled lines. The empty ID is passed on unchanged; no
// lookup of the current user is made first.
util::Error runGetUserInfo(getUserInfoFlags& f) {
  pb::User::ID req;
  req.set_account_id(f.accountID);
  pb::User::Info u;
  if (auto err = authCall(ZORV_RPC(UserGet), req, &u, "failed to get user info: ")) return err;
  // Sub-records such as the phone and the third-party bindings are read without a presence check,
  // because protobuf getters return an empty default record when one is absent. An account without
  // a WeChat record so prints "false" on that line, and one without a phone prints an empty value.
  // The password line tells whether there is a password, not what it is.
  std::cout << "User info:\n"
            << "  Account ID      : " << u.account_id() << "\n"
            << "  Display Name    : " << u.display_name() << "\n"
            << "  Username        : " << u.username() << "\n"
            << "  Email           : " << u.email() << "\n"
            << "  Phone           : " << phoneText(u.phone()) << "\n"
            << "  Password        : " << formatBool(u.has_password()) << "\n"
            << "  Devices         : " << u.device_num() << "\n"
            << "  Connections     : " << u.connected_count() << " / " << u.device_limit() << "\n"
            << "  MFA Enabled     : " << formatBool(u.mfa_enabled()) << "\n"
            << "  TOTP            : " << formatBool(u.totp()) << "\n"
            << "  WeChat      : " << thirdPartyText(u.wechat().bound(), u.wechat().nickname())
            << "\n"
            << "  Apple       : " << thirdPartyText(u.apple().bound(), u.apple().email()) << "\n"
            << "  Google      : " << thirdPartyText(u.google().bound(), u.google().email()) << "\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user rename

namespace {

// Target of the flags of `user rename`. The account is found by its ID, so the old user name is
// not needed.
struct renameUserFlags {
  std::string accountID;
  std::string newUsername;
};
util::Error runUserRename(renameUserFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newUserRenameCmd() {
  auto flags = std::make_shared<renameUserFlags>();
  auto c = newLeafCmd("rename", "Rename a user",
                      "Rename a user. This operation must be allowed by the server "
                      "configuration.");
  c->Flags().StringVar(&flags->accountID, "account-id", "", "Account ID");
  c->Flags().StringVar(&flags->newUsername, "new-username", "", "New username");
  c->MarkFlagRequired("account-id");
  c->MarkFlagRequired("new-username");
  c->SetRunE(runWith(flags, runUserRename));
  return c;
}

namespace {

// Asks the manager's configuration first and calls UserRename only when renaming is allowed.
util::Error runUserRename(renameUserFlags& f) {
  // One context serves both calls below. This leaf uses `call` and callFailed directly, where the
  // other leaves use the helpers that do one call each.
  CallContext ctx = newAuthContext();
  pb::Empty empty;
  pb::WebManager::GlobalConfig config;
  // A failed check stops the command, so an unreachable configuration is not taken as permission.
  // The two failure texts differ to show whether the check or the rename itself went wrong.
  if (auto err = call(ctx, ZORV_RPC(ManagerGetConfiguration), empty, &config)) {
    return callFailed("failed to check if user rename is allowed: ", err);
  }
  // A refusal is an error of its own, raised before any rename request is built, so the user reads
  // the reason from the configuration check and not a failure of the rename call.
  if (!config.rename()) {
    return util::Error::New("user rename is not allowed by server configuration");
  }

  pb::User::RenameReq req;
  req.set_account_id(f.accountID);
  req.set_username(f.newUsername);
  pb::Empty resp;
  if (auto err = call(ctx, ZORV_RPC(UserRename), req, &resp)) {
    return callFailed("user rename failed: ", err);
  }
  // Reached when both calls have succeeded. The new name is taken from the flags, since the rename
  // reply is an empty message.
  std::cout << "Successfully renamed user to '" << f.newUsername
            << "'. Please login again with the new username.\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user reset-pwd

namespace {

// Target of the flags of `user reset-pwd`. The password field holds what the flag gave; the value
// sent is the one passwordOrAsk returns.
struct UserResetPasswordFlags {
  std::string accountID;
  std::string newPassword;
};
util::Error runResetPassword(UserResetPasswordFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newResetPasswordCmd() {
  auto flags = std::make_shared<UserResetPasswordFlags>();
  auto c = newLeafCmd("reset-pwd", "Reset password for user", "Reset password for user/admin.");
  c->Flags().StringVarP(&flags->accountID, "account-id", "u", "", "Account ID for Reset Password");
  c->Flags().StringVarP(&flags->newPassword, "new-pwd", "n", "", "New password for Reset Password");
  // Marks the flag as secret by name, so it must follow the registration above. The required marks
  // below then demand both the account and the password flag.
  c->Flags().SetSecret("new-pwd");
  c->MarkFlagRequired("account-id");
  c->MarkFlagRequired("new-pwd");
  c->SetRunE(runWith(flags, runResetPassword));
  return c;
}

namespace {

util::Error runResetPassword(UserResetPasswordFlags& f) {
  // Turns the flag's value into the password to send, with the given text as the prompt. An error
  // returns before the request is built, so the old password stays in place. Use the result from
  // here on, not f.newPassword, as the two can differ.
  util::Result<std::string> password = passwordOrAsk(f.newPassword, "New password: ");
  if (!password.ok()) return password.error();
  pb::User::UpdatePasswordReq req;
  req.set_account_id(f.accountID);
  req.set_password(*password);
  return callAndConfirm(ZORV_RPC(UserUpdatePassword), req, "reset password failed: ",
                        "Successfully reset password for user " + f.accountID + "\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// User groups. Every command names the group's space with --space-id.

namespace {

// Stores the address of `spaceID` in the flag, so the argument must be a field of the shared flags
// struct; a local variable of the builder would be gone when the flag is parsed. The required mark
// is set here, so a command that calls this cannot forget it.
void bindUserGroupSpace(cli::Command& c, std::string& spaceID) {
  c.Flags().StringVar(&spaceID, "space-id", "", "(Required) Space the user group belongs to");
  c.MarkFlagRequired("space-id");
}

// --group-name/-g, the group most commands act on.
void bindUserGroupName(cli::Command& c, std::string& userGroupName) {
  // The same lifetime rule as for the space applies to `userGroupName`. `delete` and `members`
  // call the group --name instead, and `update` registers --group-name itself to give it another
  // help text.
  c.Flags().StringVarP(&userGroupName, "group-name", "g", "", "(Required) User group name");
  c.MarkFlagRequired("group-name");
}

// Keeps "no ceiling was sent" apart from "a ceiling with default values": calling access()
// directly would return a default message in both cases. The pointer refers into `group`, so it is
// valid only as long as that message lives and is not changed.
const pb::Access* accessOf(const pb::Space::UserGroupInfo& group) {
  return group.has_access() ? &group.access() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user-group create

namespace {

// Target of the flags of `user-group create`. There is no field for an identifier, since the
// server allocates it; the display name is the only name the user chooses.
struct createUserGroupFlags {
  std::string spaceID;
  std::string displayName;
  accessFlags access;
};
util::Error runCreateUserGroup(createUserGroupFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newCreateUserGroupCmd() {
  auto flags = std::make_shared<createUserGroupFlags>();
  auto c = newLeafCmd(
      "create", "Create user group",
      "Create a usage user group under an enterprise space.\n\n"
      "The group's identifier is allocated by the server's identity service; read it back "
      "with 'user-group list'. --display-name is what the group shows as. The access ceiling "
      "can be set too; it defaults to unlimited.");
  c->Flags().StringVarP(&flags->displayName, "display-name", "n", "",
                        "Display name for the new user group");
  c->MarkFlagRequired("display-name");
  // Adds the flags of the access ceiling, which write into the nested struct. `update` binds the
  // same set, so a new ceiling flag in accessFlags shows up in both commands.
  flags->access.bind(*c);
  bindUserGroupSpace(*c, flags->spaceID);
  c->SetRunE(runWith(flags, runCreateUserGroup));
  return c;
}

namespace {

util::Error runCreateUserGroup(createUserGroupFlags& f) {
  // The access message is assigned whether or not ceiling flags were given, so the request always
  // has one; the flags' defaults then stand for unlimited. The success line shows the display
  // name, because the allocated identifier is not read from the reply.
  pb::Space::CreateUserGroupReq req;
  req.set_space_id(f.spaceID);
  req.set_display_name(f.displayName);
  *req.mutable_access() = f.access.toAccess();
  return callAndConfirm(ZORV_RPC(SpaceCreateUserGroup), req, "user group creation failed: ",
                        "Successfully created new user group '" + f.displayName + "'\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user-group delete

namespace {

struct deleteUserGroupFlags {
  std::string spaceID;
  std::string groupName;
};
util::Error runDeleteUserGroup(deleteUserGroupFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newDeleteUserGroupCmd() {
  auto flags = std::make_shared<deleteUserGroupFlags>();
  auto c = newLeafCmd("delete", "Delete user group",
                      "Delete existing user group based on user group name");
  // The short flag -n changes meaning between the group commands: here it is the group to delete,
  // in `create` and `update` the display name, and in the two network commands the network ID.
  c->Flags().StringVarP(&flags->groupName, "name", "n", "", "User group name to be deleted");
  c->MarkFlagRequired("name");
  bindUserGroupSpace(*c, flags->spaceID);
  c->SetRunE(runWith(flags, runDeleteUserGroup));
  return c;
}

namespace {

// The name sent is the group's identifier, the one `user-group list` shows in its Identifier
// column, and not the display name.
util::Error runDeleteUserGroup(deleteUserGroupFlags& f) {
  pb::Space::UserGroupName req;
  req.set_space_id(f.spaceID);
  req.set_user_group_name(f.groupName);
  return callAndConfirm(ZORV_RPC(SpaceDeleteUserGroup), req, "user group delete failed: ",
                        "Successfully deleted user group '" + f.groupName + "'\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user-group list

namespace {

// Combines the inherited paging with the space and the name filter; the space is required and the
// filter may stay empty.
struct listUserGroupFlags : listPageFlags {
  std::string spaceID;
  std::string filter;
};
util::Error runListUserGroup(listUserGroupFlags& f);

// One prepared line of the listing, every cell as text.
struct rowData {
  // The header, the underline and the data rows are all filled by position from brace lists. Since
  // every field is a string, reordering the fields still compiles but moves texts into the wrong
  // columns, so the three lists must change together.
  std::string displayName;
  std::string groupName;
  std::string networks;
  std::string users;
  std::string limitType;
  std::string trafficLimit;
};

}  // namespace

std::unique_ptr<cli::Command> newListUserGroupCmd() {
  auto flags = std::make_shared<listUserGroupFlags>();
  auto c = newLeafCmd("list", "List user group",
                      "List a space's user groups with their access control policies.\n\n"
                      "Examples:\n"
                      "  # The user groups of a space\n"
                      "  zorv-manager-cli user-group list --space-id <space-id>\n\n"
                      "  # Only the groups whose name matches sales\n"
                      "  zorv-manager-cli user-group list --space-id <space-id> --name sales");
  c->Flags().StringVar(&flags->filter, "name", "", "Filter by user group name");
  flags->bind(*c);
  bindUserGroupSpace(*c, flags->spaceID);
  c->SetRunE(runWith(flags, runListUserGroup));
  return c;
}

namespace {

// Writes one line of the listing: the first four cells padded to their columns' display
// widths, the limit type left-justified in 17 characters, the traffic limit as it is.
void printUserGroupLine(const rowData& row, const std::vector<int>& widths) {
  // `widths` must have at least four entries; they are read by index without a check. With a first
  // width of 12, "Sales" gets seven spaces of padding and then the two-space gap. The first four
  // cells are measured in display columns, the same measure that the listing uses to find the
  // widths.
  std::cout << term::padString(row.displayName, widths[0]) << "  "
            << term::padString(row.groupName, widths[1]) << "  "
            << term::padString(row.networks, widths[2]) << "  "
            << term::padString(row.users, widths[3]) << "  " << util::PadRight(row.limitType, 17)
            << "  " << row.trafficLimit << "\n";
}

// Works in two passes: the callback stores the rows and widens the columns, and printing starts
// when the call has succeeded. The first line cannot be written earlier, because its padding
// depends on the longest name on the page.
util::Error runListUserGroup(listUserGroupFlags& f) {
  // Has to run before the page values are copied into the request. This listing does it itself
  // because listAccounts builds a request for accounts, not for groups.
  f.normalize();
  pb::Space::ListUserGroupReq req;
  req.set_space_id(f.spaceID);
  req.set_keyword(f.filter);
  req.set_page(static_cast<int32_t>(f.page));
  req.set_page_size(static_cast<int32_t>(f.pageSize));
  const rowData header{"Display Name", "Identifier", "Networks", "Users", "Limit", "Traffic Limit"};
  // Networks and Users stay as wide as their headers; longer numbers push their line right.
  std::vector<int> widths = {term::displayWidth(header.displayName),
                             term::displayWidth(header.groupName),
                             term::displayWidth(header.networks), term::displayWidth(header.users)};
  std::vector<rowData> rows;
  pb::Space::UserGroupList resp;
  if (auto err = authCallRows<pb::Space::UserGroupInfo>(
          ZORV_RPC(SpaceListUserGroups), req, pb::Space::UserGroupList::kUserGroupsFieldNumber,
          &resp, "failed to get user group list: ", [&](const pb::Space::UserGroupInfo& g) {
            // A column starts at its header's width and only grows: "Display Name" takes 12
            // columns, so a name of 5 leaves the width at 12 and a name of 20 raises it to 20.
            widths[0] = std::max(widths[0], term::displayWidth(g.display_name()));
            widths[1] = std::max(widths[1], term::displayWidth(g.user_group_name()));
            // The cells are stored as strings of their own, so the row does not depend on `g`
            // after the callback returns. accessOf gives the two limit texts a null pointer when
            // the group has no ceiling.
            rows.push_back({g.display_name(), g.user_group_name(), std::to_string(g.num_networks()),
                            std::to_string(g.num_users()),
                            std::string(accessLimitText(accessOf(g))),
                            accessTrafficListText(accessOf(g))});
          })) {
    return err;
  }
  // The total comes from the rest of the reply and goes above the table. For an empty page the
  // header and underline still follow, with no rows below them.
  printTotalPage("Total User Groups", resp);
  std::cout << "\n";
  printUserGroupLine(header, widths);
  // The underline has the length of the header texts. When a name widens a column the dashes stay
  // short, and the padding keeps the next column in line.
  printUserGroupLine({"------------", "----------", "--------", "-----", "-----", "-------------"},
                     widths);
  for (const rowData& row : rows) printUserGroupLine(row, widths);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user-group members

namespace {

// Has no paging fields, unlike the group listing: the request sends no page or page size.
struct listUserGroupMembersFlags {
  std::string spaceID;
  std::string userGroupName;
  std::string filter;
};
util::Error runListUserGroupMembers(listUserGroupMembersFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newListUserGroupMembersCmd() {
  auto flags = std::make_shared<listUserGroupMembersFlags>();
  auto c = newLeafCmd("members", "List members of a user group",
                      "List members of one of a space's user groups.");
  bindUserGroupSpace(*c, flags->spaceID);
  // Here --name is the group itself and --keyword filters its members. In `list-networks` the
  // group is --group-name and --name is the filter.
  c->Flags().StringVar(&flags->userGroupName, "name", "", "(Required) User group name");
  c->MarkFlagRequired("name");
  c->Flags().StringVar(&flags->filter, "keyword", "", "Filter by username or display name");
  c->SetRunE(runWith(flags, runListUserGroupMembers));
  return c;
}

namespace {

// Collects the members from the reply in a table and counts them on the way. The count covers the
// rows that arrived, so with --keyword it is the number returned for that keyword and not the size
// of the group.
util::Error runListUserGroupMembers(listUserGroupMembersFlags& f) {
  pb::Space::ListUserGroupEntityReq req;
  req.set_space_id(f.spaceID);
  req.set_user_group_name(f.userGroupName);
  req.set_keyword(f.filter);
  memberTable members;
  int64_t received = 0;
  pb::Space::UserList head;
  if (auto err = authCallRows<pb::Space::UserList::Info>(
          ZORV_RPC(SpaceListUserGroupUsers), req, pb::Space::UserList::kUsersFieldNumber, &head,
          "failed to list user group members: ", [&](const pb::Space::UserList::Info& u) {
            // The table and the counter are updated together for each row, which keeps the printed
            // total equal to the number of members added.
            members.add(u);
            ++received;
          })) {
    return err;
  }
  members.print();
  // The rows received, whatever total the manager reports.
  std::cout << "\nTotal Members: " << received << "\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user-group update

namespace {

// Holds the group's identifier as well as its display name: the first selects the group, the
// second is the new value.
struct updateUserGroupFlags {
  std::string spaceID;
  std::string userGroupName;
  std::string displayName;
  accessFlags access;
};
util::Error runUpdateUserGroup(updateUserGroupFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newUpdateUserGroupCmd() {
  auto flags = std::make_shared<updateUserGroupFlags>();
  auto c = newLeafCmd("update", "Update a user group",
                      "Update a user group's display name and access control policies.");
  c->Flags().StringVarP(&flags->userGroupName, "group-name", "g", "",
                        "(Required) Identifier of the user group to update");
  c->Flags().StringVarP(&flags->displayName, "display-name", "n", "",
                        "(Required) Display name to set");
  c->MarkFlagRequired("group-name");
  // Required even when only the ceiling is to change, since the request carries the display name
  // each time and the current one is not read first.
  c->MarkFlagRequired("display-name");
  // None of these flags is required, but leaving them out has an effect: to change just the
  // display name and keep a limited ceiling, the user must give the ceiling's flags again.
  flags->access.bind(*c);
  bindUserGroupSpace(*c, flags->spaceID);
  c->SetRunE(runWith(flags, runUpdateUserGroup));
  return c;
}

namespace {

// The ceiling is replaced whole: an update without ceiling flags makes the group unlimited.
util::Error runUpdateUserGroup(updateUserGroupFlags& f) {
  // Sends the identifier, the display name and the ceiling in one request, without reading the
  // group first. The success line uses the identifier, which this request does not change.
  pb::Space::UpdateUserGroupReq req;
  req.set_space_id(f.spaceID);
  req.set_user_group_name(f.userGroupName);
  req.set_display_name(f.displayName);
  *req.mutable_access() = f.access.toAccess();
  return callAndConfirm(ZORV_RPC(SpaceUpdateUserGroup), req, "failed to update user group: ",
                        "Successfully updated user group '" + f.userGroupName + "'\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user-group add-users and user-group remove-users

namespace {

// Serves both adding and removing accounts, so the two leaves can share one builder and one edit
// function.
struct updateUsersInUserGroup {
  std::string spaceID;
  std::string userGroupName;
  std::vector<std::string> accountIDs;
};

// Adds or removes the accounts: `verb` and `preposition` make the success line
// ("added … to", "removed … from").
util::Error editUserGroupUsers(const updateUsersInUserGroup& f, std::string_view methodName,
                               UnaryMethod<pb::Space::EditUserGroupUsersReq, pb::Empty> method,
                               std::string_view failure, std::string_view verb,
                               std::string_view preposition) {
  pb::Space::EditUserGroupUsersReq req;
  req.set_space_id(f.spaceID);
  req.set_user_group_name(f.userGroupName);
  // The IDs are sent in the order given, and a repeated one is sent twice.
  for (const std::string& id : f.accountIDs) req.add_account_ids(id);
  // The number in the success line counts the IDs sent, not the memberships changed: three IDs of
  // which one is already in the group still read "added 3 user(s)".
  return callAndConfirm(methodName, method, req, failure,
                        "Successfully " + std::string(verb) + " " +
                            std::to_string(f.accountIDs.size()) + " user(s) " +
                            std::string(preposition) + " user group '" + f.userGroupName + "'\n");
}

// ZORV_RPC expands to two arguments, the method's name and the method itself, which is how these
// five written arguments fill six parameters. Adding and removing share one request type, so the
// remaining differences are the texts.
util::Error runAddUsersToUserGroup(updateUsersInUserGroup& f) {
  return editUserGroupUsers(f, ZORV_RPC(SpaceAddUsersToUserGroup),
                            "failed to add users to user group: ", "added", "to");
}
util::Error runRemoveUsersFromUserGroup(updateUsersInUserGroup& f) {
  return editUserGroupUsers(f, ZORV_RPC(SpaceRemoveUsersFromUserGroup),
                            "failed to remove users from user group: ", "removed", "from");
}

// Builds either of the two leaves from its texts and its run function. `run` is a plain function
// pointer, so it cannot carry state; everything it needs comes from the flags struct. The strings
// are taken by value and moved on, and must not be read again after that.
std::unique_ptr<cli::Command> newEditUserGroupUsersCmd(
    std::string use, std::string shortText, std::string longText, std::string accountIDsUsage,
    util::Error (*run)(updateUsersInUserGroup&)) {
  auto flags = std::make_shared<updateUsersInUserGroup>();
  auto c = newLeafCmd(std::move(use), std::move(shortText), std::move(longText));
  bindUserGroupName(*c, flags->userGroupName);
  c->Flags().StringSliceVarP(&flags->accountIDs, "account-ids", "a", {},
                             std::move(accountIDsUsage));
  c->MarkFlagRequired("account-ids");
  bindUserGroupSpace(*c, flags->spaceID);
  c->SetRunE(runWith(flags, run));
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newAddUsersToUserGroupCmd() {
  return newEditUserGroupUsersCmd(
      "add-users", "Add users to a user group",
      "Add users to a user group. Accounts already in the group are left as they are.",
      "(Required) Account IDs to add (-a id1 -a id2)", runAddUsersToUserGroup);
}

std::unique_ptr<cli::Command> newRemoveUsersFromUserGroupCmd() {
  return newEditUserGroupUsersCmd(
      "remove-users", "Remove users from a user group",
      "Remove users from a user group. Accounts not in the group are left as they are.",
      "(Required) Account IDs to remove (-a id1 -a id2)", runRemoveUsersFromUserGroup);
}

// ---------------------------------------------------------------------------------------------
// user-group add-network and user-group remove-network

namespace {

// Serves both granting and revoking. It holds one network ID, where the account edits take a list,
// so each run changes one network.
struct editNetworkInUserGroupFlags {
  std::string spaceID;
  std::string userGroupName;
  std::string networkID;
};

// Grants or revokes the network: `verb`, `infinitive` and `preposition` make the texts
// ("granted"/"grant" … "to", "revoked"/"revoke" … "from").
util::Error editUserGroupNetwork(const editNetworkInUserGroupFlags& f, std::string_view methodName,
                                 UnaryMethod<pb::Space::EditUserGroupNetworkReq, pb::Empty> method,
                                 std::string_view verb, std::string_view infinitive,
                                 std::string_view preposition) {
  pb::Space::EditUserGroupNetworkReq req;
  req.set_space_id(f.spaceID);
  req.set_user_group_name(f.userGroupName);
  req.set_network_id(f.networkID);
  // Shared by the failure and the success text. For network n1 and group g1 it reads "network 'n1'
  // to user group 'g1'", which gives "Successfully granted network 'n1' to user group 'g1'" or
  // "failed to grant network 'n1' to user group 'g1': ".
  const std::string what = "network '" + f.networkID + "' " + std::string(preposition) +
                           " user group '" + f.userGroupName + "'";
  // The texts built here are temporaries that live until the call returns, so passing them on as
  // views is valid for the length of the call but not beyond it.
  return callAndConfirm(methodName, method, req,
                        "failed to " + std::string(infinitive) + " " + what + ": ",
                        "Successfully " + std::string(verb) + " " + what + "\n");
}

// The last three arguments are the past form, the base form and the preposition. All are string
// views, so exchanging them would compile and just garble the messages.
util::Error runAddNetworkToUserGroup(editNetworkInUserGroupFlags& f) {
  return editUserGroupNetwork(f, ZORV_RPC(SpaceAddNetworkToUserGroup), "granted", "grant", "to");
}
util::Error runRemoveNetworkFromUserGroup(editNetworkInUserGroupFlags& f) {
  return editUserGroupNetwork(f, ZORV_RPC(SpaceRemoveNetworkFromUserGroup), "revoked", "revoke",
                              "from");
}

// Follows the builder for the account edits: the run function chooses between granting and
// revoking, and the flags are the same for both leaves. The group, the network and the space are
// all required.
std::unique_ptr<cli::Command> newEditUserGroupNetworkCmd(
    std::string use, std::string shortText, std::string longText, std::string networkIDUsage,
    util::Error (*run)(editNetworkInUserGroupFlags&)) {
  auto flags = std::make_shared<editNetworkInUserGroupFlags>();
  auto c = newLeafCmd(std::move(use), std::move(shortText), std::move(longText));
  bindUserGroupName(*c, flags->userGroupName);
  c->Flags().StringVarP(&flags->networkID, "network-id", "n", "", std::move(networkIDUsage));
  c->MarkFlagRequired("network-id");
  bindUserGroupSpace(*c, flags->spaceID);
  c->SetRunE(runWith(flags, run));
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> newAddNetworkToUserGroupCmd() {
  return newEditUserGroupNetworkCmd("add-network", "Grant a network to a user group",
                                    "Grant a network to a user group.",
                                    "(Required) Network ID to grant", runAddNetworkToUserGroup);
}

std::unique_ptr<cli::Command> newRemoveNetworkFromUserGroupCmd() {
  return newEditUserGroupNetworkCmd(
      "remove-network", "Revoke a network from a user group", "Revoke a network from a user group.",
      "(Required) Network ID to revoke", runRemoveNetworkFromUserGroup);
}

// ---------------------------------------------------------------------------------------------
// user-group info

namespace {

struct getUserGroupFlags {
  std::string spaceID;
  std::string userGroupName;
};
util::Error runGetUserGroup(getUserGroupFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newGetUserGroupCmd() {
  auto flags = std::make_shared<getUserGroupFlags>();
  auto c = newLeafCmd("info", "Get a user group's ceiling, networks and users",
                      "Get one user group's whole content.");
  bindUserGroupName(*c, flags->userGroupName);
  bindUserGroupSpace(*c, flags->spaceID);
  c->SetRunE(runWith(flags, runGetUserGroup));
  return c;
}

namespace {

// Prints the group's ceiling and the numbers of its users and networks. The entries behind those
// numbers come from `members` and `list-networks`, which make calls of their own.
util::Error runGetUserGroup(getUserGroupFlags& f) {
  pb::Space::UserGroupName req;
  req.set_space_id(f.spaceID);
  req.set_user_group_name(f.userGroupName);
  pb::Space::UserGroupInfo g;
  if (auto err = authCall(ZORV_RPC(SpaceGetUserGroup), req, &g,
                          "failed to get user group '" + f.userGroupName + "': ")) {
    return err;
  }
  // accessOf returns a pointer into `g`, which stays alive until the end of the function, so both
  // limit lines can use it. The traffic text comes from another helper than the one the listing
  // uses, so a change to one does not reach the other.
  std::cout << "User group info:\n"
            << "  Identifier    : " << g.user_group_name() << "\n"
            << "  Display Name  : " << g.display_name() << "\n"
            << "  Users         : " << g.num_users() << "\n"
            << "  Networks      : " << g.num_networks() << "\n"
            << "  Limit         : " << accessLimitText(accessOf(g)) << "\n"
            << "  Traffic Limit : " << accessTrafficInfoText(accessOf(g)) << "\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// user-group list-networks

namespace {

// `filter` applies to network names, while the group is selected exactly by its identifier. As
// with the members, no paging is sent.
struct listUserGroupNetworksFlags {
  std::string spaceID;
  std::string userGroupName;
  std::string filter;
};
util::Error runListUserGroupNetworks(listUserGroupNetworksFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newListUserGroupNetworksCmd() {
  auto flags = std::make_shared<listUserGroupNetworksFlags>();
  auto c = newLeafCmd("list-networks", "List the networks a user group grants",
                      "List the networks one user group grants.");
  bindUserGroupName(*c, flags->userGroupName);
  // The filter is optional; when it is left out, an empty keyword goes into the request.
  c->Flags().StringVar(&flags->filter, "name", "", "Filter by network name");
  bindUserGroupSpace(*c, flags->spaceID);
  c->SetRunE(runWith(flags, runListUserGroupNetworks));
  return c;
}

namespace {

util::Error runListUserGroupNetworks(listUserGroupNetworksFlags& f) {
  pb::Space::ListUserGroupEntityReq req;
  req.set_space_id(f.spaceID);
  req.set_user_group_name(f.userGroupName);
  req.set_keyword(f.filter);
  // The table starts with its header and underline as ordinary rows, so printTable can size the
  // columns over everything at once. The rows added by the callback must have their cells in this
  // order of columns.
  std::vector<std::vector<std::string>> rows = {
      {"NETWORK ID", "NETWORK NAME", "ROUTED CIDRS", "NODES", "TRAFFIC USED"},
      {"----------", "------------", "------------", "-----", "------------"}};
  pb::Space::UserGroupNetworkList head;
  if (auto err = authCallRows<pb::Space::UserGroupNetworkList::Info>(
          ZORV_RPC(SpaceListUserGroupNetworks), req,
          pb::Space::UserGroupNetworkList::kNetworksFieldNumber, &head,
          "failed to get the networks under user group '" + f.userGroupName + "': ",
          [&](const pb::Space::UserGroupNetworkList::Info& n) {
            rows.push_back(grantedNetworkRow(n));
          })) {
    return err;
  }
  // The 2 stands for the header and the underline: three networks make five rows and print 3, and
  // no networks print 0. The subtraction cannot wrap below zero, because those two rows are there
  // from the start. Adding another fixed row means changing this number too.
  std::cout << "\nTotal Networks: " << rows.size() - 2 << "\n\n";
  term::printTable(rows);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// the `user` and `user-group` groups

std::unique_ptr<cli::Command> newUserCmd() {
  // A leaf can be reached from the command line only when it is added to its group here; writing
  // its builder is not enough.
  auto user = newGroupCmd(
      "user", "Manage users",
      "Commands for managing regular users including listing, deleting and batch creating");
  user->AddCommand(newCreateUserCmd());
  user->AddCommand(newCreateBatchCmd());
  user->AddCommand(newListAdminCmd());
  user->AddCommand(newDeleteUserCmd());
  user->AddCommand(newListUserCmd());
  // AddCommand takes ownership of the new group and returns a plain pointer to it, which is used
  // to hang the two update leaves below it. The pointer must not be deleted, and it is usable only
  // while `user` keeps the group.
  cli::Command* update =
      user->AddCommand(newGroupCmd("update", "Update regular user settings",
                                   "Update a regular user's device limit and MFA enabled flag"));
  update->AddCommand(newUserUpdateMfaCmd());
  update->AddCommand(newUserUpdateDeviceLimitCmd());
  user->AddCommand(newGetUserInfoCmd());
  user->AddCommand(newUserRenameCmd());
  user->AddCommand(newResetPasswordCmd());
  return user;
}

// Assembles the group commands in one flat level: `update` is a leaf here, while under `user` it
// is a group with leaves of its own. The caller receives the root and, through it, everything
// added below.
std::unique_ptr<cli::Command> newUserGroupCmd() {
  auto userGroup = newGroupCmd(
      "user-group", "Manage user groups",
      "Commands for managing user groups including creating, deleting, listing and updating "
      "groups");
  userGroup->AddCommand(newCreateUserGroupCmd());
  userGroup->AddCommand(newDeleteUserGroupCmd());
  userGroup->AddCommand(newListUserGroupCmd());
  userGroup->AddCommand(newListUserGroupMembersCmd());
  userGroup->AddCommand(newUpdateUserGroupCmd());
  userGroup->AddCommand(newAddUsersToUserGroupCmd());
  userGroup->AddCommand(newRemoveUsersFromUserGroupCmd());
  userGroup->AddCommand(newAddNetworkToUserGroupCmd());
  userGroup->AddCommand(newRemoveNetworkFromUserGroupCmd());
  userGroup->AddCommand(newGetUserGroupCmd());
  userGroup->AddCommand(newListUserGroupNetworksCmd());
  return userGroup;
}

}  // namespace cmd
