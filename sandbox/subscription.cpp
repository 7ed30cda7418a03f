// Subscriptions: plans with an access allowance and store products, their users and networks.
// An account holds at most one subscription: adding it to one takes it out of any other.

#include <algorithm>

#include "service.h"

namespace sandbox {

namespace {

using grpc::Status;

// Leaves null in the out pointer when the id is unknown, so each handler returns the failed status
// before it touches the pointer. On success the pointer leads to the stored subscription itself,
// not to a copy, and that is how the later handlers change it in place.
Status findSubscription(Call& c, const std::string& id, Subscription** out) {
  *out = c.store.subscription(id);
  return *out == nullptr ? notFound("subscription", "subscription_id", id) : Status::OK;
}

// Works on a copy and fills both counters from the lists at the moment of reading. No code here
// keeps the counters inside the stored info up to date, so read them through this function or
// count the lists.
pb::Subscription::Info shownSubscription(const Subscription& s) {
  pb::Subscription::Info info = s.info;
  info.set_total_users(static_cast<int32_t>(s.users.size()));
  info.set_num_networks(static_cast<int32_t>(s.networks.size()));
  return info;
}

// Shared by create and update, whose requests carry the same fields. It replaces every field it
// handles rather than merging, and it leaves the subscription id alone, so the caller must set
// that itself.
template <class Req>
void fillSubscription(pb::Subscription::Info& info, const Req& req) {
  info.set_subscription_name(req.subscription_name());
  *info.mutable_access() = req.access();
  // The clear branches matter on update: a store product missing from the request is removed from
  // the plan. A plan with apple and stripe that is updated by a request holding only stripe ends
  // up with stripe alone.
  if (req.has_apple())
    *info.mutable_apple() = req.apple();
  else
    info.clear_apple();
  if (req.has_google())
    *info.mutable_google() = req.google();
  else
    info.clear_google();
  if (req.has_stripe())
    *info.mutable_stripe() = req.stripe();
  else
    info.clear_stripe();
  info.set_auto_join(req.auto_join());
}

// The comparison is exact, so names that differ only in case count as different. The subscription
// with exceptId is passed over, which lets an update keep its own name.
bool nameTaken(const Store& store, const std::string& name, const std::string& exceptId) {
  for (const Subscription& s : store.subscriptions)
    if (s.info.subscription_name() == name && s.info.subscription_id() != exceptId) return true;
  return false;
}

}  // namespace

Status Sandbox::SubscriptionGet(grpc::ServerContext* ctx, const pb::Subscription::Id* req,
                                pb::Subscription::Info* out) {
  return serve(ctx, "SubscriptionGet", Need::kAdmin, [&](Call& c) {
    Subscription* s = nullptr;
    Status st = findSubscription(c, req->subscription_id(), &s);
    if (!st.ok()) return st;
    *out = shownSubscription(*s);
    return Status::OK;
  });
}

Status Sandbox::SubscriptionList(grpc::ServerContext* ctx, const pb::Subscription::ListReq* req,
                                 pb::Subscription::List* out) {
  return serve(ctx, "SubscriptionList", Need::kAdmin, [&](Call& c) {
    // Holds pointers into the store to avoid copying whole plans. They stay good because nothing
    // in this handler adds or removes subscriptions.
    std::vector<const Subscription*> found;
    for (const Subscription& s : c.store.subscriptions)
      if (matchesKeyword(req->keyword(), {s.info.subscription_name(), s.info.subscription_id()}))
        found.push_back(&s);
    // The window is cut from the matches, not from the whole store, and the total is the number of
    // matches before paging. With 25 matches and a window from 10 to 20, the answer has total 25
    // and ten entries, indexes 10 to 19.
    const PageWindow w = pageWindow(found.size(), req->page(), req->page_size());
    out->set_total(static_cast<int32_t>(found.size()));
    out->set_page(static_cast<int32_t>(w.page));
    out->set_page_size(static_cast<int32_t>(w.pageSize));
    for (size_t i = w.begin; i < w.end; ++i) {
      const Subscription& s = *found[i];
      auto* sum = out->add_subscriptions();
      sum->set_subscription_id(s.info.subscription_id());
      sum->set_subscription_name(s.info.subscription_name());
      // Counted from the lists, as in shownSubscription, because the counters in the stored info
      // are not maintained.
      sum->set_total_users(static_cast<int32_t>(s.users.size()));
      sum->set_num_networks(static_cast<int32_t>(s.networks.size()));
      *sum->mutable_access() = s.info.access();
      sum->set_auto_join(s.info.auto_join());
    }
    return Status::OK;
  });
}

Status Sandbox::SubscriptionCreate(grpc::ServerContext* ctx, const pb::Subscription::CreateReq* req,
                                   pb::Subscription::Id* out) {
  return serve(ctx, "SubscriptionCreate", Need::kAdmin, [&](Call& c) {
    // Both name checks come before newId and push_back, so a refused request adds nothing to the
    // store.
    if (req->subscription_name().empty())
      return invalid("subscription_name", "a subscription name is needed");
    if (nameTaken(c.store, req->subscription_name(), ""))
      return exists("subscription", "subscription_name", req->subscription_name());
    Subscription s;
    s.info.set_subscription_id(c.store.newId("sub"));
    fillSubscription(s.info, *req);
    // The id must be copied out of s here, before push_back moves s into the store and leaves its
    // contents unspecified.
    out->set_subscription_id(s.info.subscription_id());
    c.note = "created subscription " + req->subscription_name();
    c.fields["subscription_id"] = s.info.subscription_id();
    c.store.subscriptions.push_back(std::move(s));
    return Status::OK;
  });
}

// This replaces the plan's settings as a whole: fields the request leaves unset overwrite the old
// values too. Users and networks live outside info and so survive an update.
Status Sandbox::SubscriptionUpdate(grpc::ServerContext* ctx, const pb::Subscription::UpdateReq* req,
                                   pb::Empty*) {
  return serve(ctx, "SubscriptionUpdate", Need::kAdmin, [&](Call& c) {
    Subscription* s = nullptr;
    Status st = findSubscription(c, req->subscription_id(), &s);
    if (!st.ok()) return st;
    if (req->subscription_name().empty())
      return invalid("subscription_name", "a subscription name is needed");
    // Passing the subscription's own id lets a request that changes only the access or the
    // products send the present name again.
    if (nameTaken(c.store, req->subscription_name(), req->subscription_id()))
      return exists("subscription", "subscription_name", req->subscription_name());
    fillSubscription(s->info, *req);
    c.note = "updated subscription " + req->subscription_name();
    return Status::OK;
  });
}

// Only the subscription goes, together with its lists of users and networks. The accounts and
// networks named there are not touched; the accounts are simply left without this plan.
Status Sandbox::SubscriptionDelete(grpc::ServerContext* ctx, const pb::Subscription::Id* req,
                                   pb::Empty*) {
  return serve(ctx, "SubscriptionDelete", Need::kAdmin, [&](Call& c) {
    Subscription* s = nullptr;
    Status st = findSubscription(c, req->subscription_id(), &s);
    if (!st.ok()) return st;
    // The name has to be read before the erase, because s points at the element about to be
    // removed.
    c.note = "deleted subscription " + s->info.subscription_name();
    // The predicate compares with the id in the request and not with s, since erase_if shifts
    // elements while it runs and s would no longer be reliable.
    std::erase_if(c.store.subscriptions, [&](const Subscription& x) {
      return x.info.subscription_id() == req->subscription_id();
    });
    return Status::OK;
  });
}

Status Sandbox::SubscriptionListUsers(grpc::ServerContext* ctx,
                                      const pb::Subscription::ListEntityReq* req,
                                      pb::Subscription::UserList* out) {
  return serve(ctx, "SubscriptionListUsers", Need::kAdmin, [&](Call& c) {
    Subscription* s = nullptr;
    Status st = findSubscription(c, req->subscription_id(), &s);
    if (!st.ok()) return st;
    // Users appear in the order of the list, which is the order in which they were last added.
    for (const std::string& id : s->users) {
      const Account* a = c.store.account(id);
      // An id that no longer leads to an account is skipped instead of failing the call, though
      // the user counters, which take the size of the list, would still include it.
      if (a == nullptr ||
          !matchesKeyword(req->keyword(),
                          {a->info.username(), a->info.display_name(), a->info.email()}))
        continue;
      auto* u = out->add_users();
      u->set_account_id(id);
      u->set_username(a->info.username());
      u->set_display_name(a->info.display_name());
      u->mutable_phone()->set_country_code(a->info.phone().country_code());
      u->mutable_phone()->set_number(a->info.phone().number());
      u->set_email(a->info.email());
      // Tells only whether a TOTP secret is set; the secret itself stays out of the answer.
      u->set_totp(!a->totpSecret.empty());
      u->set_mfa_enabled(a->info.mfa_enabled());
      auto* sub = u->mutable_subscription();
      sub->set_subscription_id(s->info.subscription_id());
      sub->set_subscription_name(s->info.subscription_name());
      sub->set_type("manual");
      // The term is worked out from the time of the call and is not stored, so it moves with each
      // request. A call on 15 June shows 5 June as the start and 5 July as the end.
      sub->set_start_time(rfc3339(c.now - std::chrono::hours(24 * 10)));
      sub->set_end_time(rfc3339(c.now + std::chrono::hours(24 * 20)));
      // The traffic used is the account's own figure, while the allowance set beside it comes from
      // the plan and is the same for each user listed.
      sub->mutable_usage()->set_traffic_used(static_cast<double>(a->info.traffic_used()));
      *sub->mutable_usage()->mutable_access() = s->info.access();
    }
    return Status::OK;
  });
}

Status Sandbox::SubscriptionAddUsers(grpc::ServerContext* ctx,
                                     const pb::Subscription::EditUsersReq* req, pb::Empty*) {
  return serve(ctx, "SubscriptionAddUsers", Need::kAdmin, [&](Call& c) {
    Subscription* s = nullptr;
    Status st = findSubscription(c, req->subscription_id(), &s);
    if (!st.ok()) return st;
    if (req->account_ids().empty()) return invalid("account_ids", "no account named");
    // A first pass checks every id before the second one changes anything. If the last of three
    // ids is unknown, the first two stay in their present subscriptions.
    for (const std::string& id : req->account_ids())
      if (c.store.account(id) == nullptr) return notFound("user", "account_id", id);
    for (const std::string& id : req->account_ids()) {
      // The loop also visits s itself, so an id that is already there, or named twice in the
      // request, ends up in the list once. Adding a to the users [a, b] gives [b, a].
      for (Subscription& other : c.store.subscriptions) std::erase(other.users, id);
      s->users.push_back(id);
    }
    c.note = "added " + std::to_string(req->account_ids_size()) + " users to subscription " +
             s->info.subscription_name();
    return Status::OK;
  });
}

Status Sandbox::SubscriptionRemoveUsers(grpc::ServerContext* ctx,
                                        const pb::Subscription::EditUsersReq* req, pb::Empty*) {
  return serve(ctx, "SubscriptionRemoveUsers", Need::kAdmin, [&](Call& c) {
    Subscription* s = nullptr;
    Status st = findSubscription(c, req->subscription_id(), &s);
    if (!st.ok()) return st;
    if (req->account_ids().empty()) return invalid("account_ids", "no account named");
    // Membership of all ids is checked before any is removed, so one wrong id leaves the list as
    // it was.
    for (const std::string& id : req->account_ids())
      if (std::find(s->users.begin(), s->users.end(), id) == s->users.end())
        return notFound("subscription_user", "account_id", id);
    // An id repeated in the request does no harm: the first erase takes it out and the second
    // finds nothing.
    for (const std::string& id : req->account_ids()) std::erase(s->users, id);
    c.note = "removed " + std::to_string(req->account_ids_size()) + " users from subscription " +
             s->info.subscription_name();
    return Status::OK;
  });
}

Status Sandbox::SubscriptionListNetworks(grpc::ServerContext* ctx,
                                         const pb::Subscription::ListEntityReq* req,
                                         pb::Subscription::NetworkList* out) {
  return serve(ctx, "SubscriptionListNetworks", Need::kAdmin, [&](Call& c) {
    Subscription* s = nullptr;
    Status st = findSubscription(c, req->subscription_id(), &s);
    if (!st.ok()) return st;
    for (const std::string& id : s->networks) {
      // A granted id whose network cannot be found is left out of the answer rather than reported
      // as an error.
      const pb::Network::Info* stored = c.store.network(id);
      if (stored == nullptr ||
          !matchesKeyword(req->keyword(), {stored->network_name(), stored->network_id()}))
        continue;
      // The keyword is tested on the stored record, but the values sent come from the form
      // shownNetwork returns, so the node counts and traffic below must be read from n.
      const pb::Network::Info n = c.store.shownNetwork(*stored);
      auto* info = out->add_networks();
      info->set_network_id(n.network_id());
      info->set_network_name(n.network_name());
      *info->mutable_proxy_cidrs() = n.proxy_cidrs();
      *info->mutable_proxy_domains() = n.proxy_domains();
      info->set_available_service_nodes(n.available_service_nodes());
      info->set_total_service_nodes(n.total_service_nodes());
      info->set_traffic_used(static_cast<int64_t>(n.traffic_used()));
    }
    return Status::OK;
  });
}

Status Sandbox::SubscriptionAddNetwork(grpc::ServerContext* ctx,
                                       const pb::Subscription::EditNetworkReq* req, pb::Empty*) {
  return serve(ctx, "SubscriptionAddNetwork", Need::kAdmin, [&](Call& c) {
    Subscription* s = nullptr;
    Status st = findSubscription(c, req->subscription_id(), &s);
    if (!st.ok()) return st;
    if (c.store.network(req->network_id()) == nullptr)
      return notFound("network", "network_id", req->network_id());
    // Unlike a user, a network may belong to several subscriptions at once. Nothing is taken from
    // the others here, and a second grant to the same subscription is refused so the list holds no
    // duplicates.
    if (std::find(s->networks.begin(), s->networks.end(), req->network_id()) != s->networks.end())
      return exists("subscription_network", "network_id", req->network_id());
    s->networks.push_back(req->network_id());
    c.note =
        "granted network " + req->network_id() + " to subscription " + s->info.subscription_name();
    return Status::OK;
  });
}

Status Sandbox::SubscriptionRemoveNetwork(grpc::ServerContext* ctx,
                                          const pb::Subscription::EditNetworkReq* req, pb::Empty*) {
  return serve(ctx, "SubscriptionRemoveNetwork", Need::kAdmin, [&](Call& c) {
    Subscription* s = nullptr;
    Status st = findSubscription(c, req->subscription_id(), &s);
    if (!st.ok()) return st;
    // Only the subscription's list is consulted, not the store's networks, so a grant can be
    // withdrawn even when the network itself can no longer be found.
    if (std::find(s->networks.begin(), s->networks.end(), req->network_id()) == s->networks.end())
      return notFound("subscription_network", "network_id", req->network_id());
    std::erase(s->networks, req->network_id());
    c.note = "withdrew network " + req->network_id() + " from subscription " +
             s->info.subscription_name();
    return Status::OK;
  });
}

}  // namespace sandbox
