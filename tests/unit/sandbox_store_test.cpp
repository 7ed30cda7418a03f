// The sandbox's store: paging, keyword filters, identifiers, token states, removal of what refers
// to a deleted record; and its pieces: durations and one-time passwords.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "options.h"
#include "store.h"
#include "totp.h"

namespace sandbox {
namespace {

// pageWindow turns a requested page into the half-open row range [begin, end) and returns the page
// and size actually used. For 45 rows, page 3 of 20 begins at (3 - 1) * 20 = 40 and ends at 45,
// the smaller of 60 and the total.
TEST(SandboxStoreTest, PageWindow) {
  struct Case {
    size_t total;
    int64_t page, pageSize;
    int64_t wantPage, wantSize;
    size_t wantBegin, wantEnd;
  };
  // In the INT64_MAX row, (page - 1) * pageSize doesn't fit in 64 bits, so the window can't come
  // from the plain product. Page and size are returned as asked, since neither has an upper limit
  // here.
  const Case cases[] = {
      {45, 1, 20, 1, 20, 0, 20},
      {45, 2, 20, 2, 20, 20, 40},
      {45, 3, 20, 3, 20, 40, 45},  // the last page is short
      {45, 4, 20, 4, 20, 45, 45},  // past the end: empty
      {45, 0, 0, 1, 20, 0, 20},    // below 1: page 1, size 20
      {45, -5, -1, 1, 20, 0, 20},
      {0, 1, 20, 1, 20, 0, 0},  // nothing to show
      {5, 1, 100, 1, 100, 0, 5},
      {5, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, 5, 5},  // no overflow
      {5, 2, INT64_MAX, 2, INT64_MAX, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.total << " " << c.page << " " << c.pageSize);
    const PageWindow w = pageWindow(c.total, c.page, c.pageSize);
    EXPECT_EQ(w.page, c.wantPage);
    EXPECT_EQ(w.pageSize, c.wantSize);
    EXPECT_EQ(w.begin, c.wantBegin);
    EXPECT_EQ(w.end, c.wantEnd);
  }
}

// The match is a substring search in each field, so "ce@ex" is found inside an address. An empty
// keyword matches even a record without fields, while any other keyword needs a field to match.
TEST(SandboxStoreTest, KeywordMatchesAnyFieldWithoutCase) {
  EXPECT_TRUE(matchesKeyword("", {"anything"}));
  EXPECT_TRUE(matchesKeyword("", {}));
  EXPECT_TRUE(matchesKeyword("ALI", {"bob", "alice"}));
  EXPECT_TRUE(matchesKeyword("ce@ex", {"alice@example.com"}));
  EXPECT_FALSE(matchesKeyword("carol", {"alice", "bob"}));
  EXPECT_FALSE(matchesKeyword("alice", {}));
}

// An empty filter restricts nothing; once it holds values, only a listed one passes.
TEST(SandboxStoreTest, AllowsEmptyOrListed) {
  google::protobuf::RepeatedPtrField<std::string> values;
  EXPECT_TRUE(allows(values, "x"));
  *values.Add() = "low";
  *values.Add() = "high";
  EXPECT_TRUE(allows(values, "high"));
  EXPECT_FALSE(allows(values, "mid"));
}

TEST(SandboxStoreTest, IdentifiersArePrefixedHexAndNeverRepeat) {
  Store store;
  std::set<std::string> seen;
  const std::regex shape("net-[0-9a-f]{12}");
  for (int i = 0; i < 2000; ++i) {
    const std::string id = store.newId("net");
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    // insert().second is false for a value already in the set, so a single repeat among the 2000
    // fails the test.
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

TEST(SandboxStoreTest, SeedHasSomethingForEveryListing) {
  Store store;
  store.seed("pw-admin", Clock::now());
  Account* admin = store.accountByName("admin");
  // Fatal, because the pointer is dereferenced below.
  ASSERT_NE(admin, nullptr);
  EXPECT_TRUE(admin->info.is_super_admin());
  EXPECT_EQ(admin->password, "pw-admin");
  EXPECT_GE(store.accounts.size(), 3u);
  EXPECT_FALSE(store.spaces.empty());
  EXPECT_FALSE(store.spaces[0].groups.empty());
  EXPECT_EQ(store.networks.size(), 1u);
  EXPECT_EQ(store.nodes.size(), 2u);
  EXPECT_EQ(store.subscriptions.size(), 1u);
  EXPECT_FALSE(store.events.empty());
  EXPECT_EQ(store.feedback.size(), 1u);
  // The seeded records refer to each other by identifiers that exist.
  for (const SpaceMember& m : store.spaces[0].members)
    EXPECT_NE(store.account(m.accountId), nullptr);
  EXPECT_NE(store.network(store.subscriptions[0].networks[0]), nullptr);
  EXPECT_EQ(store.nodesOf(store.networks[0].network_id()).size(), 2u);
  // One of the two nodes is online.
  const pb::Network::Info shown = store.shownNetwork(store.networks[0]);
  EXPECT_EQ(shown.total_service_nodes(), 2);
  EXPECT_EQ(shown.available_service_nodes(), 1);
}

// Time is passed in as an argument, so expiry is tested at exact moments without waiting.
TEST(SandboxStoreTest, TokenStates) {
  Store store;
  store.seed("pw", Clock::now());
  const std::string id = store.accountByName("alice")->info.account_id();
  const Clock::time_point t0 = Clock::now();
  // The access token lasts 60 seconds and the refresh token 600. `s` is a copy, so its tokens stay
  // readable whatever happens to the stored session.
  const Session s =
      store.openSession(id, "", false, t0, std::chrono::seconds(60), std::chrono::seconds(600));
  Session* found = nullptr;
  EXPECT_EQ(store.checkAccess(s.accessToken, t0 + std::chrono::seconds(59), &found),
            TokenState::kValid);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->accountId, id);
  // The end of the lifetime is exclusive: valid at 59 seconds, expired at exactly 60.
  EXPECT_EQ(store.checkAccess(s.accessToken, t0 + std::chrono::seconds(60), &found),
            TokenState::kExpired);
  // The earlier check had set `found`; a token that isn't valid must reset it, so a caller can't
  // go on with an old session.
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(store.checkAccess("", t0, &found), TokenState::kMissing);
  EXPECT_EQ(store.checkAccess("at-nonsense", t0, &found), TokenState::kUnknown);
  EXPECT_EQ(store.sessionByRefresh(s.refreshToken)->accessToken, s.accessToken);
  // The two kinds of token aren't interchangeable: an access token finds nothing in a refresh
  // lookup.
  EXPECT_EQ(store.sessionByRefresh(s.accessToken), nullptr);
  store.revokeSessionsOf(id);
  // Checked at t0, when the token hasn't expired, so the state can only come from the revocation.
  EXPECT_EQ(store.checkAccess(s.accessToken, t0, &found), TokenState::kRevoked);
}

// With a cap of two, ending four sessions forgets the first two. Their tokens then read as
// unknown, while the later two still read as revoked.
TEST(SandboxStoreTest, EndedSessionsAreKeptUpToACapOldestGoingFirst) {
  Store store;
  store.seed("pw", Clock::now());
  store.maxEndedSessions = 2;
  const std::string id = store.accountByName("alice")->info.account_id();
  const Clock::time_point t0 = Clock::now();
  auto open = [&] {
    return store.openSession(id, "", false, t0, std::chrono::seconds(60), std::chrono::seconds(600))
        .accessToken;
  };
  std::vector<std::string> ended;
  for (int i = 0; i < 4; ++i) ended.push_back(open());
  store.revokeSessionsOf(id);
  const std::string live = open();
  Session* found = nullptr;
  const TokenState want[] = {TokenState::kUnknown, TokenState::kUnknown, TokenState::kRevoked,
                             TokenState::kRevoked};
  for (size_t i = 0; i < ended.size(); ++i)
    EXPECT_EQ(store.checkAccess(ended[i], t0, &found), want[i]) << i;
  EXPECT_EQ(store.checkAccess(live, t0, &found), TokenState::kValid);
  // Two remembered ended sessions plus the live one, which doesn't count towards the cap.
  EXPECT_EQ(store.sessions.size(), 3u);
}

// Past the cap of an account, its oldest live session ends; past the cap of all, the oldest
// live session of anyone.
TEST(SandboxStoreTest, LiveSessionsAreCappedPerAccountAndInAll) {
  Store store;
  store.seed("pw", Clock::now());
  store.maxSessionsPerAccount = 2;
  store.maxLiveSessions = 3;
  const std::string alice = store.accountByName("alice")->info.account_id();
  const std::string bob = store.accountByName("bob")->info.account_id();
  const Clock::time_point t0 = Clock::now();
  auto open = [&](const std::string& id) {
    return store.openSession(id, "", false, t0, std::chrono::seconds(60), std::chrono::seconds(600))
        .accessToken;
  };
  // Declarators are initialized from left to right, so the sessions open in the order a1, a2, a3.
  // They all share t0, so "oldest" has to follow the order of opening, not the time.
  const std::string a1 = open(alice), a2 = open(alice), a3 = open(alice);
  const std::string b1 = open(bob), b2 = open(bob);
  struct Case {
    std::string token;
    TokenState state;
  };
  // a1 ends for alice's cap; a2 for the cap of all, when b2 makes four.
  const Case cases[] = {{a1, TokenState::kRevoked},
                        {a2, TokenState::kRevoked},
                        {a3, TokenState::kValid},
                        {b1, TokenState::kValid},
                        {b2, TokenState::kValid}};
  Session* found = nullptr;
  for (const Case& c : cases) EXPECT_EQ(store.checkAccess(c.token, t0, &found), c.state);
}

// addEvent returns true when it had to drop an old event. With a cap of three, events 0 to 2 fit,
// then 3 and 4 push out 0 and 1, which leaves event 2 in front and a dropped count of two.
TEST(SandboxStoreTest, TheAuditLogKeepsTheNewestEventsAndCountsTheDropped) {
  Store store;
  store.maxEvents = 3;
  for (int i = 0; i < 5; ++i) {
    pb::Audit::Event e;
    e.set_message("event " + std::to_string(i));
    EXPECT_EQ(store.addEvent(std::move(e)), i >= 3) << i;
  }
  ASSERT_EQ(store.events.size(), 3u);
  EXPECT_EQ(store.events.front().message(), "event 2");
  EXPECT_EQ(store.events.back().message(), "event 4");
  EXPECT_EQ(store.droppedEvents, 2u);
}

// An account id is also held in space members, user groups and subscriptions, so removal has to
// clear it from each of them.
TEST(SandboxStoreTest, RemovingAnAccountRemovesItsMembershipsAndSessions) {
  Store store;
  store.seed("pw", Clock::now());
  const std::string bob = store.accountByName("bob")->info.account_id();
  const Session s = store.openSession(bob, "", false, Clock::now(), std::chrono::seconds(60),
                                      std::chrono::seconds(600));
  store.removeAccount(bob);
  EXPECT_EQ(store.account(bob), nullptr);
  for (const SpaceMember& m : store.spaces[0].members) EXPECT_NE(m.accountId, bob);
  for (const UserGroup& g : store.spaces[0].groups)
    EXPECT_EQ(std::count(g.members.begin(), g.members.end(), bob), 0);
  EXPECT_EQ(
      std::count(store.subscriptions[0].users.begin(), store.subscriptions[0].users.end(), bob), 0);
  Session* found = nullptr;
  // The session is revoked rather than erased, so its token reads as revoked even though the
  // account is gone.
  EXPECT_EQ(store.checkAccess(s.accessToken, Clock::now(), &found), TokenState::kRevoked);
}

TEST(SandboxStoreTest, RemovingANetworkRemovesEveryReference) {
  Store store;
  store.seed("pw", Clock::now());
  // A copy, because the record that holds the id is itself removed below.
  const std::string net = store.networks[0].network_id();
  // Adds one more kind of reference, a node's egress network, for the removal to clear.
  store.nodes[1].info.mutable_config()->set_egress_network_id(net);
  store.removeNetwork(net);
  EXPECT_TRUE(store.networks.empty());
  EXPECT_TRUE(store.nodesOf(net).empty());
  EXPECT_TRUE(store.subscriptions[0].networks.empty());
  EXPECT_TRUE(store.spaces[0].groups[0].networks.empty());
  // Nodes outlast their network: nodes[1] is still there and has only lost the reference.
  EXPECT_EQ(store.nodes[1].info.config().egress_network_id(), "");
}

TEST(SandboxStoreTest, Rfc3339) {
  EXPECT_EQ(rfc3339(Clock::from_time_t(1700000000)), "2023-11-14T22:13:20Z");
}

// A bare number means seconds, and units add up: 1h30m is 3600 + 1800 = 5400. Fractions, signs,
// unknown units and a number without a unit after one with a unit ("10m5") are refused. Zero is
// refused too, which is why 0 can stand for "refused" in the table.
TEST(SandboxStoreTest, Durations) {
  struct Case {
    const char* text;
    long long want;  // seconds; 0 for refused
  };
  const Case cases[] = {{"90", 90},  {"90s", 90}, {"15m", 900}, {"2h", 7200}, {"1h30m", 5400},
                        {"0", 0},    {"0s", 0},   {"", 0},      {"m", 0},     {"5x", 0},
                        {"1.5h", 0}, {"-3s", 0},  {"10m5", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto d = parseDuration(c.text);
    if (c.want == 0) {
      EXPECT_FALSE(d.has_value());
    } else {
      ASSERT_TRUE(d.has_value());
      EXPECT_EQ(d->count(), c.want);
    }
  }
}

// parseOptions returns the error text, empty on success, and writes the values through the
// pointer. An empty argument list leaves the defaults.
TEST(SandboxStoreTest, OptionsDefaultsAndErrors) {
  Options o;
  bool help = false;
  EXPECT_EQ(parseOptions({}, &o, &help), "");
  EXPECT_EQ(o.listen, "127.0.0.1:7926");
  EXPECT_EQ(o.accessTtl.count(), 900);
  // A value may follow its flag as the next argument or after "=".
  EXPECT_EQ(parseOptions({"--listen", "127.0.0.1:0", "--access-ttl=2s", "--admin-password", "pw",
                          "--disclose-codes"},
                         &o, &help),
            "");
  EXPECT_EQ(o.listen, "127.0.0.1:0");
  EXPECT_EQ(o.accessTtl.count(), 2);
  EXPECT_EQ(o.adminPassword, "pw");
  EXPECT_TRUE(o.discloseCodes);
  Options bad;
  EXPECT_EQ(parseOptions({"--bogus"}, &bad, &help), "unknown flag: --bogus");
  EXPECT_EQ(parseOptions({"--access-ttl", "soon"}, &bad, &help),
            "invalid duration for --access-ttl: soon");
  EXPECT_EQ(parseOptions({"--listen"}, &bad, &help), "flag needs a value: --listen");
  Options tls;
  EXPECT_EQ(parseOptions({"--tls-cert", "c.pem"}, &tls, &help),
            "--tls-cert and --tls-key go together");
  Options plain;
  // Asking for help is no error: the text stays empty and the flag is set.
  EXPECT_EQ(parseOptions({"-h"}, &plain, &help), "");
  EXPECT_TRUE(help);
}

// RFC 6238, appendix B, SHA-1 rows (the last six of the eight digits).
TEST(SandboxStoreTest, TotpTestVectors) {
  // totpCode takes the secret in base32, so the 20 raw bytes are encoded first: 160 bits make
  // exactly 32 characters.
  const std::string secret = base32Encode("12345678901234567890");
  EXPECT_EQ(secret, "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  // Codes change every 30 seconds, so second 59 falls in step 59 / 30 = 1.
  EXPECT_EQ(totpCode(secret, 59), "287082");
  // This time and the next are two seconds apart but on either side of the step boundary at
  // 1111111110, so their codes differ. The leading zero must be kept.
  EXPECT_EQ(totpCode(secret, 1111111109), "081804");
  EXPECT_EQ(totpCode(secret, 1111111111), "050471");
  EXPECT_EQ(totpCode(secret, 1234567890), "005924");
  EXPECT_EQ(totpCode(secret, 2000000000), "279037");
  // This time doesn't fit in 32 bits, so the parameter has to be wider.
  EXPECT_EQ(totpCode(secret, 20000000000), "353130");
}

// A code from the step before or after is accepted, which allows for clock drift. At t =
// 1700000000 the step is 56666666; t - 30 falls one step back and passes, t - 90 falls three back
// and doesn't. An empty code or a malformed secret is simply refused.
TEST(SandboxStoreTest, TotpAcceptsOneStepEitherWay) {
  const std::string secret = newTotpSecret();
  ASSERT_EQ(secret.size(), 32u);
  const int64_t t = 1700000000;
  EXPECT_TRUE(totpAccepts(secret, totpCode(secret, t), t));
  EXPECT_TRUE(totpAccepts(secret, totpCode(secret, t - 30), t));
  EXPECT_TRUE(totpAccepts(secret, totpCode(secret, t + 30), t));
  EXPECT_FALSE(totpAccepts(secret, totpCode(secret, t - 90), t));
  EXPECT_FALSE(totpAccepts(secret, "", t));
  EXPECT_FALSE(totpAccepts("not base32!", "123456", t));
}

// Base32 works in groups of 5 bytes, so lengths 0 to 6 cover each possible remainder as well as a
// full group.
TEST(SandboxStoreTest, Base32RoundTrip) {
  for (const std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    const std::optional<std::string> back = base32Decode(base32Encode(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
  }
  // No padding is written: 48 bits need 10 characters, the last one filled up with zero bits.
  EXPECT_EQ(base32Encode("foobar"), "MZXW6YTBOI");
  // Decoding is more lenient than encoding and takes lower case and trailing "=".
  EXPECT_EQ(base32Decode("mzxw6ytboi======"), std::optional<std::string>("foobar"));
  // The digit 1 isn't in the base32 alphabet, which has only A to Z and 2 to 7.
  EXPECT_FALSE(base32Decode("MZ1W").has_value());
}

}  // namespace
}  // namespace sandbox
