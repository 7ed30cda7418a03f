/*
 * Builds the `subscription` command group and runs its leaves, which read and edit subscriptions,
 * their users and the networks they grant. Create and update share one flags struct and
 * fillSubscription, which turns the flags into message fields and reports a malformed price before
 * the manager is called. Adding and removing share a builder for users and another for networks;
 * the run function handed to the builder picks the RPC. Listings gather rows in a callback and
 * print them after the call has succeeded. A command owns its flags struct, so leaves share no
 * state.
 */
#include "cmd/subscription.h"

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/shared/access.h"
#include "cmd/shared/common.h"
#include "term/table.h"
#include "utils/quote.h"
#include "utils/text.h"

namespace cmd {

// ---------------------------------------------------------------------------------------------
// Channel products

void providerFlags::bind(cli::Command& c, const std::string& channel) {
  // The channel is both the prefix of the flag names and part of the usage texts: "apple" gives
  // --apple-product-id, --apple-trial-num, --apple-trial-unit, --apple-price and --apple-archived.
  // Commands that bind several channels need a different prefix for each, or the names would
  // collide. The addresses of the fields are handed out, so this object must stay where it is
  // until parsing is done.
  c.Flags().StringVar(&productID, channel + "-product-id", "", "Product ID on " + channel);
  c.Flags().Int32Var(&trialNum, channel + "-trial-num", 0,
                     "Trial length on " + channel + ", 0 for no trial");
  c.Flags().StringVar(&trialUnit, channel + "-trial-unit", "",
                      "Trial length unit on " + channel + " (Day|Week|Month|Year)");
  c.Flags().StringSliceVar(&prices, channel + "-price", {},
                           "Live price on " + channel + ", as <type>=<priceId> (repeatable)");
  c.Flags().StringSliceVar(&archived, channel + "-archived", {},
                           "Retired price on " + channel +
                               " existing subscriptions still resolve, as <type>=<priceId> "
                               "(repeatable)");
}

namespace {

// Appends one Price per entry of `entries` to `out`, split at the entry's first "=". The first
// entry without one fails with `<what> "<entry>" must be written as <type>=<priceId>`.
util::Error appendPrices(const std::vector<std::string>& entries, std::string_view what,
                         google::protobuf::RepeatedPtrField<pb::Subscription::Price>* out) {
  // Stops at the first malformed entry, when the entries before it are already in `out`. That does
  // no harm in toProto, which drops its half-filled provider along with the error.
  for (const std::string& entry : entries) {
    // Only the first "=" separates, so an ID may contain more of them: "monthly=p1=x" gives type
    // "monthly" and ID "p1=x". An empty side passes: "=p1" has an empty type and "monthly=" an
    // empty ID, since substr at the very end of a string returns an empty one.
    const size_t eq = entry.find('=');
    // Has to be tested before the substr calls. With npos, eq + 1 wraps round to 0 and the whole
    // entry would be taken for both the type and the ID.
    if (eq == std::string::npos) {
      return util::Error::New(std::string(what) + " " + util::Quote(entry) +
                              " must be written as <type>=<priceId>");
    }
    pb::Subscription::Price* price = out->Add();
    price->set_type(entry.substr(0, eq));
    price->set_price_id(entry.substr(eq + 1));
  }
  return {};
}

}  // namespace

// Has three outcomes: an error for a malformed price, success with an empty optional when the
// channel is not used, and success with a provider. Callers therefore check ok() first and then
// whether the optional holds a value.
util::Result<std::optional<pb::Subscription::Provider>> providerFlags::toProto() const {
  // Looks at values, not at whether a flag was typed: --apple-trial-num 0 on its own still counts
  // as an unused channel. One value that differs from its default is enough to produce a provider,
  // so a price without a product ID is sent with the product ID empty.
  if (productID.empty() && trialNum == 0 && trialUnit.empty() && prices.empty() &&
      archived.empty()) {
    return std::optional<pb::Subscription::Provider>();
  }
  pb::Subscription::Provider provider;
  provider.set_product_id(productID);
  provider.set_trial_num(trialNum);
  // A word that trialUnitCode does not know is sent as 0 and raises no error, unlike a malformed
  // price.
  provider.set_trial_unit(trialUnitCode(trialUnit));
  // Live and archived prices take the same form and go through the same parser; the second
  // argument only makes the error say which of the two flags to look at. Live prices are parsed
  // first, so with a mistake in both lists the live one is reported.
  if (auto err = appendPrices(prices, "price", provider.mutable_prices())) return err;
  if (auto err = appendPrices(archived, "archived price", provider.mutable_archived())) return err;
  return std::optional<pb::Subscription::Provider>(std::move(provider));
}

// Reverses timeUnitName by trying its codes 1 to 4 and comparing without regard to case, so
// "MONTH" and "month" give the same code. The words are not repeated here: renaming a unit in
// timeUnitName changes what is accepted. A word that matches none of the four gives 0.
int32_t trialUnitCode(std::string_view word) {
  const std::string lower = util::ToLower(word);
  for (int32_t code = 1; code <= 4; ++code) {
    if (lower == util::ToLower(timeUnitName(code))) return code;
  }
  return 0;
}

namespace {

// The flags of the commands that write a whole subscription.
struct writeSubscriptionFlags {
  // Registered by update alone. Create leaves it empty and does not read it, because the ID of a
  // new subscription comes back in the reply.
  std::string subscriptionID;
  std::string subscriptionName;
  bool autoJoin = false;
  accessFlags access;
  // The three channels have the same type and differ only in the prefix given to bind in
  // registerChannels. A further channel needs a member here, a bind there, and a conversion and a
  // setter in fillSubscription.
  providerFlags apple;
  providerFlags google;
  providerFlags stripe;

