// Spaces (tenants), their members and admin roles, and user groups with their members and
// granted networks.

#include <algorithm>

#include "service.h"

namespace sandbox {

namespace {

using grpc::Status;

// The reply types share these three setters but no common type is used here, hence the template.
// The total is the number of matches before the page is cut out, so a client can work out how many
// pages there are. Page and size come from the computed window, not straight from the request.
template <class Out>
void echoPage(Out* out, size_t total, const PageWindow& w) {
  out->set_total(static_cast<int32_t>(total));
  out->set_page(static_cast<int32_t>(w.page));
  out->set_page_size(static_cast<int32_t>(w.pageSize));
}

// The counts are worked out on a copy at the time of reading, so nothing that adds or removes
// members, networks or nodes has to keep a counter in step. Each call walks all networks and all
// nodes of the store, and SpaceList makes one such call for each matching space, also for those
// outside the requested page.
pb::Space::Info shownSpace(Store& store, const Space& s) {
  pb::Space::Info info = s.info;
  info.set_num_members(static_cast<int32_t>(s.members.size()));
  int32_t networks = 0;
  for (const pb::Network::Info& n : store.networks)
    if (n.space_id() == s.info.space_id()) ++networks;
  info.set_num_networks(networks);
  int32_t nodes = 0;
  for (const ServiceNode& n : store.nodes)
    if (n.info.space_id() == s.info.space_id()) ++nodes;
  info.set_num_nodes(nodes);
  return info;
}

// Builds the public view of an account, with its roles in one space taken from m. A null m is
// allowed: the three role flags then keep their protobuf default, false. SpaceListUserGroupUsers
// relies on this, as it passes the result of memberOf without checking it.
pb::Space::UserList::Info memberInfo(const Account& a, const SpaceMember* m) {
  pb::Space::UserList::Info u;
  u.set_account_id(a.info.account_id());
  u.set_username(a.info.username());
  u.set_display_name(a.info.display_name());
  u.mutable_phone()->set_country_code(a.info.phone().country_code());
  u.mutable_phone()->set_number(a.info.phone().number());
  u.set_email(a.info.email());
  // Only the fact that a secret is stored goes into the reply, not the secret itself.
  u.set_totp(!a.totpSecret.empty());
  u.set_mfa_enabled(a.info.mfa_enabled());
  if (m != nullptr) {
    u.set_is_network_admin(m->networkAdmin);
    u.set_is_user_admin(m->userAdmin);
    u.set_is_normal_admin(m->normalAdmin);
  }
  // This is a number of devices, not a yes or no: an account with three devices, two of them
  // connected, gives 2.
  int32_t connected = 0;
  for (const pb::Device::Info& d : a.devices)
    if (d.connected()) ++connected;
  u.set_connected(connected);
  u.mutable_usage()->set_traffic_used(static_cast<double>(a.info.traffic_used()));
  u.mutable_usage()->mutable_access()->set_unlimited(true);
  return u;
}

// On failure the pointer is null and the status names the id that was looked for, so callers test
// the status before they touch the pointer.
Status findSpace(Call& c, const std::string& id, Space** out) {
  *out = c.store.space(id);
  return *out == nullptr ? notFound("space", "space_id", id) : Status::OK;
}

// The name compared is user_group_name, the id generated by SpaceCreateUserGroup, and not the
// display name. On success both pointers are set, and the group pointer refers to an element of
// the space's own list, so it must not be used after groups have been added to or erased from that
// list.
Status findGroup(Call& c, const std::string& spaceId, const std::string& name, Space** space,
                 UserGroup** out) {
  *out = nullptr;
  // The group pointer was cleared before this step, so an unknown space leaves the caller with
  // null and not with an unset pointer.
  Status st = findSpace(c, spaceId, space);
  if (!st.ok()) return st;
  for (UserGroup& g : (*space)->groups)
    if (g.info.user_group_name() == name) *out = &g;
  return *out == nullptr ? notFound("user_group", "user_group_name", name) : Status::OK;
}

// findSpace and findGroup for a change, which the caller may make only in its own space or in
// one created by a lower role.
Status findSpaceToChange(Call& c, const std::string& id, Space** out) {
  Status st = findSpace(c, id, out);
  // The right to change is asked only once the space is found, so the dereference cannot meet a
  // null pointer. An unknown id therefore answers "not found" before any question of rights.
  return st.ok() ? mayChangeSpace(c, **out) : st;
}

Status findGroupToChange(Call& c, const std::string& spaceId, const std::string& name,
                         Space** space, UserGroup** out) {
  // The group is looked up before the rights are checked. When the change is refused both pointers
  // are already set, so only the status tells a caller whether it may go on.
  Status st = findGroup(c, spaceId, name, space, out);
  return st.ok() ? mayChangeSpace(c, **space) : st;
}

// Roles and memberships of an account change as the account does (user.cpp).
Status mayChangeMember(const Call& c, const std::string& accountId) {
  return mayChangeWhatBelongsTo(c, accountId, "an account whose role is");
}

// Both counts are the lengths of the stored id lists. They include ids that no longer resolve to
// an account or network, which the listing handlers leave out.
pb::Space::UserGroupInfo shownGroup(const UserGroup& g) {
  pb::Space::UserGroupInfo info = g.info;
  info.set_num_users(static_cast<int32_t>(g.members.size()));
  info.set_num_networks(static_cast<int32_t>(g.networks.size()));
  return info;
}

// Gives null for an account that is not a member, and handlers also use it as a plain membership
// test. The pointer refers into the member list, so adding or erasing members can invalidate it.
SpaceMember* memberOf(Space& s, const std::string& accountId) {
  auto it = std::find_if(s.members.begin(), s.members.end(),
                         [&](const SpaceMember& m) { return m.accountId == accountId; });
  return it == s.members.end() ? nullptr : &*it;
}

}  // namespace

Status Sandbox::SpaceList(grpc::ServerContext* ctx, const pb::Space::ListReq* req,
                          pb::Space::List* out) {
  return serve(ctx, "SpaceList", Need::kAdmin, [&](Call& c) {
    // All matches are gathered before paging, because the window is computed from their number.
    std::vector<pb::Space::Info> found;
    for (const Space& s : c.store.spaces) {
      if (!matchesKeyword(req->keyword(), {s.info.space_name(), s.info.space_id()})) continue;
      if (!allows(req->filter_type(), s.info.type())) continue;
      found.push_back(shownSpace(c.store, s));
    }
    const PageWindow w = pageWindow(found.size(), req->page(), req->page_size());
    echoPage(out, found.size(), w);
    // The end is exclusive: a window with begin 40 and end 45 copies found[40] to found[44], five
    // entries.
    for (size_t i = w.begin; i < w.end; ++i) *out->add_spaces() = found[i];
    return Status::OK;
  });
}

Status Sandbox::SpaceCreate(grpc::ServerContext* ctx, const pb::Space::CreateReq* req,
                            pb::Space::Id* out) {
  // The one handler in this group that asks for kSession instead of kAdmin, so the role of the
  // caller is weighed inside the body.
  return serve(ctx, "SpaceCreate", Need::kSession, [&](Call& c) {
    if (req->space_name().empty()) return invalid("space_name", "a space name is needed");
    // Without a type the category follows the caller; only a super administrator chooses.
    const bool super = c.caller->info.is_super_admin();
    // A super administrator gets "enterprise" without a type and "personal" when asking for it.
    // Other callers get "personal" without a type, and are refused below as soon as they name one,
    // even if it is "personal".
    const std::string type =
        !req->type().empty() ? req->type() : (super ? "enterprise" : "personal");
    if (type != "enterprise" && type != "personal")
      return invalid("type", "a space is personal or enterprise");
    if (!super && !req->type().empty())
      return denied("only a super administrator may choose the category of a space");
    // Names are compared exactly and over all spaces, so "Lab" and "lab" count as different. The
    // check comes before newId, so a refused request takes no id.
    for (const Space& s : c.store.spaces)
      if (s.info.space_name() == req->space_name())
        return exists("space", "space_name", req->space_name());
    Space s;
    s.info.set_space_id(c.store.newId("spc"));
    s.info.set_space_name(req->space_name());
    s.info.set_type(type);
    s.info.set_creator_id(c.caller->info.account_id());
    // The creator becomes the first member, with the first two of the three role flags set. The
    // values are positional, so reordering the fields of SpaceMember would silently change the
    // roles given here.
    s.members.push_back({c.caller->info.account_id(), true, true, false});
    // The id has to be read for the reply and the fields before the space is moved into the store
    // below.
    out->set_space_id(s.info.space_id());
    c.note = "created space " + req->space_name();
    c.fields["space_id"] = s.info.space_id();
    c.store.spaces.push_back(std::move(s));
    return Status::OK;
  });
}

Status Sandbox::SpaceRename(grpc::ServerContext* ctx, const pb::Space::RenameReq* req, pb::Empty*) {
  return serve(ctx, "SpaceRename", Need::kAdmin, [&](Call& c) {
    Space* s = nullptr;
    Status st = findSpaceToChange(c, req->space_id(), &s);
    if (!st.ok()) return st;
    if (req->space_name().empty()) return invalid("space_name", "a space name is needed");
    // The note is put together before the name is set, as it needs the old name as well as the new
    // one.
    c.note = "renamed space " + s->info.space_name() + " to " + req->space_name();
    s->info.set_space_name(req->space_name());
    return Status::OK;
  });
}

Status Sandbox::SpaceDelete(grpc::ServerContext* ctx, const pb::Space::Id* req, pb::Empty*) {
  return serve(ctx, "SpaceDelete", Need::kAdmin, [&](Call& c) {
    Space* s = nullptr;
    Status st = findSpaceToChange(c, req->space_id(), &s);
    if (!st.ok()) return st;
    // This copy of the id serves all the comparisons below, so none of them has to go through s,
    // which stops being valid when the space is erased.
    const std::string id = req->space_id();
    // Its networks and nodes go with it: that needs a role that may delete them.
    const bool holdsNetworks =
        std::any_of(c.store.networks.begin(), c.store.networks.end(),
                    [&](const pb::Network::Info& n) { return n.space_id() == id; }) ||
        std::any_of(c.store.nodes.begin(), c.store.nodes.end(),
                    [&](const ServiceNode& n) { return n.info.space_id() == id; });
    // This refusal comes before the first removal, so a denied request leaves the space and all it
    // holds in place. An empty space skips the test and needs only the right to change the space.
    if (holdsNetworks && !c.caller->info.is_super_admin() && !c.caller->info.is_network_admin())
      return denied(
          "deleting a space that holds networks or service nodes needs a network "
          "administrator");
    // The name has to be read now, while s still points to a stored space.
    c.note = "deleted space " + s->info.space_name();
    // The ids are collected first and the networks removed in a second loop, so that
    // store.networks is not changed while it is being walked.
    std::vector<std::string> nets;
    for (const pb::Network::Info& n : c.store.networks)
      if (n.space_id() == id) nets.push_back(n.network_id());
    for (const std::string& n : nets) c.store.removeNetwork(n);
    std::erase_if(c.store.nodes, [&](const ServiceNode& n) { return n.info.space_id() == id; });
    // The space goes last, after its networks and nodes. Its members and user groups are part of
    // the Space object and go with it, and s must not be used from here on.
    std::erase_if(c.store.spaces, [&](const Space& x) { return x.info.space_id() == id; });
    return Status::OK;
  });
}

Status Sandbox::SpaceListUsers(grpc::ServerContext* ctx, const pb::Space::ListUserReq* req,
                               pb::Space::UserList* out) {
  return serve(ctx, "SpaceListUsers", Need::kAdmin, [&](Call& c) {
    Space* s = nullptr;
    Status st = findSpace(c, req->space_id(), &s);
    if (!st.ok()) return st;
    std::vector<pb::Space::UserList::Info> found;
    for (const SpaceMember& m : s->members) {
      const Account* a = c.store.account(m.accountId);
      // A member whose account is no longer found is skipped, so the total here can be lower than
      // the num_members shown for the space.
      if (a == nullptr) continue;
      if (!matchesKeyword(req->keyword(),
                          {a->info.username(), a->info.display_name(), a->info.email()}))
        continue;
      // Passing the member entry makes the role flags those held in this space.
      found.push_back(memberInfo(*a, &m));
    }
    const PageWindow w = pageWindow(found.size(), req->page(), req->page_size());
    echoPage(out, found.size(), w);
    for (size_t i = w.begin; i < w.end; ++i) *out->add_users() = found[i];
    return Status::OK;
  });
}

Status Sandbox::SpaceUpdateUserRole(grpc::ServerContext* ctx,
                                    const pb::Space::UpdateUserRoleReq* req, pb::Empty*) {
  return serve(ctx, "SpaceUpdateUserRole", Need::kAdmin, [&](Call& c) {
    Space* s = nullptr;
    Status st = findSpaceToChange(c, req->space_id(), &s);
    if (!st.ok()) return st;
    SpaceMember* m = memberOf(*s, req->account_id());
    if (m == nullptr) return notFound("space_member", "account_id", req->account_id());
    // A second check beside the one on the space: the caller must also be allowed to change this
    // particular account.
    st = mayChangeMember(c, req->account_id());
    if (!st.ok()) return st;
    // All three flags are overwritten. One that the request leaves out reads as false and takes
    // that role away, so a client changing one role has to send the other two as well.
    m->networkAdmin = req->is_network_admin();
    m->userAdmin = req->is_user_admin();
    m->normalAdmin = req->is_normal_admin();
    c.note = "changed the roles of " + req->account_id() + " in space " + s->info.space_name();
    return Status::OK;
  });
}

Status Sandbox::SpaceRemoveUsers(grpc::ServerContext* ctx, const pb::Space::DeleteUsersReq* req,
                                 pb::Empty*) {
  return serve(ctx, "SpaceRemoveUsers", Need::kAdmin, [&](Call& c) {
    Space* s = nullptr;
    Status st = findSpaceToChange(c, req->space_id(), &s);
    if (!st.ok()) return st;
    if (req->account_ids().empty()) return invalid("account_ids", "no account named");
    // Every id is checked before the first is removed. If the third of three is not a member, the
    // first two keep their membership and the call changes nothing.
    for (const std::string& id : req->account_ids()) {
      if (memberOf(*s, id) == nullptr) return notFound("space_member", "account_id", id);
      st = mayChangeMember(c, id);
      if (!st.ok()) return st;
    }
    // An id given twice is harmless, since the second erase finds nothing, though the note counts
    // it twice.
    for (const std::string& id : req->account_ids()) {
      std::erase_if(s->members, [&](const SpaceMember& m) { return m.accountId == id; });
      // Leaving the space also means leaving its groups. Without this line a group would go on
      // naming someone who is no longer a member, and with that keep its networks granted to them.
      for (UserGroup& g : s->groups) std::erase(g.members, id);
    }
    c.note = "removed " + std::to_string(req->account_ids_size()) + " members from space " +
             s->info.space_name();
    return Status::OK;
  });
}

Status Sandbox::SpaceListUserGroups(grpc::ServerContext* ctx,
                                    const pb::Space::ListUserGroupReq* req,
                                    pb::Space::UserGroupList* out) {
  return serve(ctx, "SpaceListUserGroups", Need::kAdmin, [&](Call& c) {
    Space* s = nullptr;
    Status st = findSpace(c, req->space_id(), &s);
    if (!st.ok()) return st;
    std::vector<pb::Space::UserGroupInfo> found;
    // The filter runs on the stored group, and the counts are filled in only for groups that
    // match.
    for (const UserGroup& g : s->groups)
      if (matchesKeyword(req->keyword(), {g.info.display_name(), g.info.user_group_name()}))
        found.push_back(shownGroup(g));
    const PageWindow w = pageWindow(found.size(), req->page(), req->page_size());
    echoPage(out, found.size(), w);
    for (size_t i = w.begin; i < w.end; ++i) *out->add_user_groups() = found[i];
    return Status::OK;
  });
}

Status Sandbox::SpaceCreateUserGroup(grpc::ServerContext* ctx,
                                     const pb::Space::CreateUserGroupReq* req, pb::Empty*) {
  return serve(ctx, "SpaceCreateUserGroup", Need::kAdmin, [&](Call& c) {
    Space* s = nullptr;
    Status st = findSpaceToChange(c, req->space_id(), &s);
    if (!st.ok()) return st;
    // The request itself may be well formed; it is the state of the space that rules it out, hence
    // FAILED_PRECONDITION and not an invalid argument.
    if (s->info.type() != "enterprise")
      return fail(grpc::StatusCode::FAILED_PRECONDITION, "manager.space.not_enterprise",
                  "user groups belong to enterprise spaces", {{"space_id", req->space_id()}});
    if (req->display_name().empty()) return invalid("display_name", "a group name is needed");
    // Only the groups of this space are compared, so two spaces may each have a group with the
    // same display name.
    for (const UserGroup& g : s->groups)
      if (g.info.display_name() == req->display_name())
        return exists("user_group", "display_name", req->display_name());
    UserGroup g;
    // The generated name is what the other group calls look for, while the display name is only a
    // label. The reply is empty, so a client learns the generated name by listing the groups.
    g.info.set_user_group_name(c.store.newId("grp"));
    g.info.set_display_name(req->display_name());
    *g.info.mutable_access() = req->access();
    c.note = "created user group " + req->display_name();
    // Read before the group is moved into the list.
    c.fields["user_group_name"] = g.info.user_group_name();
    s->groups.push_back(std::move(g));
    return Status::OK;
  });
}

Status Sandbox::SpaceUpdateUserGroup(grpc::ServerContext* ctx,
                                     const pb::Space::UpdateUserGroupReq* req, pb::Empty*) {
  return serve(ctx, "SpaceUpdateUserGroup", Need::kAdmin, [&](Call& c) {
    Space* s = nullptr;
    UserGroup* g = nullptr;
    Status st = findGroupToChange(c, req->space_id(), req->user_group_name(), &s, &g);
    if (!st.ok()) return st;
    // An empty display name means "leave as it is", so a name can be replaced but not cleared.
    if (!req->display_name().empty()) g->info.set_display_name(req->display_name());
    // Presence is tested, not content: an access message that is sent but empty still replaces the
    // stored one. The replacement is whole, so settings missing from the request are not carried
    // over.
    if (req->has_access()) *g->info.mutable_access() = req->access();
    c.note = "updated user group " + g->info.display_name();
    return Status::OK;
  });
}

Status Sandbox::SpaceDeleteUserGroup(grpc::ServerContext* ctx, const pb::Space::UserGroupName* req,
                                     pb::Empty*) {
  return serve(ctx, "SpaceDeleteUserGroup", Need::kAdmin, [&](Call& c) {
    Space* s = nullptr;
    UserGroup* g = nullptr;
    Status st = findGroupToChange(c, req->space_id(), req->user_group_name(), &s, &g);
    if (!st.ok()) return st;
    // g points into the list that is about to shrink, so its display name is read first.
    c.note = "deleted user group " + g->info.display_name();
    // The comparison uses the name in the request and not the one in *g, because erase_if moves
    // elements while it runs and could change what g points to.
    std::erase_if(s->groups, [&](const UserGroup& x) {
      return x.info.user_group_name() == req->user_group_name();
    });
    return Status::OK;
  });
}

Status Sandbox::SpaceAddUsersToUserGroup(grpc::ServerContext* ctx,
                                         const pb::Space::EditUserGroupUsersReq* req, pb::Empty*) {
  return serve(ctx, "SpaceAddUsersToUserGroup", Need::kAdmin, [&](Call& c) {
    Space* s = nullptr;
    UserGroup* g = nullptr;
    Status st = findGroupToChange(c, req->space_id(), req->user_group_name(), &s, &g);
    if (!st.ok()) return st;
    if (req->account_ids().empty()) return invalid("account_ids", "no account named");
    for (const std::string& id : req->account_ids()) {
      // The account is looked up in the store and not in the space, because someone who is not yet
      // a member may be added. As in SpaceRemoveUsers, the whole list is checked before anything
      // changes.
      if (c.store.account(id) == nullptr) return notFound("user", "account_id", id);
      st = mayChangeMember(c, id);
      if (!st.ok()) return st;
    }
    // New members of the space start without any role, while existing ones keep theirs. Adding to
    // the member list does not move the groups, so g stays valid through the loop.
    for (const std::string& id : req->account_ids()) {
      // Joining a group joins its space.
      if (memberOf(*s, id) == nullptr) s->members.push_back({id, false, false, false});
      // Keeps each account in the group at most once, whether it was there before or is repeated
      // in the request.
      if (std::find(g->members.begin(), g->members.end(), id) == g->members.end())
        g->members.push_back(id);
    }
    // The number is that of the ids sent, including those that were already in the group.
    c.note = "added " + std::to_string(req->account_ids_size()) + " users to user group " +
             g->info.display_name();
    return Status::OK;
  });
}

Status Sandbox::SpaceRemoveUsersFromUserGroup(grpc::ServerContext* ctx,
                                              const pb::Space::EditUserGroupUsersReq* req,
                                              pb::Empty*) {
  return serve(ctx, "SpaceRemoveUsersFromUserGroup", Need::kAdmin, [&](Call& c) {
    Space* s = nullptr;
    UserGroup* g = nullptr;
    Status st = findGroupToChange(c, req->space_id(), req->user_group_name(), &s, &g);
    if (!st.ok()) return st;
    if (req->account_ids().empty()) return invalid("account_ids", "no account named");
    // Only the right to change each account is asked here, not whether it is in the group. Those
    // taken out remain members of the space with their roles.
    for (const std::string& id : req->account_ids()) {
      st = mayChangeMember(c, id);
      if (!st.ok()) return st;
    }
    // Accounts that are not in the group are left as they are.
    for (const std::string& id : req->account_ids()) std::erase(g->members, id);
    c.note = "removed " + std::to_string(req->account_ids_size()) + " users from user group " +
             g->info.display_name();
    return Status::OK;
  });
}

Status Sandbox::SpaceListUserGroupUsers(grpc::ServerContext* ctx,
                                        const pb::Space::ListUserGroupEntityReq* req,
                                        pb::Space::UserList* out) {
  return serve(ctx, "SpaceListUserGroupUsers", Need::kAdmin, [&](Call& c) {
    Space* s = nullptr;
    UserGroup* g = nullptr;
    Status st = findGroup(c, req->space_id(), req->user_group_name(), &s, &g);
    if (!st.ok()) return st;
    // The order is that in which the accounts joined the group. The email address is not offered
    // to the keyword filter here, unlike in SpaceListUsers.
    for (const std::string& id : g->members) {
      const Account* a = c.store.account(id);
      if (a == nullptr ||
          !matchesKeyword(req->keyword(), {a->info.username(), a->info.display_name()}))
        continue;
      *out->add_users() = memberInfo(*a, memberOf(*s, id));
    }
    // There is no paging in this handler: everything found is sent as page 1, with the total and
    // the page size both equal to the number listed. Seven matches give total 7, page 1, size 7.
    out->set_total(out->users_size());
    out->set_page(1);
    out->set_page_size(out->users_size());
    return Status::OK;
  });
}

Status Sandbox::SpaceGetUserGroup(grpc::ServerContext* ctx, const pb::Space::UserGroupName* req,
                                  pb::Space::UserGroupInfo* out) {
  return serve(ctx, "SpaceGetUserGroup", Need::kAdmin, [&](Call& c) {
    Space* s = nullptr;
    UserGroup* g = nullptr;
    // Reading uses findGroup without the check for changes, so an administrator can view a group
    // in a space that they may not change.
    Status st = findGroup(c, req->space_id(), req->user_group_name(), &s, &g);
    if (!st.ok()) return st;
    *out = shownGroup(*g);
    return Status::OK;
  });
}

Status Sandbox::SpaceListUserGroupNetworks(grpc::ServerContext* ctx,
                                           const pb::Space::ListUserGroupEntityReq* req,
                                           pb::Space::UserGroupNetworkList* out) {
  return serve(ctx, "SpaceListUserGroupNetworks", Need::kAdmin, [&](Call& c) {
    Space* s = nullptr;
    UserGroup* g = nullptr;
    Status st = findGroup(c, req->space_id(), req->user_group_name(), &s, &g);
    if (!st.ok()) return st;
    for (const std::string& id : g->networks) {
      // A granted id whose network is not found is skipped, so one stale entry does not make the
      // whole listing fail.
      const pb::Network::Info* stored = c.store.network(id);
      if (stored == nullptr ||
          !matchesKeyword(req->keyword(), {stored->network_name(), stored->network_id()}))
        continue;
      // The keyword is matched against the stored network, and the values sent come from this
      // local copy, made by shownNetwork only for networks that pass the filter.
      const pb::Network::Info shown = c.store.shownNetwork(*stored);
      const pb::Network::Info* n = &shown;
      auto* info = out->add_networks();
      info->set_network_id(n->network_id());
      info->set_network_name(n->network_name());
      *info->mutable_proxy_cidrs() = n->proxy_cidrs();
      *info->mutable_proxy_domains() = n->proxy_domains();
      info->set_available_service_nodes(n->available_service_nodes());
      info->set_total_service_nodes(n->total_service_nodes());
      info->set_traffic_used(static_cast<int64_t>(n->traffic_used()));
    }
    return Status::OK;
  });
}

Status Sandbox::SpaceAddNetworkToUserGroup(grpc::ServerContext* ctx,
                                           const pb::Space::EditUserGroupNetworkReq* req,
                                           pb::Empty*) {
  return serve(ctx, "SpaceAddNetworkToUserGroup", Need::kAdmin, [&](Call& c) {
    Space* s = nullptr;
    UserGroup* g = nullptr;
    Status st = findGroupToChange(c, req->space_id(), req->user_group_name(), &s, &g);
    if (!st.ok()) return st;
    if (c.store.network(req->network_id()) == nullptr)
      return notFound("network", "network_id", req->network_id());
    // A repeated grant is reported as an error, whereas adding a user who is already in the group
    // passes quietly. This also keeps each network in the list at most once.
    if (std::find(g->networks.begin(), g->networks.end(), req->network_id()) != g->networks.end())
      return exists("user_group_network", "network_id", req->network_id());
    g->networks.push_back(req->network_id());
    c.note = "granted network " + req->network_id() + " to user group " + g->info.display_name();
    return Status::OK;
  });
}

Status Sandbox::SpaceRemoveNetworkFromUserGroup(grpc::ServerContext* ctx,
                                                const pb::Space::EditUserGroupNetworkReq* req,
                                                pb::Empty*) {
  return serve(ctx, "SpaceRemoveNetworkFromUserGroup", Need::kAdmin, [&](Call& c) {
    Space* s = nullptr;
    UserGroup* g = nullptr;
    Status st = findGroupToChange(c, req->space_id(), req->user_group_name(), &s, &g);
    if (!st.ok()) return st;
    // Only the group's own list is consulted, so a grant can be withdrawn even when its network is
    // no longer in the store. Withdrawing one that was not granted is an error, unlike removing a
    // user who is not in the group.
    if (std::find(g->networks.begin(), g->networks.end(), req->network_id()) == g->networks.end())
      return notFound("user_group_network", "network_id", req->network_id());
    std::erase(g->networks, req->network_id());
    c.note = "withdrew network " + req->network_id() + " from user group " + g->info.display_name();
    return Status::OK;
  });
}

}  // namespace sandbox
