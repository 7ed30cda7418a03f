// The subscription commands: list, info, create, update, delete, list-users, add-users,
// remove-users, add-network, remove-network, list-networks.

#include <gtest/gtest.h>

#include "manager/web-manager/api.grpc.pb.h"
#include "session.h"

namespace e2e {
namespace {

namespace pb = ::manager::v25::web_manager;

// Requests are compared in their one-line text form, which writes each byte of non-ASCII text as
// an octal escape: "高" is "\351\253\230".

// ---------------------------------------------------------------------------------------------
// subscription list

pb::Subscription::Summary summary(std::string id, std::string name, int users, int networks,
                                  const pb::Access* access) {
  // Row order and cell text in the expected tables follow from these values as they stand. The
  // numbers are independent of each other, so a row may have 0 users and 10 networks, as sub-22
  // does.
  pb::Subscription::Summary s;
  s.set_subscription_id(std::move(id));
  s.set_subscription_name(std::move(name));
  s.set_total_users(users);
  s.set_num_networks(networks);
  // Access has presence, so a null pointer and an all-false ceiling are different inputs. "Trial"
  // passes a ceiling with both flags off and prints Total, while "Legacy" passes nullptr, leaves
  // the field unset and prints N/A.
  if (access != nullptr) *s.mutable_access() = *access;
  return s;
}

// Builds the access limit shared by the list and info replies. The two flags choose the printed
// label, and unlimited wins: true with true prints Unlimited, false with true Periodic, false with
// false Total. The time period stays unset here; a test that needs one sets it afterwards.
pb::Access ceiling(bool unlimited, bool repeat, int trafficNum, int trafficUnit) {
  pb::Access a;
  a.set_unlimited(unlimited);
  a.set_repeat(repeat);
  a.set_traffic_num(trafficNum);
  // Units travel as numbers. The cases pair 4 with GB in both directions: info prints 100 and 4 as
  // "100 GB", and create turns "--traffic-unit GB" into traffic_unit: 4. A number without a name,
  // such as 9, is accepted here and prints as an empty unit.
  a.set_traffic_unit(trafficUnit);
  return a;
}

// Total, page and page size are taken separately from the rows and are not checked against them.
// That lets a reply claim 41 subscriptions while carrying four, which is what a middle page of a
// longer list looks like.
pb::Subscription::List subscriptionPage(int total, int page, int pageSize,
                                        std::vector<pb::Subscription::Summary> rows) {
  pb::Subscription::List list;
  list.set_total(total);
  list.set_page(page);
  list.set_page_size(pageSize);
  // The rows are owned by this function, so each is moved into the reply. Their order is kept and
  // is the order of the table lines.
  for (auto& r : rows) *list.add_subscriptions() = std::move(r);
  return list;
}

// Checks both halves of the command: how the paging flags are normalised before they are sent, and
// how the reply becomes a table with a footer.
TEST(SubscriptionTest, List) {
  // These three ceilings are passed by address, but summary() copies what it is given, so they
  // need to live only until the page below is built.
  const pb::Access unlimited = ceiling(true, false, 0, 0);
  const pb::Access periodic = ceiling(false, true, 100, 4);
  const pb::Access total = ceiling(false, false, 0, 0);
  // The paging in this reply deliberately differs from one of the requests. The second case sends
  // page 1 and still expects "Page 2" in the footer, so a command that echoed its own flags
  // instead of the reply would fail.
  const pb::Subscription::List four = subscriptionPage(
      41, 2, 20,
      {summary("sub-1", "Basic", 12, 3, &unlimited),
       summary("sub-22", "高级套餐", 0, 10, &periodic), summary("sub-3", "Trial", 1, 0, &total),
       summary("sub-4", "Legacy", 0, 0, nullptr)});
  // Columns are as wide as their longest cell plus two spaces, and this table counts characters,
  // not screen cells. "Legacy" makes Name 6 wide, so "高级套餐", with 4 characters, gets 4 spaces even
  // though it fills 8 cells on a terminal. The network table further down pads differently.
  const std::string fourRows =
      "Subscription ID  Name    Users  Networks  Limit\n"
      "---------------  ----    -----  --------  -----\n"
      "sub-1            Basic   12     3         Unlimited\n"
      "sub-22           高级套餐    0      10        Periodic\n"
      "sub-3            Trial   1      0         Total\n"
      "sub-4            Legacy  0      0         N/A\n";

  // A row reads: title, arguments, reply, method, request printer, expected request, expected
  // output, and a closing 1 where the command must fail. A request of std::nullopt means that
  // nothing may be sent. For the paging, 0 becomes 1 and -5 becomes 20, while 4294967298 is 2^32 +
  // 2 and is sent as 2, and 0x100000007 is 2^32 + 7 and is sent as 7, which also shows that
  // hexadecimal is accepted.
  const CommandCase cases[] = {
      {"every kind of limit; the footer shows the server's paging",
       {"subscription", "list", "--page", "2"},
       replyWith("SubscriptionList", four),
       "SubscriptionList",
       requestText<pb::Subscription::ListReq>,
       "page: 2 page_size: 20",
       fourRows + "\nTotal: 41  Page 2 (Page Size: 20)\n"},
      {"page and size below 1 are corrected; the keyword is sent",
       {"subscription", "list", "--page", "0", "--page-size", "-5", "--keyword", "高级"},
       replyWith("SubscriptionList", four),
       "SubscriptionList",
       requestText<pb::Subscription::ListReq>,
       R"(page: 1 page_size: 20 keyword: "\351\253\230\347\272\247")",
       fourRows + "\nTotal: 41  Page 2 (Page Size: 20)\n"},
      {"only the low 32 bits of the paging are sent",
       {"subscription", "list", "--page", "4294967298", "--page-size", "0x100000007"},
       replyWith("SubscriptionList", subscriptionPage(0, 2, 7, {})),
       "SubscriptionList",
       requestText<pb::Subscription::ListReq>,
       "page: 2 page_size: 7",
       "Subscription ID  Name  Users  Networks  Limit\n"
       "---------------  ----  -----  --------  -----\n"
       "\nTotal: 0  Page 2 (Page Size: 7)\n"},
      {"empty page",
       {"subscription", "list"},
       replyWith("SubscriptionList", subscriptionPage(0, 1, 20, {})),
       "SubscriptionList",
       requestText<pb::Subscription::ListReq>,
       "page: 1 page_size: 20",
       "Subscription ID  Name  Users  Networks  Limit\n"
       "---------------  ----  -----  --------  -----\n"
       "\nTotal: 0  Page 1 (Page Size: 20)\n"},
      {"failure",
       {"subscription", "list"},
       failWith("SubscriptionList"),
       "SubscriptionList",
       requestText<pb::Subscription::ListReq>,
       "page: 1 page_size: 20",
       failedWith("failed to list subscriptions: "),
       1},
      {"no positional words",
       {"subscription", "list", "all"},
       nullptr,
       "SubscriptionList",
       nullptr,
       std::nullopt,
       "unknown command \"all\" for \"zorv-manager-cli subscription list\"\n",
       1},
  };
  // The whole table goes through one loop, so new behaviour is covered by adding a row. The row
  // titles are what tells one failing case from another, so keep them distinct.
  for (const CommandCase& c : cases) runCase(c);
}

// ---------------------------------------------------------------------------------------------
// subscription info

pb::Subscription::Price price(std::string type, std::string id) {
  // The arguments follow the order of the command line, type before id, as in "monthly=apple_m".
  // The text form of a request prints price_id first, so the expected strings in the create and
  // update cases read the other way round.
  pb::Subscription::Price p;
  p.set_type(std::move(type));
  p.set_price_id(std::move(id));
  return p;
}

// Four replies cover the ways a record can be filled: two complete channels, units without a name,
// nothing optional at all, and an unlimited ceiling with an empty channel.
TEST(SubscriptionTest, Info) {
  // The full record. It sets no google channel, and the expected text goes straight from Apple to
  // Stripe, so an absent channel must leave no heading behind.
  pb::Subscription::Info pro;
  pro.set_subscription_id("sub-1");
  pro.set_subscription_name("专业版 Pro");
  pro.set_total_users(5);
  pro.set_num_networks(2);
  pro.set_auto_join(true);
  *pro.mutable_access() = ceiling(false, true, 100, 4);
  // A time period of 1 and unit 3 is set although the expected output has no line for it. The case
  // therefore also fixes that info prints the traffic part of a periodic ceiling and leaves the
  // period out.
  pro.mutable_access()->set_time_num(1);
  pro.mutable_access()->set_time_unit(3);
  // Calling the mutable accessor is what makes the channel present. The pointer refers to a
  // message owned by pro, so it must not outlive pro or be deleted.
  pb::Subscription::Provider* apple = pro.mutable_apple();
  apple->set_product_id("com.zorv.pro");
  // Length 7 with unit 1 prints as "7 Day". The line depends on the length: the stripe channel
  // below has a unit but no length and prints no trial.
  apple->set_trial_num(7);
  apple->set_trial_unit(1);
  *apple->add_prices() = price("monthly", "apple_m");
  *apple->add_prices() = price("yearly", "apple_y");
  *apple->add_archived() = price("monthly", "apple_old");
  // Stripe has one live price and nothing archived, so its section has a single Price line and no
  // Archived line. Apple has "monthly" both live and archived, and both lines must appear, because
  // the type is not a unique key across the two lists.
  pb::Subscription::Provider* stripe = pro.mutable_stripe();
  stripe->set_product_id("prod_1");
  stripe->set_trial_unit(2);  // no trial length: no trial line
  *stripe->add_prices() = price("monthly", "price_1");

  // A record whose unit numbers, 9 for traffic and 7 for the trial, have no name. The number is
  // still printed with the separating space after it, so the expected lines "100 " and "3 " end in
  // a blank that must not be trimmed.
  pb::Subscription::Info odd;
  odd.set_subscription_id("sub-2");
  odd.set_subscription_name("Odd");
  *odd.mutable_access() = ceiling(false, false, 100, 9);
  // Google gets a trial and an archived price but no product id. The Product ID line is expected
  // all the same, with nothing after the colon, and the price with two empty parts prints as " =
  // ".
  odd.mutable_google()->set_trial_num(3);
  odd.mutable_google()->set_trial_unit(7);
  *odd.mutable_google()->add_archived() = price("", "");

  // Only the identifier is set. With no access message, both Limit and Traffic Limit print N/A,
  // and the missing name leaves an empty value instead of dropping the line.
  pb::Subscription::Info bare;
  bare.set_subscription_id("sub-3");
  // Both flags are on and the ceiling holds 10 with unit 4. Unlimited takes precedence, so the
  // output says Unlimited and N/A, not Periodic and 10 GB. Assigning a default Provider to stripe
  // makes that channel present with every field empty, which is enough for its heading and an
  // empty Product ID line.
  pb::Subscription::Info free;
  free.set_subscription_id("sub-4");
  free.set_subscription_name("Free");
  *free.mutable_access() = ceiling(true, true, 10, 4);
  *free.mutable_stripe() = pb::Subscription::Provider();

  // Channel sections are compared as part of one exact string, so their order and indentation
  // count too. The last two cases are argument errors: they expect no request, and an unknown flag
  // is refused even when the required one is given.
  const CommandCase cases[] = {
      {"periodic ceiling with two channels",
       {"subscription", "info", "--subscription-id", "sub-1"},
       replyWith("SubscriptionGet", pro),
       "SubscriptionGet",
       requestText<pb::Subscription::Id>,
       R"(subscription_id: "sub-1")",
       "Subscription info:\n"
       "  ID            : sub-1\n"
       "  Name          : 专业版 Pro\n"
       "  Users         : 5\n"
       "  Networks      : 2\n"
       "  Limit         : Periodic\n"
       "  Traffic Limit : 100 GB\n"
       "  Apple:\n"
       "    Product ID : com.zorv.pro\n"
       "    Trial      : 7 Day\n"
       "    Price      : monthly = apple_m\n"
       "    Price      : yearly = apple_y\n"
       "    Archived   : monthly = apple_old\n"
       "  Stripe:\n"
       "    Product ID : prod_1\n"
       "    Price      : monthly = price_1\n"},
      {"unknown units leave the number and a space",
       {"subscription", "info", "--subscription-id", "sub-2"},
       replyWith("SubscriptionGet", odd),
       "SubscriptionGet",
       requestText<pb::Subscription::Id>,
       R"(subscription_id: "sub-2")",
       "Subscription info:\n"
       "  ID            : sub-2\n"
       "  Name          : Odd\n"
       "  Users         : 0\n"
       "  Networks      : 0\n"
       "  Limit         : Total\n"
       "  Traffic Limit : 100 \n"
       "  Google:\n"
       "    Product ID : \n"
       "    Trial      : 3 \n"
       "    Archived   :  = \n"},
      {"no ceiling and no channel",
       {"subscription", "info", "--subscription-id", "sub-3"},
       replyWith("SubscriptionGet", bare),
       "SubscriptionGet",
       requestText<pb::Subscription::Id>,
       R"(subscription_id: "sub-3")",
       "Subscription info:\n"
       "  ID            : sub-3\n"
       "  Name          : \n"
       "  Users         : 0\n"
       "  Networks      : 0\n"
       "  Limit         : N/A\n"
       "  Traffic Limit : N/A\n"},
      {"unlimited ceiling hides its traffic; an empty channel still shows",
       {"subscription", "info", "--subscription-id", "sub-4"},
       replyWith("SubscriptionGet", free),
       "SubscriptionGet",
       requestText<pb::Subscription::Id>,
       R"(subscription_id: "sub-4")",
       "Subscription info:\n"
       "  ID            : sub-4\n"
       "  Name          : Free\n"
       "  Users         : 0\n"
       "  Networks      : 0\n"
       "  Limit         : Unlimited\n"
       "  Traffic Limit : N/A\n"
       "  Stripe:\n"
       "    Product ID : \n"},
      {"failure names the subscription",
       {"subscription", "info", "--subscription-id", "sub-9"},
       failWith("SubscriptionGet"),
       "SubscriptionGet",
       requestText<pb::Subscription::Id>,
       R"(subscription_id: "sub-9")",
       failedWith("failed to get subscription 'sub-9': "),
       1},
      {"without the subscription",
       {"subscription", "info"},
       nullptr,
       "SubscriptionGet",
       nullptr,
       std::nullopt,
       "required flag(s) \"subscription-id\" not set\n",
       1},
      {"info takes no keyword",
       {"subscription", "info", "--subscription-id", "sub-1", "--keyword", "x"},
       nullptr,
       "SubscriptionGet",
       nullptr,
       std::nullopt,
       "unknown flag: --keyword\n",
       1},
  };
  // The replies above are local to this test, and the table is run before they go out of scope.
  for (const CommandCase& c : cases) runCase(c);
}

// ---------------------------------------------------------------------------------------------
// subscription create and update

pb::Subscription::Id createdId(std::string id) {
  // The create call answers with the same Id message that info and delete use as their request, so
  // one small builder is enough for the reply.
  pb::Subscription::Id r;
  r.set_subscription_id(std::move(id));
  return r;
}

// Puts the two command words in front of the flags and keeps the flags in the order given. That
// order matters: repeated price flags must reach the request in command-line order.
std::vector<std::string> createArgs(std::vector<std::string> more) {
  std::vector<std::string> args = {"subscription", "create"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// A create case whose request is never sent: it fails with `out` before any call.
CommandCase refusedCreate(std::string name, std::vector<std::string> more, std::string out) {
  // The newline is added here, so rows pass the message without one. The null printer and
  // std::nullopt state that no request is expected, and the closing 1 is the failure result. A row
  // that should reach the manager and fail there cannot use this helper; the "failure" row is
  // written out for that reason.
  return {std::move(name), createArgs(std::move(more)), nullptr, "SubscriptionCreate", nullptr,
          std::nullopt,    std::move(out) + "\n",       1};
}

// A create case answered with the identifier sub-9.
CommandCase acceptedCreate(std::string name, std::vector<std::string> more, std::string request,
                           std::string subscriptionName) {
  // The success line combines two sources: the name comes from the command line and the identifier
  // from the reply. No argument in these cases contains sub-9, so printing it proves that the
  // reply was read.
  return {std::move(name),
          createArgs(std::move(more)),
          replyWith("SubscriptionCreate", createdId("sub-9")),
          "SubscriptionCreate",
          requestText<pb::Subscription::CreateReq>,
          std::move(request),
          "Successfully created subscription '" + subscriptionName + "' with ID 'sub-9'\n"};
}

// Covers how flags turn into the create request: which defaults are sent, when a channel is
// present, how units and prices are parsed, and which error is reported when there are several.
TEST(SubscriptionTest, CreateSendsTheCeilingAndTheChannelsPresent) {
  // A channel is sent once a flag gives it something: a trial length of 7 is enough, while an
  // empty product id with length 0 is not. Trial units ignore case, so "MONTH" sends 3;
  // "fortnight" sends no unit, yet still leaves an empty stripe message. Ceiling units must match
  // exactly, so "day" and "Mb" are dropped without an error. Price lists are split as CSV first,
  // then at the first '=': the quoted entry x,y=z gives type "x,y" and id "z", and a=b=c gives
  // type "a" and id "b=c".
  const CommandCase cases[] = {
      acceptedCreate("only a name: an unlimited ceiling and no channel", {"-n", "Basic"},
                     R"(subscription_name: "Basic" access { unlimited: true })", "Basic"),
      acceptedCreate(
          "every kind of flag",
          {"--name",
           "Pro",
           "--unlimited=false",
           "-r",
           "--time-num",
           "1",
           "--time-unit",
           "Month",
           "--traffic-num",
           "100",
           "--traffic-unit",
           "GB",
           "--auto-join",
           "--apple-product-id",
           "com.zorv.pro",
           "--apple-trial-num",
           "7",
           "--apple-trial-unit",
           "day",
           "--apple-price",
           "monthly=apple_m,yearly=apple_y",
           "--apple-archived",
           "monthly=apple_old",
           "--stripe-product-id",
           "prod_1",
           "--stripe-price",
           "monthly=price_1,yearly=price_2"},
          R"(subscription_name: "Pro" access { repeat: true time_num: 1 time_unit: 3 )"
          R"(traffic_num: 100 traffic_unit: 4 } apple { product_id: "com.zorv.pro" trial_num: 7 )"
          R"(trial_unit: 1 prices { price_id: "apple_m" type: "monthly" } )"
          R"(prices { price_id: "apple_y" type: "yearly" } )"
          R"(archived { price_id: "apple_old" type: "monthly" } } )"
          R"(stripe { product_id: "prod_1" prices { price_id: "price_1" type: "monthly" } )"
          R"(prices { price_id: "price_2" type: "yearly" } } auto_join: true)",
          "Pro"),
      acceptedCreate("ceiling units match exactly, trial units in any case",
                     {"-n", "X", "--time-unit", "day", "--traffic-unit", "Mb", "--apple-trial-unit",
                      "day", "--google-trial-unit", "MONTH", "--stripe-trial-unit", "fortnight"},
                     R"(subscription_name: "X" access { unlimited: true } )"
                     R"(apple { trial_unit: 1 } google { trial_unit: 3 } stripe { })",
                     "X"),
      acceptedCreate("exact ceiling units",
                     {"-n", "X", "--time-unit", "Week", "--traffic-unit", "MB"},
                     R"(subscription_name: "X" access { unlimited: true time_unit: 2 )"
                     R"(traffic_unit: 3 })",
                     "X"),
      acceptedCreate(
          "a trial length alone makes the channel present", {"-n", "X", "--apple-trial-num", "7"},
          R"(subscription_name: "X" access { unlimited: true } apple { trial_num: 7 })", "X"),
      acceptedCreate("the low 32 bits of the numbers; -u=false",
                     {"-n", "X", "-u=false", "--time-num", "4294967297", "--traffic-num", "-1"},
                     R"(subscription_name: "X" access { time_num: 1 traffic_num: -1 })", "X"),
      acceptedCreate(
          "prices split at the first '=', in command-line order",
          {"-n", "X", "--google-price", "=p", "--google-archived", "a=b=c", "--google-price",
           "t=,\"x,y=z\""},
          R"(subscription_name: "X" access { unlimited: true } google { )"
          R"(prices { price_id: "p" } prices { type: "t" } )"
          R"(prices { price_id: "z" type: "x,y" } archived { price_id: "b=c" type: "a" } })",
          "X"),
      acceptedCreate("a channel with only an empty product id is absent",
                     {"-n", "X", "--apple-product-id", "", "--apple-trial-num", "0"},
                     R"(subscription_name: "X" access { unlimited: true })", "X"),
      refusedCreate("a price without '='", {"-n", "X", "--stripe-price", "monthly"},
                    R"(price "monthly" must be written as <type>=<priceId>)"),
      refusedCreate("an archived price without '='",
                    {"-n", "X", "--apple-archived", "a=1", "--apple-archived", "old"},
                    R"(archived price "old" must be written as <type>=<priceId>)"),
      refusedCreate("prices come before archived prices",
                    {"-n", "X", "--apple-archived", "old", "--apple-price", "new"},
                    R"(price "new" must be written as <type>=<priceId>)"),
      refusedCreate("apple comes before google",
                    {"-n", "X", "--google-price", "g", "--apple-archived", "a"},
                    R"(archived price "a" must be written as <type>=<priceId>)"),
      refusedCreate("google comes before stripe",
                    {"-n", "X", "--stripe-price", "s", "--google-archived", "g"},
                    R"(archived price "g" must be written as <type>=<priceId>)"),
      refusedCreate("the entry is quoted with escapes", {"-n", "X", "--apple-price", "mon\x01th"},
                    R"(price "mon\x01th" must be written as <type>=<priceId>)"),
      refusedCreate("a trial length beyond 32 bits", {"-n", "X", "--apple-trial-num", "2147483648"},
                    R"(invalid argument "2147483648" for "--apple-trial-num" flag: )"
                    R"(strconv.ParseInt: parsing "2147483648": value out of range)"),
      refusedCreate("without a name", {"--auto-join"}, R"(required flag(s) "name" not set)"),
      {"failure", createArgs({"-n", "Basic"}), failWith("SubscriptionCreate"), "SubscriptionCreate",
       requestText<pb::Subscription::CreateReq>,
       R"(subscription_name: "Basic" access { unlimited: true })",
       failedWith("subscription creation failed: "), 1},
  };
  // The refused rows with two bad entries fix the order of validation: apple, google, stripe, and
  // live before archived within a channel. With "--stripe-price s --google-archived g" the message
  // must name "g", although "s" comes first on the command line.
  for (const CommandCase& c : cases) runCase(c);
}

// Compares the complete help text, so renaming a flag, rewording a description or adding a channel
// must be matched here.
TEST(SubscriptionTest, CreateHelpNamesEveryChannelFlag) {
  // This test drives the session directly instead of using the case table, because it has to show
  // that the manager received nothing at all.
  Session s;
  // The required name is left out on purpose. Asking for help must succeed without it, whereas the
  // same command without -h is refused.
  const ProcessResult r = s.run({"subscription", "create", "-h"});
  // Flags are listed alphabetically by long name, and the description column is set by the longest
  // flag, so one longer name shifts every line. The types shown explain two create cases:
  // "--time-num" is an int, so 4294967297 is accepted and cut to 1, while "--apple-trial-num" is
  // an int32, so 2147483648 is rejected as out of range.
  EXPECT_EQ(
      r.out,
      "Create a subscription. Its own usage user group is allocated with it and carries the "
      "access ceiling.\n"
      "That group is managed by the system and is never named directly.\n"
      "\n"
      "Usage:\n"
      "  zorv-manager-cli subscription create [flags]\n"
      "\n"
      "Flags:\n"
      "      --apple-archived strings     Retired price on apple existing subscriptions still "
      "resolve, as <type>=<priceId> (repeatable)\n"
      "      --apple-price strings        Live price on apple, as <type>=<priceId> (repeatable)\n"
      "      --apple-product-id string    Product ID on apple\n"
      "      --apple-trial-num int32      Trial length on apple, 0 for no trial\n"
      "      --apple-trial-unit string    Trial length unit on apple (Day|Week|Month|Year)\n"
      "      --auto-join                  A newly registered account joins this subscription "
      "automatically\n"
      "      --google-archived strings    Retired price on google existing subscriptions still "
      "resolve, as <type>=<priceId> (repeatable)\n"
      "      --google-price strings       Live price on google, as <type>=<priceId> (repeatable)\n"
      "      --google-product-id string   Product ID on google\n"
      "      --google-trial-num int32     Trial length on google, 0 for no trial\n"
      "      --google-trial-unit string   Trial length unit on google (Day|Week|Month|Year)\n"
      "  -h, --help                       help for create\n"
      "  -n, --name string                (Required) Subscription name\n"
      "  -r, --repeat                     Repeat traffic limit, only valid when --unlimited=false\n"
      "      --stripe-archived strings    Retired price on stripe existing subscriptions still "
      "resolve, as <type>=<priceId> (repeatable)\n"
      "      --stripe-price strings       Live price on stripe, as <type>=<priceId> (repeatable)\n"
      "      --stripe-product-id string   Product ID on stripe\n"
      "      --stripe-trial-num int32     Trial length on stripe, 0 for no trial\n"
      "      --stripe-trial-unit string   Trial length unit on stripe (Day|Week|Month|Year)\n"
      "      --time-num int               Number of time periods, only valid when "
      "--unlimited=false\n"
      "      --time-unit string           Time period unit (Day|Week|Month|Year), only valid when "
      "--unlimited=false\n"
      "      --traffic-num int            Traffic limit number, only valid when "
      "--unlimited=false\n"
      "      --traffic-unit string        Traffic limit unit (B|KB|MB|GB|TB), only valid when "
      "--unlimited=false\n"
      "  -u, --unlimited                  Unlimited traffic limit, default is true, to disable "
      "use --unlimited=false (default true)\n"
      "\n"
      "Global Flags:\n"
      "  -m, --manager string   specify the manager server address, default to 127.0.0.1:7926 "
      "(default \"127.0.0.1:7926\")\n");
  // Help counts as success, unlike the argument errors, which expect 1.
  EXPECT_EQ(r.exitCode, 0);
  // The recorded calls must be empty: help is answered locally, without a request to the manager.
  EXPECT_TRUE(s.manager.Calls().empty());
}

// An update request is built from the flags alone, with the same defaults as create. Giving just a
// new name therefore sends an unlimited ceiling, no channel and no auto_join, so a caller who
// wants to keep other settings has to repeat their flags.
TEST(SubscriptionTest, UpdateWritesTheWholeRecord) {
  // The accepted rows have no prepared reply and print the identifier from the command line, not
  // the name. The second row fixes more unit numbers: TB is sent as 5 and Year as 4. It also shows
  // "m=p,y=q" becoming two archived entries. Missing flags are reported together in alphabetical
  // order, so "name" comes before "subscription-id".
  const CommandCase cases[] = {
      {"flags left out send their defaults",
       {"subscription", "update", "--subscription-id", "sub-1", "-n", "Pro"},
       nullptr,
       "SubscriptionUpdate",
       requestText<pb::Subscription::UpdateReq>,
       R"(subscription_id: "sub-1" subscription_name: "Pro" access { unlimited: true })",
       "Successfully updated subscription 'sub-1'\n"},
      {"the same flags as create",
       {"subscription", "update", "--subscription-id", "sub-1", "--name", "Pro", "--auto-join",
        "--unlimited=false", "--traffic-num", "5", "--traffic-unit", "TB", "--google-product-id",
        "g.pro", "--google-trial-unit", "Year", "--stripe-archived", "m=p,y=q"},
       nullptr,
       "SubscriptionUpdate",
       requestText<pb::Subscription::UpdateReq>,
       R"(subscription_id: "sub-1" subscription_name: "Pro" access { traffic_num: 5 )"
       R"(traffic_unit: 5 } google { product_id: "g.pro" trial_unit: 4 } stripe { )"
       R"(archived { price_id: "p" type: "m" } archived { price_id: "q" type: "y" } } )"
       R"(auto_join: true)",
       "Successfully updated subscription 'sub-1'\n"},
      {"a malformed price stops it before the call",
       {"subscription", "update", "--subscription-id", "sub-1", "-n", "Pro", "--google-price",
        "yearly"},
       nullptr,
       "SubscriptionUpdate",
       nullptr,
       std::nullopt,
       "price \"yearly\" must be written as <type>=<priceId>\n",
       1},
      {"failure",
       {"subscription", "update", "--subscription-id", "sub-1", "-n", "Pro"},
       failWith("SubscriptionUpdate"),
       "SubscriptionUpdate",
       requestText<pb::Subscription::UpdateReq>,
       R"(subscription_id: "sub-1" subscription_name: "Pro" access { unlimited: true })",
       failedWith("subscription update failed: "),
       1},
      {"without the subscription and the name",
       {"subscription", "update"},
       nullptr,
       "SubscriptionUpdate",
       nullptr,
       std::nullopt,
       "required flag(s) \"name\", \"subscription-id\" not set\n",
       1},
  };
  // The malformed price row expects no request, so prices are checked before the call and a bad
  // entry cannot lead to a partial update.
  for (const CommandCase& c : cases) runCase(c);
}

// ---------------------------------------------------------------------------------------------
// subscription delete, add-users, remove-users, add-network, remove-network

TEST(SubscriptionTest, DeleteAndEdits) {
  // A null reply does not mean that no call is expected: the successful rows here have one and
  // still check the request. User counts are the number of identifiers sent, not of distinct
  // accounts, so "a1,a1" reports 2. The quoted "a,2" stays one identifier, so with a1 the removal
  // also reports 2. The remove-network row gives its flags in reverse and in --flag=value form,
  // and expects the same field order in the request.
  const CommandCase cases[] = {
      {"delete",
       {"subscription", "delete", "--subscription-id", "sub-1"},
       nullptr,
       "SubscriptionDelete",
       requestText<pb::Subscription::Id>,
       R"(subscription_id: "sub-1")",
       "Successfully deleted subscription 'sub-1'\n"},
      {"delete failure",
       {"subscription", "delete", "--subscription-id", "sub-1"},
       failWith("SubscriptionDelete"),
       "SubscriptionDelete",
       requestText<pb::Subscription::Id>,
       R"(subscription_id: "sub-1")",
       failedWith("subscription deletion failed: "),
       1},
      {"delete without the subscription",
       {"subscription", "delete"},
       nullptr,
       "SubscriptionDelete",
       nullptr,
       std::nullopt,
       "required flag(s) \"subscription-id\" not set\n",
       1},
      {"add-users: lists accumulate",
       {"subscription", "add-users", "--subscription-id", "sub-1", "-a", "a1,a2", "-a", "a3"},
       nullptr,
       "SubscriptionAddUsers",
       requestText<pb::Subscription::EditUsersReq>,
       R"(subscription_id: "sub-1" account_ids: "a1" account_ids: "a2" account_ids: "a3")",
       "Successfully added 3 user(s) to subscription 'sub-1'\n"},
      {"add-users: duplicates are sent and counted",
       {"subscription", "add-users", "--subscription-id", "sub-1", "--account-ids", "a1,a1"},
       nullptr,
       "SubscriptionAddUsers",
       requestText<pb::Subscription::EditUsersReq>,
       R"(subscription_id: "sub-1" account_ids: "a1" account_ids: "a1")",
       "Successfully added 2 user(s) to subscription 'sub-1'\n"},
      {"add-users failure",
       {"subscription", "add-users", "--subscription-id", "sub-1", "-a", "a1"},
       failWith("SubscriptionAddUsers"),
       "SubscriptionAddUsers",
       requestText<pb::Subscription::EditUsersReq>,
       R"(subscription_id: "sub-1" account_ids: "a1")",
       failedWith("failed to add users to subscription: "),
       1},
      {"add-users without accounts",
       {"subscription", "add-users", "--subscription-id", "sub-1"},
       nullptr,
       "SubscriptionAddUsers",
       nullptr,
       std::nullopt,
       "required flag(s) \"account-ids\" not set\n",
       1},
      {"remove-users",
       {"subscription", "remove-users", "--subscription-id", "sub-1", "-a", "a1", "-a", "\"a,2\""},
       nullptr,
       "SubscriptionRemoveUsers",
       requestText<pb::Subscription::EditUsersReq>,
       R"(subscription_id: "sub-1" account_ids: "a1" account_ids: "a,2")",
       "Successfully removed 2 user(s) from subscription 'sub-1'\n"},
      {"remove-users failure",
       {"subscription", "remove-users", "--subscription-id", "sub-1", "-a", "paid"},
       failWith("SubscriptionRemoveUsers"),
       "SubscriptionRemoveUsers",
       requestText<pb::Subscription::EditUsersReq>,
       R"(subscription_id: "sub-1" account_ids: "paid")",
       failedWith("failed to remove users from subscription: "),
       1},
      {"remove-users without anything",
       {"subscription", "remove-users"},
       nullptr,
       "SubscriptionRemoveUsers",
       nullptr,
       std::nullopt,
       "required flag(s) \"account-ids\", \"subscription-id\" not set\n",
       1},
      {"add-network",
       {"subscription", "add-network", "--subscription-id", "sub-1", "--network-id", "net-1"},
       nullptr,
       "SubscriptionAddNetwork",
       requestText<pb::Subscription::EditNetworkReq>,
       R"(subscription_id: "sub-1" network_id: "net-1")",
       "Successfully granted network 'net-1' to subscription 'sub-1'\n"},
      {"add-network failure",
       {"subscription", "add-network", "--subscription-id", "sub-1", "--network-id", "net-1"},
       failWith("SubscriptionAddNetwork"),
       "SubscriptionAddNetwork",
       requestText<pb::Subscription::EditNetworkReq>,
       R"(subscription_id: "sub-1" network_id: "net-1")",
       failedWith("failed to grant network to subscription: "),
       1},
      {"add-network without the network",
       {"subscription", "add-network", "--subscription-id", "sub-1"},
       nullptr,
       "SubscriptionAddNetwork",
       nullptr,
       std::nullopt,
       "required flag(s) \"network-id\" not set\n",
       1},
      {"remove-network",
       {"subscription", "remove-network", "--network-id=net-2", "--subscription-id=sub-1"},
       nullptr,
       "SubscriptionRemoveNetwork",
       requestText<pb::Subscription::EditNetworkReq>,
       R"(subscription_id: "sub-1" network_id: "net-2")",
       "Successfully revoked network 'net-2' from subscription 'sub-1'\n"},
      {"remove-network failure",
       {"subscription", "remove-network", "--subscription-id", "sub-1", "--network-id", "net-2"},
       failWith("SubscriptionRemoveNetwork"),
       "SubscriptionRemoveNetwork",
       requestText<pb::Subscription::EditNetworkReq>,
       R"(subscription_id: "sub-1" network_id: "net-2")",
       failedWith("failed to revoke network from subscription: "),
       1},
      {"remove-network without anything",
       {"subscription", "remove-network"},
       nullptr,
       "SubscriptionRemoveNetwork",
       nullptr,
       std::nullopt,
       "required flag(s) \"network-id\", \"subscription-id\" not set\n",
       1},
  };
  // Each command has its own error prefix, and the method name in the row ties it to its call, so
  // mixing up the add and remove variants makes a row fail.
  for (const CommandCase& c : cases) runCase(c);
}

// ---------------------------------------------------------------------------------------------
// subscription list-users

pb::Subscription::UserList::Info subscriber(std::string name, std::string id, std::string display) {
  // The subscription record is left unset. A test adds it afterwards to the users that should have
  // one, which keeps "no record" as the default.
  pb::Subscription::UserList::Info u;
  u.set_username(std::move(name));
  u.set_account_id(std::move(id));
  // An empty display name is a valid value. It prints as blanks, not as the dash used for a
  // missing record.
  u.set_display_name(std::move(display));
  return u;
}

// All four arguments are strings, so swapping two still compiles: the order is provider, type,
// start, end. The times are plain text and are printed just as given.
pb::SubscriptionInfo held(std::string provider, std::string type, std::string start,
                          std::string end) {
  pb::SubscriptionInfo h;
  h.set_provider(std::move(provider));
  h.set_type(std::move(type));
  h.set_start_time(std::move(start));
  h.set_end_time(std::move(end));
  return h;
}

// Separates a missing subscription record from one with empty fields, which look alike in the data
// but not in the table.
TEST(SubscriptionTest, ListUsers) {
  // Records are attached by index, so each user must be added before its mutable_users(i) call.
  // Users 0 and 2 get one; user 1 is left without.
  pb::Subscription::UserList three;
  *three.add_users() = subscriber("alice", "acc-1", "Alice A");
  *three.mutable_users(0)->mutable_subscription() =
      held("apple", "monthly", "2026-01-01", "2026-02-01");
  *three.add_users() = subscriber("王五", "acc-22", "王小五");
  *three.add_users() = subscriber("bob", "acc-3", "");
  *three.mutable_users(2)->mutable_subscription() = held("stripe", "", "2026-03-01", "2026-04-01");

  // A user without a record shows "-" in the last four columns, while bob's empty type is a blank
  // cell. The reply carries no total, so "Total Users: 3" can only be the number of rows. Padding
  // counts characters, as in the subscription list: "王五" is 2 characters and gets 8 spaces in a
  // column 8 wide plus a gap of 2.
  const CommandCase cases[] = {
      {"a record, none, and a record with empty fields",
       {"subscription", "list-users", "--subscription-id", "sub-1"},
       replyWith("SubscriptionListUsers", three),
       "SubscriptionListUsers",
       requestText<pb::Subscription::ListEntityReq>,
       R"(subscription_id: "sub-1")",
       "Username  Account ID  Display Name  Provider  Type     Start       End\n"
       "--------  ----------  ------------  --------  ----     -----       ---\n"
       "alice     acc-1       Alice A       apple     monthly  2026-01-01  2026-02-01\n"
       "王五        acc-22      王小五           -         -        -           -\n"
       "bob       acc-3                     stripe             2026-03-01  2026-04-01\n"
       "\nTotal Users: 3\n"},
      {"no user; the keyword is sent",
       {"subscription", "list-users", "--subscription-id", "sub-1", "--keyword", "ali"},
       nullptr,
       "SubscriptionListUsers",
       requestText<pb::Subscription::ListEntityReq>,
       R"(subscription_id: "sub-1" keyword: "ali")",
       "Username  Account ID  Display Name  Provider  Type  Start  End\n"
       "--------  ----------  ------------  --------  ----  -----  ---\n"
       "\nTotal Users: 0\n"},
      {"failure",
       {"subscription", "list-users", "--subscription-id", "sub-1"},
       failWith("SubscriptionListUsers"),
       "SubscriptionListUsers",
       requestText<pb::Subscription::ListEntityReq>,
       R"(subscription_id: "sub-1")",
       failedWith("failed to list subscription users: "),
       1},
      {"without the subscription",
       {"subscription", "list-users", "--keyword", "x"},
       nullptr,
       "SubscriptionListUsers",
       nullptr,
       std::nullopt,
       "required flag(s) \"subscription-id\" not set\n",
       1},
  };
  // The second row has no prepared reply and still succeeds, with the header and a total of 0, so
  // an empty list is not an error.
  for (const CommandCase& c : cases) runCase(c);
}

// ---------------------------------------------------------------------------------------------
// subscription list-networks

pb::Subscription::NetworkList::Info grantedNetwork(std::string id, std::string name,
                                                   std::vector<std::string> cidrs, int available,
                                                   int total, int64_t traffic) {
  // Sets one network as the manager would report it. The repeated ranges are stored as passed in,
  // so removing duplicates is left to the command under test.
  pb::Subscription::NetworkList::Info n;
  n.set_network_id(std::move(id));
  n.set_network_name(std::move(name));
  for (auto& c : cidrs) n.add_proxy_cidrs(std::move(c));
  // Every network gets a domain that no expected output contains. If domains were printed among
  // the routed networks, each row would change, and net-22, which has no ranges, would no longer
  // show N/A.
  n.add_proxy_domains("not.shown");
  // The two node counts share one column as available/total, so 2 and 3 print as "2/3". Swapping
  // these arguments would give "3/2".
  n.set_available_service_nodes(available);
  n.set_total_service_nodes(total);
  // The value is 64-bit because the test uses 5000000000, which does not fit in 32 bits. It is
  // printed as plain digits with no unit.
  n.set_traffic_used(traffic);
  return n;
}

// Checks the joined and deduplicated ranges, the node and traffic columns, and the padding of wide
// text.
TEST(SubscriptionTest, ListNetworks) {
  pb::Subscription::NetworkList two;
  *two.add_networks() = grantedNetwork(
      "net-1", "办公网", {"10.0.0.0/8", "10.0.0.0/8", "192.168.0.0/16"}, 2, 3, 5000000000);
  *two.add_networks() = grantedNetwork("net-22", "lab", {}, 0, 0, 0);

  // This table pads by screen width, unlike the two above. "办公网" is 3 characters but 6 cells, so
  // it gets 8 spaces to reach 14, the 12 of "Network Name" plus a gap of 2; counting characters
  // would give 11. There is no footer, so an empty reply prints just the two header lines.
  const CommandCase cases[] = {
      {"routed networks once each; widths by display width",
       {"subscription", "list-networks", "--subscription-id", "sub-1"},
       replyWith("SubscriptionListNetworks", two),
       "SubscriptionListNetworks",
       requestText<pb::Subscription::ListEntityReq>,
       R"(subscription_id: "sub-1")",
       "Network ID  Network Name  Routed Networks             Nodes  Traffic Used\n"
       "----------  ------------  ---------------             -----  ------------\n"
       "net-1       办公网        10.0.0.0/8, 192.168.0.0/16  2/3    5000000000\n"
       "net-22      lab           N/A                         0/0    0\n"},
      {"no network; the keyword is sent",
       {"subscription", "list-networks", "--subscription-id", "sub-1", "--keyword", "办公"},
       nullptr,
       "SubscriptionListNetworks",
       requestText<pb::Subscription::ListEntityReq>,
       R"(subscription_id: "sub-1" keyword: "\345\212\236\345\205\254")",
       "Network ID  Network Name  Routed Networks  Nodes  Traffic Used\n"
       "----------  ------------  ---------------  -----  ------------\n"},
      {"failure",
       {"subscription", "list-networks", "--subscription-id", "sub-1"},
       failWith("SubscriptionListNetworks"),
       "SubscriptionListNetworks",
       requestText<pb::Subscription::ListEntityReq>,
       R"(subscription_id: "sub-1")",
       failedWith("failed to list subscription networks: "),
       1},
      {"without the subscription",
       {"subscription", "list-networks"},
       nullptr,
       "SubscriptionListNetworks",
       nullptr,
       std::nullopt,
       "required flag(s) \"subscription-id\" not set\n",
       1},
  };
  // The keyword row compares escaped bytes: each of the two characters in "办公" takes three bytes
  // in UTF-8, hence six octal escapes in the expected request.
  for (const CommandCase& c : cases) runCase(c);
}

}  // namespace
}  // namespace e2e