  // Registers --auto-join and the access ceiling flags.
  void registerCommon(cli::Command& c) {
    c.Flags().BoolVar(&autoJoin, "auto-join", false,
                      "A newly registered account joins this subscription automatically");
    access.bind(c);
  }
  // Registers the five flags of each channel: apple, google, stripe.
  void registerChannels(cli::Command& c) {
    apple.bind(c, "apple");
    google.bind(c, "google");
    stripe.bind(c, "stripe");
  }
};

// Fills the fields CreateReq and UpdateReq share from the flags: the channels' products (apple,
// google, stripe; the first malformed price fails, before anything is set), the access ceiling
// (always present), the name and --auto-join.
template <class Req>
util::Error fillSubscription(const writeSubscriptionFlags& f, Req& req) {
  // The three conversions come before the first setter, so an error leaves req as the caller
  // passed it. They run in a fixed order and stop at the first failure: with a malformed price for
  // both google and stripe, only the google one is reported.
  auto apple = f.apple.toProto();
  if (!apple.ok()) return apple.error();
  auto google = f.google.toProto();
  if (!google.ok()) return google.error();
  auto stripe = f.stripe.toProto();
  if (!stripe.ok()) return stripe.error();

  // CreateReq and UpdateReq are separate generated classes, and the template relies only on their
  // having setters of the same names. A field that just one of them has must be set by the caller,
  // as update does with the subscription ID.
  req.set_subscription_name(f.subscriptionName);
  *req.mutable_access() = f.access.toAccess();
  // The first star reaches the optional inside the Result and the second the provider inside the
  // optional. An unused channel is skipped so that its field stays unset; calling mutable_apple
  // would mark it present even if it were empty. On update, leaving out the flags of a channel
  // thus sends a record without that channel.
  if (*apple) *req.mutable_apple() = std::move(**apple);
  if (*google) *req.mutable_google() = std::move(**google);
  if (*stripe) *req.mutable_stripe() = std::move(**stripe);
  req.set_auto_join(f.autoJoin);
  return {};
}

// The flags of the commands that name one subscription (and, for listings, filter it).
struct subscriptionIDFlags {
  std::string subscriptionID;
  // Only list-users and list-networks register --keyword. For info and delete it stays empty and
  // is not read.
  std::string keyword;
};

// Registers the required --subscription-id with this usage text.
void bindSubscriptionID(cli::Command& c, std::string* id, std::string usage) {
  // `id` is kept by the parser and written later, so it must point into the flags struct shared
  // with runWith, not at a local of the builder.
  c.Flags().StringVar(id, "subscription-id", "", std::move(usage));
  c.MarkFlagRequired("subscription-id");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// subscription list

namespace {

struct listSubscriptionFlags : listPageFlags {
  std::string keyword;
};
util::Error runListSubscription(listSubscriptionFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newListSubscriptionCmd() {
  auto flags = std::make_shared<listSubscriptionFlags>();
  auto c = newLeafCmd("list", "List subscriptions", "");
  flags->bind(*c);
  c->Flags().StringVar(&flags->keyword, "keyword", "", "Filter by subscription name");
  c->SetRunE(runWith(flags, runListSubscription));
  return c;
}

namespace {

util::Error runListSubscription(listSubscriptionFlags& f) {
  // Comes first because the setters below copy the paging values; normalizing after them would
  // have no effect on the request.
  f.normalize();
  pb::Subscription::ListReq req;
  req.set_page(static_cast<int32_t>(f.page));
  req.set_page_size(static_cast<int32_t>(f.pageSize));
  req.set_keyword(f.keyword);
  // Five titles, matched by the five cells of the row callback in the same order. A column added
  // here needs its cell there.
  alignedTable table("Subscription ID\tName\tUsers\tNetworks\tLimit",
                     "---------------\t----\t-----\t--------\t-----");
  pb::Subscription::List resp;
  if (auto err = authCallRows<pb::Subscription::Summary>(
          ZORV_RPC(SubscriptionList), req, pb::Subscription::List::kSubscriptionsFieldNumber, &resp,
          "failed to list subscriptions: ", [&](const pb::Subscription::Summary& s) {
            // The accessor for an unset submessage returns a default object, which looks like a
            // ceiling that was set to zeros. Passing nullptr when has_access is false lets
            // accessLimitText tell the two apart.
            table.row({s.subscription_id(), s.subscription_name(), std::to_string(s.total_users()),
                       std::to_string(s.num_networks()),
                       accessLimitText(s.has_access() ? &s.access() : nullptr)});
          })) {
    return err;
  }
  // Reached only when the call succeeded. The total comes from resp, which is why the reply object
  // is kept next to the table.
  table.print();
  printTotalPage("Total", resp);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// subscription info

namespace {

// Declared before its builder and defined after it, like most run functions here; the two edit
// groups further down define theirs first and need no declaration.
util::Error runGetSubscription(subscriptionIDFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newGetSubscriptionCmd() {
  auto flags = std::make_shared<subscriptionIDFlags>();
  auto c = newLeafCmd("info", "Get a subscription",
                      "Get a subscription's access ceiling, counts and per-channel products.");
  bindSubscriptionID(*c, &flags->subscriptionID, "(Required) Subscription to read");
  c->SetRunE(runWith(flags, runGetSubscription));
  return c;
}

namespace {

// One channel's block of `subscription info`; nothing for a channel without a product.
void printProvider(std::string_view channel, const pb::Subscription::Provider* provider) {
  if (provider == nullptr) return;
  std::cout << "  " << channel << ":\n"
            << "    Product ID : " << provider->product_id() << "\n";
  // A trial of 0 means there is none, so the line is left out, unit included, whatever the unit
  // field holds. With a trial of 7 the line shows 7 followed by the name of the unit.
  if (provider->trial_num() > 0) {
    std::cout << "    Trial      : " << provider->trial_num() << " "
              << timeUnitName(provider->trial_unit()) << "\n";
  }
  // One line per price in the order of the reply, live prices before archived ones. Without prices
  // the block ends after the product ID or the trial.
  for (const auto& price : provider->prices()) {
    std::cout << "    Price      : " << price.type() << " = " << price.price_id() << "\n";
  }
  for (const auto& price : provider->archived()) {
    std::cout << "    Archived   : " << price.type() << " = " << price.price_id() << "\n";
  }
}

util::Error runGetSubscription(subscriptionIDFlags& f) {
  pb::Subscription::Id req;
  req.set_subscription_id(f.subscriptionID);
  pb::Subscription::Info s;
  // The ID is part of the error prefix, so a failure names the subscription that was asked for.
  // The prefix is built before the call and therefore uses the flag, not the reply.
  if (auto err = authCall(ZORV_RPC(SubscriptionGet), req, &s,
                          "failed to get subscription '" + f.subscriptionID + "': ")) {
    return err;
  }
  // Points into the reply, so it must not be used once `s` is gone. It is null when the reply has
  // no ceiling, and both text helpers below receive it in that form.
  const pb::Access* access = s.has_access() ? &s.access() : nullptr;
  std::cout << "Subscription info:\n"
            << "  ID            : " << s.subscription_id() << "\n"
            << "  Name          : " << s.subscription_name() << "\n"
            << "  Users         : " << s.total_users() << "\n"
            << "  Networks      : " << s.num_networks() << "\n"
            << "  Limit         : " << accessLimitText(access) << "\n"
            << "  Traffic Limit : " << accessTrafficInfoText(access) << "\n";
  // The reply accessor would return an empty provider for an unset channel, and printProvider
  // would print a block without a product ID. The has_ checks turn that case into nullptr, which
  // prints nothing.
  printProvider("Apple", s.has_apple() ? &s.apple() : nullptr);
  printProvider("Google", s.has_google() ? &s.google() : nullptr);
  printProvider("Stripe", s.has_stripe() ? &s.stripe() : nullptr);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// subscription create

namespace {

util::Error runCreateSubscription(writeSubscriptionFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newCreateSubscriptionCmd() {
  auto flags = std::make_shared<writeSubscriptionFlags>();
  auto c = newLeafCmd("create", "Create a subscription",
                      "Create a subscription. Its own usage user group is allocated with it and "
                      "carries the access ceiling.\n"
                      "That group is managed by the system and is never named directly.");
  c->Flags().StringVarP(&flags->subscriptionName, "name", "n", "", "(Required) Subscription name");
  c->MarkFlagRequired("name");
  // --auto-join, the ceiling and the channel flags are registered by the methods update uses too,
  // so the two commands accept the same set. Only --subscription-id is extra on update.
  flags->registerCommon(*c);
  flags->registerChannels(*c);
  c->SetRunE(runWith(flags, runCreateSubscription));
  return c;
}

namespace {

util::Error runCreateSubscription(writeSubscriptionFlags& f) {
  pb::Subscription::CreateReq req;
  // A malformed price ends the command here, before anything has been sent.
  if (auto err = fillSubscription(f, req)) return err;
  pb::Subscription::Id resp;
  if (auto err =
          authCall(ZORV_RPC(SubscriptionCreate), req, &resp, "subscription creation failed: ")) {
    return err;
  }
  // The name is echoed from the flag, while the ID is known only from the reply; that is why this
  // leaf prints for itself and does not use callAndConfirm.
  std::cout << "Successfully created subscription '" << f.subscriptionName << "' with ID '"
            << resp.subscription_id() << "'\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// subscription update

namespace {

util::Error runUpdateSubscription(writeSubscriptionFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newUpdateSubscriptionCmd() {
  auto flags = std::make_shared<writeSubscriptionFlags>();
  auto c = newLeafCmd("update", "Update a subscription",
                      "Update a subscription's name, default flag, access ceiling and per-channel "
                      "products.\n"
                      "Every field is written from the flags, so pass the whole record: a flag "
                      "left out sends its default.");
  bindSubscriptionID(*c, &flags->subscriptionID, "(Required) Subscription to update");
  c->Flags().StringVarP(&flags->subscriptionName, "name", "n", "", "(Required) Subscription name");
  c->MarkFlagRequired("name");
  flags->registerCommon(*c);
  flags->registerChannels(*c);
  c->SetRunE(runWith(flags, runUpdateSubscription));
  return c;
}

namespace {

// Nothing is read from the manager first: the record sent replaces the stored one.
util::Error runUpdateSubscription(writeSubscriptionFlags& f) {
  pb::Subscription::UpdateReq req;
  // fillSubscription does not touch the ID, so it is set here. An error from the fill returns
  // before the call, and the partly filled request is discarded.
  req.set_subscription_id(f.subscriptionID);
  // Defaults are sent like any other value: running update without --auto-join sends false, even
  // if the stored subscription has it on.
  if (auto err = fillSubscription(f, req)) return err;
  return callAndConfirm(ZORV_RPC(SubscriptionUpdate), req, "subscription update failed: ",
                        "Successfully updated subscription '" + f.subscriptionID + "'\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// subscription delete

namespace {

util::Error runDeleteSubscription(subscriptionIDFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newDeleteSubscriptionCmd() {
  auto flags = std::make_shared<subscriptionIDFlags>();
  auto c = newLeafCmd("delete", "Delete a subscription",
                      "Delete a subscription and the usage user group allocated with it.");
  bindSubscriptionID(*c, &flags->subscriptionID, "(Required) Subscription to delete");
  c->SetRunE(runWith(flags, runDeleteSubscription));
  return c;
}

namespace {

// There is no confirmation prompt.
util::Error runDeleteSubscription(subscriptionIDFlags& f) {
  pb::Subscription::Id req;
  req.set_subscription_id(f.subscriptionID);
  return callAndConfirm(ZORV_RPC(SubscriptionDelete), req, "subscription deletion failed: ",
                        "Successfully deleted subscription '" + f.subscriptionID + "'\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// subscription list-users

namespace {

util::Error runListSubscriptionUsers(subscriptionIDFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newListSubscriptionUsersCmd() {
  auto flags = std::make_shared<subscriptionIDFlags>();
  auto c = newLeafCmd("list-users", "List a subscription's users", "");
  bindSubscriptionID(*c, &flags->subscriptionID, "(Required) Subscription to read");
  c->Flags().StringVar(&flags->keyword, "keyword", "", "Filter by username or display name");
  c->SetRunE(runWith(flags, runListSubscriptionUsers));
  return c;
}

namespace {

util::Error runListSubscriptionUsers(subscriptionIDFlags& f) {
  // This request sets no page or page size, and the command offers no paging flags, unlike
  // `subscription list`.
  pb::Subscription::ListEntityReq req;
  req.set_subscription_id(f.subscriptionID);
  req.set_keyword(f.keyword);
  alignedTable table("Username\tAccount ID\tDisplay Name\tProvider\tType\tStart\tEnd",
                     "--------\t----------\t------------\t--------\t----\t-----\t---");
  // Counted from the rows because the total line below is printed without a figure from the reply.
  // With --keyword it is therefore the number of rows that came back for the filter, and 0 when
  // there were none.
  int64_t users = 0;
  pb::Subscription::UserList head;
  if (auto err = authCallRows<pb::Subscription::UserList::Info>(
          ZORV_RPC(SubscriptionListUsers), req, pb::Subscription::UserList::kUsersFieldNumber,
          &head,
          "failed to list subscription users: ", [&](const pb::Subscription::UserList::Info& u) {
            // Comes before the early return below, so users without a subscription record are
            // counted as well.
            ++users;
            // Four dashes take the place of provider, type, start and end, which keeps the row at
            // seven cells. The return leaves only the callback; the listing goes on with the next
            // user.
            if (!u.has_subscription()) {
              table.row({u.username(), u.account_id(), u.display_name(), "-", "-", "-", "-"});
              return;
            }
            // Refers into the row passed to the callback, so it is read at once to build the cells
            // and not kept.
            const pb::SubscriptionInfo& held = u.subscription();
            table.row({u.username(), u.account_id(), u.display_name(), held.provider(), held.type(),
                       held.start_time(), held.end_time()});
          })) {
    return err;
  }
  table.print();
  std::cout << "\nTotal Users: " << users << "\n";
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// subscription add-users and remove-users

namespace {

struct editSubscriptionUsersFlags {
  std::string subscriptionID;
  // Filled by a repeatable flag, in the order typed, and used twice: for the request and for the
  // number in the confirmation.
  std::vector<std::string> accountIDs;
};

// A command that sends the subscription and the accounts given, with these usage texts.
std::unique_ptr<cli::Command> newEditSubscriptionUsersCmd(
    std::string use, std::string shortText, std::string longText, std::string subscriptionUsage,
    std::string accountsUsage, util::Error (*run)(editSubscriptionUsersFlags&)) {
  // The two commands differ in their texts and in `run`, the function that picks the RPC. A plain
  // function pointer is enough because the run functions capture nothing and receive the flags as
  // an argument.
  auto flags = std::make_shared<editSubscriptionUsersFlags>();
  // The texts are taken by value and each is used once, so they can be moved on. None of them may
  // be read again after its move.
  auto c = newLeafCmd(std::move(use), std::move(shortText), std::move(longText));
  bindSubscriptionID(*c, &flags->subscriptionID, std::move(subscriptionUsage));
  c->Flags().StringSliceVarP(&flags->accountIDs, "account-ids", "a", {}, std::move(accountsUsage));
  c->MarkFlagRequired("account-ids");
  c->SetRunE(runWith(flags, run));
  return c;
}

// The accounts as given, duplicates and all.
pb::Subscription::EditUsersReq editUsersReq(const editSubscriptionUsersFlags& f) {
  pb::Subscription::EditUsersReq req;
  req.set_subscription_id(f.subscriptionID);
  for (const std::string& id : f.accountIDs) req.add_account_ids(id);
  return req;
}

// The number confirmed is the count of IDs given, not of accounts that were new to the group. With
// -a id1 -a id1, or with an account that already belongs to it, those IDs still count.
util::Error runAddSubscriptionUsers(editSubscriptionUsersFlags& f) {
  return callAndConfirm(ZORV_RPC(SubscriptionAddUsers), editUsersReq(f),
                        "failed to add users to subscription: ",
                        "Successfully added " + std::to_string(f.accountIDs.size()) +
                            " user(s) to subscription '" + f.subscriptionID + "'\n");
}

// A paid account is refused by the manager, as a failed call.
util::Error runRemoveSubscriptionUsers(editSubscriptionUsersFlags& f) {
  // Sends the same request type as adding; only the RPC tells the manager which way to edit. The
  // confirmation text is assembled before the call, so its count comes from the flag.
  return callAndConfirm(ZORV_RPC(SubscriptionRemoveUsers), editUsersReq(f),
                        "failed to remove users from subscription: ",
                        "Successfully removed " + std::to_string(f.accountIDs.size()) +
                            " user(s) from subscription '" + f.subscriptionID + "'\n");
}

}  // namespace

std::unique_ptr<cli::Command> newAddSubscriptionUsersCmd() {
  return newEditSubscriptionUsersCmd(
      "add-users", "Add users to a subscription",
      "Add accounts to a subscription's usage user group. Accounts already in it are left as "
      "they are.",
      "(Required) Subscription to add the accounts to",
      "(Required) Account IDs to add (-a id1 -a id2)", runAddSubscriptionUsers);
}

std::unique_ptr<cli::Command> newRemoveSubscriptionUsersCmd() {
  return newEditSubscriptionUsersCmd(
      "remove-users", "Remove users from a subscription",
      "Remove accounts from a subscription's usage user group. An account with a paid record is "
      "refused.",
      "(Required) Subscription to remove the accounts from",
      "(Required) Account IDs to remove (-a id1 -a id2)", runRemoveSubscriptionUsers);
}

// ---------------------------------------------------------------------------------------------
// subscription add-network and remove-network

namespace {

struct editSubscriptionNetworkFlags {
  std::string subscriptionID;
  // A single ID, unlike the account list of the user commands: granting several networks takes
  // several runs.
  std::string networkID;
};

// A command that sends the subscription and the network given, with these usage texts.
std::unique_ptr<cli::Command> newEditSubscriptionNetworkCmd(
    std::string use, std::string shortText, std::string longText, std::string subscriptionUsage,
    std::string networkUsage, util::Error (*run)(editSubscriptionNetworkFlags&)) {
  // Same arrangement as newEditSubscriptionUsersCmd, with a plain string flag in place of the
  // list. Flag registration is kept here so that add and remove cannot differ in it.
  auto flags = std::make_shared<editSubscriptionNetworkFlags>();
  auto c = newLeafCmd(std::move(use), std::move(shortText), std::move(longText));
  bindSubscriptionID(*c, &flags->subscriptionID, std::move(subscriptionUsage));
  c->Flags().StringVar(&flags->networkID, "network-id", "", std::move(networkUsage));
  c->MarkFlagRequired("network-id");
  c->SetRunE(runWith(flags, run));
  return c;
}

// One request type serves granting and revoking; the direction lies in the RPC chosen by the two
// functions below.
pb::Subscription::EditNetworkReq editNetworkReq(const editSubscriptionNetworkFlags& f) {
  pb::Subscription::EditNetworkReq req;
  req.set_subscription_id(f.subscriptionID);
  req.set_network_id(f.networkID);
  return req;
}

util::Error runAddSubscriptionNetwork(editSubscriptionNetworkFlags& f) {
  return callAndConfirm(ZORV_RPC(SubscriptionAddNetwork), editNetworkReq(f),
                        "failed to grant network to subscription: ",
                        "Successfully granted network '" + f.networkID + "' to subscription '" +
                            f.subscriptionID + "'\n");
}

util::Error runRemoveSubscriptionNetwork(editSubscriptionNetworkFlags& f) {
  return callAndConfirm(ZORV_RPC(SubscriptionRemoveNetwork), editNetworkReq(f),
                        "failed to revoke network from subscription: ",
                        "Successfully revoked network '" + f.networkID + "' from subscription '" +
                            f.subscriptionID + "'\n");
}

}  // namespace

std::unique_ptr<cli::Command> newAddSubscriptionNetworkCmd() {
  // The rule that only a public network can be granted is stated in the help text but not checked
  // on this side: the ID is sent as typed.
  return newEditSubscriptionNetworkCmd(
      "add-network", "Grant a network to a subscription",
      "Grant one public network to a subscription. A network owned by a space cannot be granted "
      "here.",
      "(Required) Subscription to grant the network to", "(Required) Network to grant",
      runAddSubscriptionNetwork);
}

std::unique_ptr<cli::Command> newRemoveSubscriptionNetworkCmd() {
  return newEditSubscriptionNetworkCmd("remove-network", "Revoke a network from a subscription", "",
                                       "(Required) Subscription to revoke the network from",
                                       "(Required) Network to revoke",
                                       runRemoveSubscriptionNetwork);
}

// ---------------------------------------------------------------------------------------------
// subscription list-networks

namespace {

util::Error runListSubscriptionNetworks(subscriptionIDFlags& f);

}  // namespace

std::unique_ptr<cli::Command> newListSubscriptionNetworksCmd() {
  auto flags = std::make_shared<subscriptionIDFlags>();
  auto c = newLeafCmd("list-networks", "List the networks a subscription grants", "");
  bindSubscriptionID(*c, &flags->subscriptionID, "(Required) Subscription to read");
  c->Flags().StringVar(&flags->keyword, "keyword", "", "Filter by network name");
  c->SetRunE(runWith(flags, runListSubscriptionNetworks));
  return c;
}

namespace {

util::Error runListSubscriptionNetworks(subscriptionIDFlags& f) {
  pb::Subscription::ListEntityReq req;
  req.set_subscription_id(f.subscriptionID);
  req.set_keyword(f.keyword);
  // The titles and the rule line are ordinary first rows, since printTable takes one list of rows.
  // They are there before the call, so a subscription without networks still prints a heading.
  std::vector<std::vector<std::string>> rows = {
      {"Network ID", "Network Name", "Routed Networks", "Nodes", "Traffic Used"},
      {"----------", "------------", "---------------", "-----", "------------"},
  };
  pb::Subscription::NetworkList head;
  if (auto err = authCallRows<pb::Subscription::NetworkList::Info>(
          ZORV_RPC(SubscriptionListNetworks), req,
          pb::Subscription::NetworkList::kNetworksFieldNumber, &head,
          "failed to list subscription networks: ",
          [&](const pb::Subscription::NetworkList::Info& n) {
            // The row comes ready from grantedNetworkRow and has to follow the five titles above
            // in number and order; a change to either side needs the other.
            rows.push_back(grantedNetworkRow(n));
          })) {
    return err;
  }
  // Prints after success only, and without a total line, unlike the listings of subscriptions and
  // users.
  term::printTable(rows);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// the `subscription` group

std::unique_ptr<cli::Command> newSubscriptionCmd() {
  auto subscription = newGroupCmd(
      "subscription", "Manage subscriptions",
      "Commands for managing subscriptions including creating, updating, deleting and managing "
      "their users and networks");
  // Ownership of a leaf moves into the group with its AddCommand call. A builder that is not
  // called here leaves its command out of `subscription`, however complete the rest of it is.
  subscription->AddCommand(newListSubscriptionCmd());
  subscription->AddCommand(newGetSubscriptionCmd());
  subscription->AddCommand(newCreateSubscriptionCmd());
  subscription->AddCommand(newUpdateSubscriptionCmd());
  subscription->AddCommand(newDeleteSubscriptionCmd());
  subscription->AddCommand(newListSubscriptionUsersCmd());
  subscription->AddCommand(newAddSubscriptionUsersCmd());
  subscription->AddCommand(newRemoveSubscriptionUsersCmd());
  subscription->AddCommand(newAddSubscriptionNetworkCmd());
  subscription->AddCommand(newRemoveSubscriptionNetworkCmd());
  subscription->AddCommand(newListSubscriptionNetworksCmd());
  return subscription;
}

}  // namespace cmd
