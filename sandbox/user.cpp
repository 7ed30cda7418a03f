// Users and the devices bound to them.

#include <algorithm>
#include <climits>

#include "service.h"

namespace sandbox {

namespace {

using grpc::Status;
using grpc::StatusCode;

// A super administrator counts as a user administrator even when the is_user_admin flag is off.
bool isUserAdmin(const Account& a) { return a.info.is_super_admin() || a.info.is_user_admin(); }

// An administrator changes only accounts of a lower role than its own (and its own account);
// an equal or higher one, the super administrator's above all, needs the super administrator.
Status mayChange(const Call& c, const Account& target) {
  return mayChangeWhatBelongsTo(c, target.info.account_id(), "an account whose role is");
}

// Tells targetAccount how strict to be. With kRead a user administrator may look at any account,
// whatever its role; kChange adds the mayChange test.
enum class Access { kRead, kChange };

// The account `id` names, or the caller's own for an empty id. Another account than the
// caller's own needs a user administrator, and changing it one of a higher role.
Status targetAccount(Call& c, const std::string& id, Access access, Account** out) {
  *out = nullptr;
  // The caller's own account passes with no role test, which is how ordinary users manage their
  // own name, MFA and devices. Handing back c.caller itself also lets handlers recognise this case
  // by comparing pointers.
  if (id.empty() || id == c.caller->info.account_id()) {
    *out = c.caller;
    return Status::OK;
  }
  // Refused before the lookup, so a caller without the role gets the same answer whether or not
  // the id exists.
  if (!isUserAdmin(*c.caller)) return denied("only a user administrator may act on other accounts");
  Account* a = c.store.account(id);
  if (a == nullptr) return notFound("user", "account_id", id);
  if (access == Access::kChange) {
    Status st = mayChange(c, *a);
    if (!st.ok()) return st;
  }
  *out = a;
  // The out pointer is set only once all tests have passed; on each failure above it stays null.
  return Status::OK;
}

// The account as UserGet shows it: with its device counters and what the caller may change.
pb::User::Info shown(const Account& a) {
  // Changes a copy, so the computed values never reach the store. An account with three devices,
  // two of them connected, shows device_num 3, connected true and connected_count 2.
  pb::User::Info u = a.info;
  u.set_device_num(static_cast<int32_t>(a.devices.size()));
  int32_t connected = 0;
  for (const pb::Device::Info& d : a.devices)
    if (d.connected()) ++connected;
  u.set_connected(connected > 0);
  u.set_connected_count(connected);
  u.set_totp(!a.totpSecret.empty());
  return u;
}

// One matching kind is enough, and an empty list lets everyone through. An unknown kind matches
// nobody, so a list holding only unknown kinds gives an empty result.
bool adminKindMatches(const pb::User::Info& u,
                      const google::protobuf::RepeatedPtrField<std::string>& kinds) {
  if (kinds.empty()) return true;
  for (const std::string& k : kinds) {
    if ((k == "superAdmin" && u.is_super_admin()) ||
        (k == "networkAdmin" && u.is_network_admin()) ||
        (k == "operationAdmin" && u.is_operation_admin()) ||
        (k == "userAdmin" && u.is_user_admin()))
      return true;
  }
  return false;
}

// filter_state holds "online"/"connected" or "offline"/"disconnected"; filter_mfa_enabled holds
// "true" or "false". Unknown words keep nothing out.
bool stateMatches(const pb::User::Info& u,
                  const google::protobuf::RepeatedPtrField<std::string>& states) {
  if (states.empty()) return true;
  for (const std::string& s : states) {
    if ((s == "online" || s == "connected") && u.connected()) return true;
    if ((s == "offline" || s == "disconnected") && !u.connected()) return true;
    // An unknown word lets the account through even when it stands beside a known one: the words
    // "online" and "busy" together also keep an offline user.
    if (s != "online" && s != "connected" && s != "offline" && s != "disconnected") return true;
  }
  return false;
}

bool mfaMatches(const pb::User::Info& u,
                const google::protobuf::RepeatedPtrField<std::string>& values) {
  if (values.empty()) return true;
  // The first comparison pairs "true" with MFA on and "false" with MFA off. Naming both words
  // therefore keeps everyone.
  for (const std::string& v : values)
    if ((v == "true") == u.mfa_enabled() && (v == "true" || v == "false")) return true;
  return false;
}

// Takes the time of the call instead of reading the clock again. The handlers that change the
// account record call it themselves; those that change only devices do not.
void touch(Account& a, Clock::time_point now) {
  a.info.set_updated_at(static_cast<int32_t>(Clock::to_time_t(now)));
}

}  // namespace

Status Sandbox::UserGet(grpc::ServerContext* ctx, const pb::User::ID* req, pb::User::Info* out) {
  // A session is enough to enter here, because targetAccount then decides whether the caller may
  // see the account that was named.
  return serve(ctx, "UserGet", Need::kSession, [&](Call& c) {
    Account* a = nullptr;
    Status st = targetAccount(c, req->account_id(), Access::kRead, &a);
    if (!st.ok()) return st;
    *out = shown(*a);
    return Status::OK;
  });
}

Status Sandbox::UserList(grpc::ServerContext* ctx, const pb::User::ListReq* req,
                         pb::User::List* out) {
  return serve(ctx, "UserList", Need::kAdmin, [&](Call& c) {
    std::vector<pb::User::Info> found;
    for (const Account& a : c.store.accounts) {
      // The filters run on the computed form, not on the stored info, because the connected flag
      // that stateMatches reads is derived from the devices in shown.
      const pb::User::Info u = shown(a);
      // An account must pass the keyword and all three filters, while within a single filter one
      // fitting word is enough.
      if (matchesKeyword(req->keyword(),
                         {u.username(), u.display_name(), u.email(), u.account_id()}) &&
          adminKindMatches(u, req->filter_admin()) && stateMatches(u, req->filter_state()) &&
          mfaMatches(u, req->filter_mfa_enabled()))
        found.push_back(u);
    }
    // Paging comes after filtering, so the total counts all matches and not just the users on this
    // page.
    const PageWindow w = pageWindow(found.size(), req->page(), req->page_size());
    out->set_total(static_cast<int32_t>(found.size()));
    out->set_page(static_cast<int32_t>(w.page));
    out->set_page_size(static_cast<int32_t>(w.pageSize));
    for (size_t i = w.begin; i < w.end; ++i) *out->add_users() = found[i];
    return Status::OK;
  });
}

Status Sandbox::UserCreate(grpc::ServerContext* ctx, const pb::User::CreateReq* req, pb::Empty*) {
  return serve(ctx, "UserCreate", Need::kUserAdmin, [&](Call& c) {
    // Every check in this handler, the space lookup included, runs before anything is stored, so a
    // refused request leaves neither an account nor a space member behind.
    if (req->username().empty()) return invalid("username", "a user name is needed");
    if (req->password().empty()) return invalid("password", "a password is needed");
    // Entering needs only a user administrator, so this test stops one from creating an account
    // with administrator rights. Any one of the three flags is enough to require the super
    // administrator.
    if ((req->is_user_admin() || req->is_network_admin() || req->is_operation_admin()) &&
        !c.caller->info.is_super_admin())
      return denied("only the super administrator may create an administrator");
    if (c.store.accountByName(req->username()) != nullptr)
      return exists("user", "username", req->username());
    // The email is optional. Only one that is given must be unique, so many accounts may go
    // without.
    if (!req->email().empty() && c.store.accountByEmail(req->email()) != nullptr)
      return exists("email", "email", req->email());
    Space* space = nullptr;
    if (!req->space_id().empty()) {
      space = c.store.space(req->space_id());
      if (space == nullptr) return notFound("space", "space_id", req->space_id());
    }
    Account a = c.store.newAccount(req->username(), req->username(), req->password(),
                                   static_cast<int32_t>(Clock::to_time_t(c.now)));
    a.info.set_email(req->email());
    a.info.set_is_user_admin(req->is_user_admin());
    a.info.set_is_network_admin(req->is_network_admin());
    a.info.set_is_operation_admin(req->is_operation_admin());
    // The new member starts with all three flags off. The account id must be read here and for the
    // log fields below, before the account is moved into the store.
    if (space != nullptr) space->members.push_back({a.info.account_id(), false, false, false});
    c.note = "created user " + req->username();
    c.fields["account_id"] = a.info.account_id();
    c.store.accounts.push_back(std::move(a));
    return Status::OK;
  });
}

Status Sandbox::UserCreateInBatch(grpc::ServerContext* ctx, const pb::User::CreateBatch* req,
                                  pb::User::CreateResult* out) {
  return serve(ctx, "UserCreateInBatch", Need::kUserAdmin, [&](Call& c) {
    if (req->user_prefix().empty()) return invalid("user_prefix", "a name prefix is needed");
    // The upper limit comes from the configuration and is itself allowed: with a limit of 50, a
    // total of 50 passes and 51 is refused.
    const int64_t limit = c.store.config.batch_create_user();
    if (req->user_total() < 1 || req->user_total() > limit)
      return invalid("user_total", "between 1 and " + std::to_string(limit) + " users at a time");
    // The space is looked up once before the loop, so a wrong id fails the call before the first
    // account is made.
    Space* space = nullptr;
    if (!req->space_id().empty()) {
      space = c.store.space(req->space_id());
      if (space == nullptr) return notFound("space", "space_id", req->space_id());
    }
    int n = 1;
    // Two counters run here: n numbers the candidate names and made counts the accounts created.
    // The step ++n also runs after continue, so taken names are passed over without reducing the
    // total. With prefix lab, total 3 and lab2 taken, the new users are lab1, lab3 and lab4.
    for (int64_t made = 0; made < req->user_total(); ++n) {
      const std::string name = req->user_prefix() + std::to_string(n);
      if (c.store.accountByName(name) != nullptr) continue;
      // Each account gets a password of its own. It goes back to the caller in the result below,
      // paired with the user name.
      const std::string password = randomPassword();
      Account a =
          c.store.newAccount(name, name, password, static_cast<int32_t>(Clock::to_time_t(c.now)));
      // Must come before the move on the next line, which leaves a without a dependable account
      // id.
      if (space != nullptr) space->members.push_back({a.info.account_id(), false, false, false});
      c.store.accounts.push_back(std::move(a));
      auto* u = out->add_users();
      u->set_username(name);
      u->set_password(password);
      ++made;
    }
    c.note =
        "created " + std::to_string(req->user_total()) + " users named " + req->user_prefix() + "N";
    return Status::OK;
  });
}

Status Sandbox::UserRename(grpc::ServerContext* ctx, const pb::User::RenameReq* req, pb::Empty*) {
  return serve(ctx, "UserRename", Need::kSession, [&](Call& c) {
    Account* a = nullptr;
    Status st = targetAccount(c, req->account_id(), Access::kChange, &a);
    if (!st.ok()) return st;
    if (req->username().empty()) return invalid("username", "a user name is needed");
    Account* other = c.store.accountByName(req->username());
    // Finding the account itself under the new name is no conflict, so sending the present name
    // again succeeds.
    if (other != nullptr && other != a) return exists("user", "username", req->username());
    // Written before the change, while the old user name can still be read.
    c.note = "renamed user " + a->info.username() + " to " + req->username();
    // The display name follows the user name as long as the two are equal, and one that was set
    // separately is kept. Renaming ann to bob turns a display name of ann into bob but leaves Ann
    // Lee alone. The test has to run before set_username, or it would compare with the new name.
    if (a->info.display_name() == a->info.username()) a->info.set_display_name(req->username());
    a->info.set_username(req->username());
    touch(*a, c.now);
    return Status::OK;
  });
}

Status Sandbox::UserUpdateMFA(grpc::ServerContext* ctx, const pb::User::UpdateMfaReq* req,
                              pb::Empty*) {
  return serve(ctx, "UserUpdateMFA", Need::kSession, [&](Call& c) {
    Account* a = nullptr;
    Status st = targetAccount(c, req->account_id(), Access::kChange, &a);
    if (!st.ok()) return st;
    a->info.set_mfa_enabled(req->mfa_enabled());
    // The session that switched its own MFA on has proved itself already.
    if (a == c.caller && req->mfa_enabled()) c.session->mfaPassed = true;
    touch(*a, c.now);
    c.note = std::string(req->mfa_enabled() ? "enabled" : "disabled") + " MFA for user " +
             a->info.username();
    return Status::OK;
  });
}

Status Sandbox::UserUpdatePassword(grpc::ServerContext* ctx, const pb::User::UpdatePasswordReq* req,
                                   pb::Empty*) {
  return serve(ctx, "UserUpdatePassword", Need::kSession, [&](Call& c) {
    Account* a = nullptr;
    // An empty account id resolves to the caller here as well, so the refusal below covers both
    // ways of naming one's own account.
    Status st = targetAccount(c, req->account_id(), Access::kChange, &a);
    if (!st.ok()) return st;
    // A reset needs no old password: one's own changes through the password flow, which asks.
    if (a == c.caller)
      return denied("an account changes its own password with the old one (the password flow)");
    if (req->password().empty()) return invalid("password", "a password is needed");
    a->password = req->password();
    a->info.set_has_password(true);
    // Ends the sessions opened before the reset, so that whoever signed in with the old password
    // does not stay signed in.
    c.store.revokeSessionsOf(a->info.account_id());
    touch(*a, c.now);
    c.note = "reset the password of user " + a->info.username();
    return Status::OK;
  });
}

Status Sandbox::UserUpdateDeviceLimit(grpc::ServerContext* ctx,
                                      const pb::User::UpdateDeviceLimitReq* req, pb::Empty*) {
  return serve(ctx, "UserUpdateDeviceLimit", Need::kUserAdmin, [&](Call& c) {
    // Looks the id up directly instead of through targetAccount, so an empty id does not stand for
    // the caller, and mayChange has to be called by hand.
    Account* a = c.store.account(req->account_id());
    if (a == nullptr) return notFound("user", "account_id", req->account_id());
    Status st = mayChange(c, *a);
    if (!st.ok()) return st;
    // Both ends are allowed: 0 and 1000 pass, -1 and 1001 do not. The test runs on the value as
    // requested, before the cast to 32 bits could alter it.
    if (req->device_limit() < 0 || req->device_limit() > 1000)
      return invalid("device_limit", "a device limit is between 0 and 1000");
    a->info.set_device_limit(static_cast<int32_t>(req->device_limit()));
    touch(*a, c.now);
    c.note = "set the device limit of user " + a->info.username() + " to " +
             std::to_string(req->device_limit());
    return Status::OK;
  });
}

Status Sandbox::UserDelete(grpc::ServerContext* ctx, const pb::User::ID* req, pb::Empty*) {
  return serve(ctx, "UserDelete", Need::kUserAdmin, [&](Call& c) {
    // Elsewhere an empty id means the caller's own account. For a deletion it is refused outright,
    // so a forgotten id cannot pick an account.
    if (req->account_id().empty()) return invalid("account_id", "an account id is needed");
    Account* a = c.store.account(req->account_id());
    if (a == nullptr) return notFound("user", "account_id", req->account_id());
    // This and the can_delete test come before the role test, so they hold for the super
    // administrator too.
    if (a == c.caller) return denied("an account cannot delete itself");
    if (!a->info.can_delete()) return denied("this account cannot be deleted");
    Status st = mayChange(c, *a);
    if (!st.ok()) return st;
    // The note has to be composed before removeAccount, after which a must not be used any more.
    c.note = "deleted user " + a->info.username();
    c.fields["account_id"] = req->account_id();
    c.store.removeAccount(req->account_id());
    return Status::OK;
  });
}

Status Sandbox::UserListDevice(grpc::ServerContext* ctx, const pb::User::ID* req,
                               pb::Device::List* out) {
  return serve(ctx, "UserListDevice", Need::kSession, [&](Call& c) {
    Account* a = nullptr;
    Status st = targetAccount(c, req->account_id(), Access::kRead, &a);
    if (!st.ok()) return st;
    for (const pb::Device::Info& d : a->devices) {
      pb::Device::Info* shownDevice = out->add_device_infos();
      *shownDevice = d;
      // Set on the copy in the answer, not on the stored device. Only the device of the present
      // session is marked, and only in the caller's own list, so an administrator looking at
      // another user's devices sees none marked as current.
      shownDevice->set_current(a == c.caller && d.id() == c.session->deviceId);
    }
    return Status::OK;
  });
}

namespace {

// The pointer leads into the account's device list: writing through it changes the stored device,
// and it goes stale as soon as the list is altered. Null means that the device is not bound to
// this account, even if another account has it.
pb::Device::Info* deviceOf(Account& a, const std::string& id) {
  auto it = std::find_if(a.devices.begin(), a.devices.end(),
                         [&](const pb::Device::Info& d) { return d.id() == id; });
  return it == a.devices.end() ? nullptr : &*it;
}

}  // namespace

Status Sandbox::DeviceUnbind(grpc::ServerContext* ctx, const pb::Device::UnbindReq* req,
                             pb::Empty*) {
  return serve(ctx, "DeviceUnbind", Need::kSession, [&](Call& c) {
    Account* a = nullptr;
    Status st = targetAccount(c, req->account_id(), Access::kChange, &a);
    if (!st.ok()) return st;
    pb::Device::Info* d = deviceOf(*a, req->device_id());
    if (d == nullptr) return notFound("device", "device_id", req->device_id());
    // The device name must be read now, because d points into the list that is erased from below.
    c.note = "unbound device " + d->name() + " of user " + a->info.username();
    // Sessions opened from the device end with it.
    for (Session& s : c.store.sessions)
      if (s.accountId == a->info.account_id() && s.deviceId == req->device_id()) s.revoked = true;
    // Drops the exposed mark as well, so that no id stays in the set for a device that is no
    // longer bound.
    a->exposedDevices.erase(req->device_id());
    std::erase_if(a->devices,
                  [&](const pb::Device::Info& x) { return x.id() == req->device_id(); });
    return Status::OK;
  });
}

Status Sandbox::DeviceRename(grpc::ServerContext* ctx, const pb::Device::RenameReq* req,
                             pb::Empty*) {
  return serve(ctx, "DeviceRename", Need::kSession, [&](Call& c) {
    Account* a = nullptr;
    Status st = targetAccount(c, req->account_id(), Access::kChange, &a);
    if (!st.ok()) return st;
    pb::Device::Info* d = deviceOf(*a, req->device_id());
    if (d == nullptr) return notFound("device", "device_id", req->device_id());
    if (req->device_name().empty()) return invalid("device_name", "a device name is needed");
    // Takes the old name for the note before set_name overwrites it.
    c.note = "renamed device " + d->name() + " to " + req->device_name();
    d->set_name(req->device_name());
    return Status::OK;
  });
}

Status Sandbox::DeviceSetExposed(grpc::ServerContext* ctx, const pb::Device::SetExposedReq* req,
                                 pb::Empty*) {
  return serve(ctx, "DeviceSetExposed", Need::kSession, [&](Call& c) {
    Account* a = nullptr;
    Status st = targetAccount(c, req->account_id(), Access::kChange, &a);
    if (!st.ok()) return st;
    pb::Device::Info* d = deviceOf(*a, req->device_id());
    // An id enters the exposed set only after the device was found on this account, so the set
    // gains no unknown ids here.
    if (d == nullptr) return notFound("device", "device_id", req->device_id());
    if (req->exposed()) {
      a->exposedDevices.insert(req->device_id());
    } else {
      // Isolating a device that was not exposed removes nothing and still succeeds, so the call
      // may be repeated.
      a->exposedDevices.erase(req->device_id());
    }
    c.note = std::string(req->exposed() ? "exposed" : "isolated") + " device " + d->name();
    return Status::OK;
  });
}

}  // namespace sandbox
