/*
 * Creates, finds, ages out and removes the sandbox's records, and fills a new store with linked
 * sample data. Lookups scan a vector through findBy and hand back a pointer into it, so a result
 * must not be used after that vector grows or loses elements. Ids come from newId and tokens from
 * randomHex; records refer to each other by id text, which is why removeAccount and removeNetwork
 * have to walk the lists that hold those ids. Time is passed in as `now` rather than read here, so
 * one call judges every expiry against the same instant. Login flows, codes and sessions are
 * trimmed when a new one is added, not by a timer.
 */
#include "store.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace sandbox {

// Turns a page request into the half-open range [begin, end) of a list of `total` items. With
// total 45 and size 20, page 3 gives 40 to 45, and page 4 gives the empty range 45 to 45. The
// corrected page and size are returned too, so a caller can report what was really used.
PageWindow pageWindow(size_t total, int64_t page, int64_t pageSize) {
  PageWindow w;
  w.page = page < 1 ? 1 : page;
  w.pageSize = pageSize < 1 ? 20 : pageSize;
  // Compared before multiplying, so that a huge page cannot overflow.
  const uint64_t skipPages = static_cast<uint64_t>(w.page - 1);
  const uint64_t size = static_cast<uint64_t>(w.pageSize);
  if (skipPages >= total || skipPages * size >= total) {
    w.begin = w.end = total;
    return w;
  }
  w.begin = static_cast<size_t>(skipPages * size);
  // `begin` is below `total` here, so the subtraction cannot wrap, and comparing the remainder
  // with `size` avoids adding a large size to `begin`. For 45 items from 40, the remainder 5 is
  // within 20 and the page ends at 45.
  w.end = total - w.begin <= size ? total : w.begin + static_cast<size_t>(size);
  return w;
}

bool matchesKeyword(std::string_view keyword, std::initializer_list<std::string_view> fields) {
  if (keyword.empty()) return true;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which bytes outside ASCII give where char is signed.
  auto lower = [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  for (std::string_view field : fields) {
    // Compares byte by byte, folding both sides, so neither the keyword nor the fields need to be
    // lowered or copied first.
    auto it = std::search(field.begin(), field.end(), keyword.begin(), keyword.end(),
                          [&](char a, char b) { return lower(a) == lower(b); });
    if (it != field.end()) return true;
  }
  return false;
}

// The comparison is exact and case-sensitive, unlike matchesKeyword.
bool allows(const google::protobuf::RepeatedPtrField<std::string>& values, std::string_view value) {
  if (values.empty()) return true;
  return std::find(values.begin(), values.end(), value) != values.end();
}

namespace {

// Fills `out` or ends the process, so callers have no failure to handle and cannot go on with
// predictable bytes. `n` must fit in an int.
void randomBytes(unsigned char* out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) {
    // OpenSSL's generator seeds itself from the system; it failing means the system has none.
    std::abort();
  }
}

}  // namespace

// The result is 2 * n characters long, because each byte gives two digits, high half first: 0x3f
// becomes "3f".
std::string randomHex(size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::vector<unsigned char> bytes(n);
  randomBytes(bytes.data(), n);
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

namespace {

// Draws one byte at a time and keeps it only if it falls below a multiple of the alphabet's size.
// With 10 characters the limit is 250: byte 137 gives index 7, while 250 to 255 are drawn again,
// since they would favour the first six characters. The alphabet must hold 1 to 256 characters; a
// length of zero or less gives an empty string.
std::string randomFrom(std::string_view alphabet, int length) {
  std::string out;
  while (static_cast<int>(out.size()) < length) {
    unsigned char b;
    randomBytes(&b, 1);
    // Rejecting the top of the byte range keeps every character equally likely.
    const unsigned limit = 256 - 256 % alphabet.size();
    if (b < limit) out += alphabet[b % alphabet.size()];
  }
  return out;
}

}  // namespace

// The code is text and may start with zeros, so turning it into a number would lose digits.
std::string randomDigits(int digits) { return randomFrom("0123456789", digits); }

std::string randomPassword() {
  // The alphabet leaves out l, o, I, O, 0 and 1, which are easily misread. That leaves 56
  // characters, so randomFrom accepts bytes below 224.
  return randomFrom("abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789", 16);
}

std::string rfc3339(Clock::time_point t) {
  const std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  // gmtime_r writes into the local `tm`, whereas gmtime would share one static buffer between
  // threads.
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Both conditions matter: a full count from a window that has ended no longer locks, even though
// the count is reset only by the next countWrongAnswer.
std::optional<Clock::time_point> lockedUntil(const WrongAnswers& w, Clock::time_point now) {
  if (w.count >= kMaxWrongAnswers && now < w.windowEnds) return w.windowEnds;
  return std::nullopt;
}

// The window starts at its first wrong answer and later ones do not extend it. With answers at
// 10:00, 10:01, 10:02, 10:03 and 10:04, the fifth locks until 10:15, not 10:19.
void countWrongAnswer(WrongAnswers& w, Clock::time_point now) {
  // A default WrongAnswers has its window end at the clock's epoch, so the first wrong answer
  // takes this branch and opens a real window.
  if (now >= w.windowEnds) w = {0, now + kWrongAnswerWindow};
  ++w.count;
}

// Draws again until the set accepts the id. Ids stay in issuedIds_ after their record is removed,
// so a stale reference cannot come to point at a newer record.
std::string Store::newId(std::string_view prefix) {
  for (;;) {
    std::string id = std::string(prefix) + "-" + randomHex(6);
    if (issuedIds_.insert(id).second) return id;
  }
}

namespace {

template <class T, class Key>
T* findBy(std::vector<T>& items, Key key) {
  auto it = std::find_if(items.begin(), items.end(), key);
  return it == items.end() ? nullptr : &*it;
}

}  // namespace

// Uses up an id even if the caller then drops the account. Username, e-mail and phone uniqueness
// is not checked here, so a caller that needs it must look the name up first.
Account Store::newAccount(const std::string& username, const std::string& displayName,
                          const std::string& password, int32_t createdAt) {
  Account a;
  a.info.set_account_id(newId("acc"));
  a.info.set_username(username);
  a.info.set_display_name(displayName);
  a.info.set_created_at(createdAt);
  a.info.set_updated_at(createdAt);
  a.info.set_has_password(true);
  a.info.set_device_limit(5);
  a.info.set_can_update_name(true);
  a.info.set_can_update_mfa(true);
  a.info.set_can_update_password(true);
  a.info.set_can_delete(true);
  a.password = password;
  return a;
}

Account* Store::account(std::string_view id) {
  if (id.empty()) return nullptr;
  return findBy(accounts, [&](const Account& a) { return a.info.account_id() == id; });
}

Account* Store::accountByName(std::string_view username) {
  if (username.empty()) return nullptr;
  return findBy(accounts, [&](const Account& a) { return a.info.username() == username; });
}

Account* Store::accountByEmail(std::string_view email) {
  // Accounts without an e-mail address hold an empty string, so without this check an empty search
  // would return the first of them.
  if (email.empty()) return nullptr;
  return findBy(accounts, [&](const Account& a) { return a.info.email() == email; });
}

Account* Store::accountByPhone(std::string_view countryCode, std::string_view number) {
  // Guards against matching accounts that have no phone. The country code is compared as plain
  // text, so "86" and "+86" differ.
  if (number.empty()) return nullptr;
  return findBy(accounts, [&](const Account& a) {
    return a.info.phone().country_code() == countryCode && a.info.phone().number() == number;
  });
}

Space* Store::space(std::string_view id) {
  return findBy(spaces, [&](const Space& s) { return s.info.space_id() == id; });
}

pb::Network::Info* Store::network(std::string_view id) {
  return findBy(networks, [&](const pb::Network::Info& n) { return n.network_id() == id; });
}

ServiceNode* Store::node(std::string_view id) {
  return findBy(nodes, [&](const ServiceNode& n) { return n.info.service_node_id() == id; });
}

Subscription* Store::subscription(std::string_view id) {
  return findBy(subscriptions,
                [&](const Subscription& s) { return s.info.subscription_id() == id; });
}

pb::Audit::Filter* Store::filter(std::string_view id) {
  return findBy(filters, [&](const pb::Audit::Filter& f) { return f.id() == id; });
}

StoredFile* Store::file(std::string_view id) {
  return findBy(files, [&](const StoredFile& f) { return f.id == id; });
}

pb::Feedback* Store::feedbackTicket(std::string_view id) {
  return findBy(feedback, [&](const pb::Feedback& f) { return f.id() == id; });
}

// A flow counts as expired at the very instant `expires`. An expired one is hidden here but stays
// in the list until addFlow clears it.
LoginFlow* Store::flow(std::string_view token, Clock::time_point now) {
  if (token.empty()) return nullptr;
  LoginFlow* f = findBy(flows, [&](const LoginFlow& f) { return f.token == token; });
  return f != nullptr && f->expires > now ? f : nullptr;
}

// Takes no time because a PasswordFlow has no expiry; an old one is pushed out by the cap in
// addPasswordFlow.
PasswordFlow* Store::passwordFlow(std::string_view token) {
  if (token.empty()) return nullptr;
  return findBy(passwordFlows, [&](const PasswordFlow& f) { return f.token == token; });
}

// Looking at the first match is enough, because addPendingCode removes an earlier code for the
// same target before it adds one.
PendingCode* Store::pendingCode(std::string_view target, Clock::time_point now) {
  PendingCode* p = findBy(sentCodes, [&](const PendingCode& p) { return p.target == target; });
  return p != nullptr && p->expires > now ? p : nullptr;
}

namespace {

// Appends `item` to `items` after dropping the oldest while `cap` are kept.
template <class T>
T& appendCapped(std::vector<T>& items, T item, size_t cap) {
  // A cap of zero is treated as one, since the new item must be kept for the returned reference to
  // exist.
  if (cap == 0) cap = 1;
  if (items.size() >= cap)
    items.erase(items.begin(), items.end() - static_cast<ptrdiff_t>(cap - 1));
  items.push_back(std::move(item));
  return items.back();
}

}  // namespace

// Expired flows go first so that they do not take up room and push out live ones. The returned
// reference lasts until `flows` next changes.
LoginFlow& Store::addFlow(LoginFlow flow, Clock::time_point now, size_t cap) {
  std::erase_if(flows, [&](const LoginFlow& f) { return f.expires <= now; });
  return appendCapped(flows, std::move(flow), cap);
}

PendingCode& Store::addPendingCode(PendingCode code, Clock::time_point now, size_t cap) {
  // This has to run before `code` is moved from, because the predicate reads its target. Replacing
  // the earlier entry means that a newly sent code makes the previous one for that target useless.
  std::erase_if(sentCodes,
                [&](const PendingCode& p) { return p.expires <= now || p.target == code.target; });
  return appendCapped(sentCodes, std::move(code), cap);
}

PasswordFlow& Store::addPasswordFlow(PasswordFlow flow, size_t cap) {
  return appendCapped(passwordFlows, std::move(flow), cap);
}

bool Store::addEvent(pb::Audit::Event e) {
  // A maxEvents of zero means no limit. A call drops at most one event, which keeps a full log at
  // its size.
  const bool full = maxEvents > 0 && events.size() >= maxEvents;
  if (full) {
    events.pop_front();
    ++droppedEvents;
  }
  events.push_back(std::move(e));
  return full;
}

uint64_t Store::fileBytes() const {
  uint64_t total = 0;
  // Each stored file must have non-null content, as it is dereferenced without a check.
  for (const StoredFile& f : files) total += f.content->size();
  return total;
}

// Ends live sessions that stand in the way, prunes old ended ones, then appends the new session.
// Both the pruning and the append can move elements, so Session pointers obtained earlier, from
// checkAccess for instance, must not be used afterwards.
Session& Store::openSession(const std::string& accountId, const std::string& deviceId,
                            bool mfaPassed, Clock::time_point now, std::chrono::seconds accessTtl,
                            std::chrono::seconds refreshTtl) {
  Session s;
  s.accountId = accountId;
  s.deviceId = deviceId;
  s.accessToken = "at-" + randomHex(24);
  s.refreshToken = "rt-" + randomHex(24);
  s.accessExpires = now + accessTtl;
  s.refreshExpires = now + refreshTtl;
  s.mfaPassed = mfaPassed;
  // An expired access token alone does not end a session, as its refresh token may still be good.
  auto ended = [&](const Session& x) { return x.revoked || x.refreshExpires <= now; };
  // Past a cap, the oldest live session of the account (or of anyone) ends.
  size_t liveOfAccount = 0, live = 0;
  for (const Session& x : sessions) {
    if (ended(x)) continue;
    ++live;
    if (x.accountId == accountId) ++liveOfAccount;
  }
  // Sessions are in order of opening, so walking from the front ends the oldest first. The test is
  // "at the cap" rather than "over it", to leave a place for the new session: with 100 live of 100
  // allowed, one is revoked and the new one makes 100 again.
  for (Session& x : sessions) {
    const bool accountFull = liveOfAccount >= maxSessionsPerAccount;
    if (!accountFull && live < maxLiveSessions) break;
    // While the account itself is full, other accounts' sessions are passed over, so one user's
    // many sign-ins are paid for with that user's own sessions.
    if (ended(x) || (accountFull && x.accountId != accountId)) continue;
    x.revoked = true;
    // Both counts are kept in step with the revocations, because the loop's stopping test reads
    // them on each turn.
    --live;
    if (x.accountId == accountId) --liveOfAccount;
  }
  // Counted after the loop above, so that the sessions just revoked are included.
  size_t endedCount = static_cast<size_t>(std::count_if(sessions.begin(), sessions.end(), ended));
  if (endedCount > maxEndedSessions) {
    // The predicate lowers endedCount as it goes and stops removing once the limit is met. With
    // 10003 ended and 10000 allowed, the three oldest go and live sessions in between are kept.
    std::erase_if(sessions, [&](const Session& x) {
      if (endedCount <= maxEndedSessions || !ended(x)) return false;
      --endedCount;
      return true;
    });
  }
  sessions.push_back(std::move(s));
  return sessions.back();
}

// `*session` is set only for kValid and is null otherwise. Revocation is tested before expiry, so
// a token that is both reports kRevoked. A token whose session has been pruned by openSession
// reports kUnknown.
TokenState Store::checkAccess(std::string_view accessToken, Clock::time_point now,
                              Session** session) {
  *session = nullptr;
  if (accessToken.empty()) return TokenState::kMissing;
  Session* s = findBy(sessions, [&](const Session& s) { return s.accessToken == accessToken; });
  if (s == nullptr) return TokenState::kUnknown;
  if (s->revoked) return TokenState::kRevoked;
  if (s->accessExpires <= now) return TokenState::kExpired;
  // Covers a session whose account is no longer stored, so that a valid result implies the account
  // can be found.
  if (account(s->accountId) == nullptr) return TokenState::kRevoked;
  *session = s;
  return TokenState::kValid;
}

// Returns revoked and expired sessions as well, so the caller must look at `revoked` and
// `refreshExpires` before renewing anything.
Session* Store::sessionByRefresh(std::string_view refreshToken) {
  if (refreshToken.empty()) return nullptr;
  return findBy(sessions, [&](const Session& s) { return s.refreshToken == refreshToken; });
}

// Sessions are marked, not erased, so that checkAccess can still answer kRevoked for their tokens.
// `keep` is compared by address and must point into `sessions`; a copy of the session would not be
// spared.
void Store::revokeSessionsOf(std::string_view accountId, const Session* keep) {
  for (Session& s : sessions)
    if (s.accountId == accountId && &s != keep) s.revoked = true;
}

namespace {

template <class C, class V>
void eraseValue(C& items, const V& value) {
  // std::remove shifts elements while it compares, so `value` must not refer to an element of
  // `items`. The callers pass a fresh string.
  items.erase(std::remove(items.begin(), items.end(), value), items.end());
}

}  // namespace

// Adds a node once for each membership that names the network. The pointers hold until `nodes`
// grows or shrinks.
std::vector<const ServiceNode*> Store::nodesOf(std::string_view networkId) const {
  std::vector<const ServiceNode*> out;
  for (const ServiceNode& n : nodes)
    for (const pb::Network::SetServiceNodeReq& m : n.memberships)
      if (m.network_id() == networkId) out.push_back(&n);
  return out;
}

// Works on a copy and counts from the memberships at each call, so the stored record does not need
// updating when a node joins, leaves or goes offline.
pb::Network::Info Store::shownNetwork(const pb::Network::Info& n) const {
  pb::Network::Info shown = n;
  int32_t total = 0, available = 0;
  for (const ServiceNode* node : nodesOf(n.network_id())) {
    ++total;
    if (node->info.online()) ++available;
  }
  shown.set_total_service_nodes(total);
  shown.set_available_service_nodes(available);
  return shown;
}

// `id` is read again after the account is erased, so it must not be a view of that account's own
// id string.
void Store::removeAccount(std::string_view id) {
  revokeSessionsOf(id);
  std::erase_if(accounts, [&](const Account& a) { return a.info.account_id() == id; });
  for (Space& s : spaces) {
    std::erase_if(s.members, [&](const SpaceMember& m) { return m.accountId == id; });
    for (UserGroup& g : s.groups) eraseValue(g.members, std::string(id));
  }
  for (Subscription& s : subscriptions) eraseValue(s.users, std::string(id));
}

// As in removeAccount, `id` must outlive the erased record and so must not view the network's own
// id.
void Store::removeNetwork(std::string_view id) {
  std::erase_if(networks, [&](const pb::Network::Info& n) { return n.network_id() == id; });
  for (Space& s : spaces)
    for (UserGroup& g : s.groups) eraseValue(g.networks, std::string(id));
  for (Subscription& s : subscriptions) eraseValue(s.networks, std::string(id));
  for (ServiceNode& n : nodes) {
    std::erase_if(n.memberships,
                  [&](const pb::Network::SetServiceNodeReq& m) { return m.network_id() == id; });
    // The egress network is a separate setting from the memberships, so it has to be cleared on
    // its own or the node would still name the removed network.
    if (n.info.config().egress_network_id() == id)
      n.info.mutable_config()->clear_egress_network_id();
  }
}

namespace {

pb::Device::Info seedDevice(Store& store, const std::string& name, const std::string& os,
                            const std::string& model, bool connected) {
  pb::Device::Info d;
  d.set_id(store.newId("dev"));
  d.set_category(1);
  d.set_type(1);
  d.set_os(os);
  d.set_language(1);
  d.set_name(name);
  d.set_model(model);
  d.set_serial_number(randomHex(16));
  d.set_version("v26.10.1");
  d.set_connected(connected);
  d.set_sent(connected ? 1.5e8 : 0);
  d.set_received(connected ? 9.2e8 : 0);
  return d;
}

}  // namespace

// Expects an empty store, because later steps reach the first nodes and accounts by position.
// Order matters throughout: accounts, then the space and network, then nodes, so that each id
// exists before something refers to it.
void Store::seed(const std::string& adminPassword, Clock::time_point now) {
  // 30 days before `now`, or 2,592,000 seconds, so the sample accounts are older than the sample
  // events.
  const int32_t created = static_cast<int32_t>(Clock::to_time_t(now)) - 86400 * 30;

  config.mutable_version()->set_major(25);
  config.mutable_version()->set_minor(4);
  config.mutable_version()->set_number(2);
  config.set_rename(true);
  config.set_feedback(true);
  config.set_batch_create_user(100);
  config.set_network_port(7000);
  config.set_subscription_stripe_enabled(true);
  // 64 << 20 is 67,108,864.
  config.set_max_file_size(64 << 20);
  for (const char* ext : {"txt", "log", "zip", "png", "jpg", "pdf"})
    config.add_supported_file_extensions(ext);
  config.set_default_segment("100.64.0.0/10");

  // Room for the seeded accounts, so that the references below stay valid while they are made.
  accounts.reserve(accounts.size() + 4);
  auto addAccount = [&](const std::string& name, const std::string& display,
                        const std::string& password) -> Account& {
    accounts.push_back(newAccount(name, display, password, created));
    return accounts.back();
  };

  Account& admin = addAccount("admin", "Administrator", adminPassword);
  admin.info.set_is_super_admin(true);
  // Overrides the value newAccount gives, so the seeded administrator is shown as not deletable.
  admin.info.set_can_delete(false);

  // The sample users get random passwords that seed does not return; they can be read only from
  // the account records.
  Account& alice = addAccount("alice", "Alice Martin", randomPassword());
  alice.info.set_email("alice@example.com");
  alice.info.set_is_network_admin(true);
  alice.devices.push_back(seedDevice(*this, "alice-laptop", "linux", "ThinkPad X1", true));
  alice.devices.push_back(seedDevice(*this, "alice-phone", "android", "Pixel 8", false));
  alice.info.set_traffic_used(1200000000);

  Account& bob = addAccount("bob", "Bob Chen", randomPassword());
  bob.info.mutable_phone()->set_country_code("86");
  bob.info.mutable_phone()->set_number("13800138000");
  bob.devices.push_back(seedDevice(*this, "bob-desktop", "windows", "OptiPlex 7090", true));

  Account& carol = addAccount("carol", "Carol Díaz", randomPassword());
  carol.info.set_email("carol@example.com");
  carol.info.set_is_operation_admin(true);
  carol.devices.push_back(seedDevice(*this, "carol-mac", "darwin", "MacBook Air", false));

  // Copies of the ids, so the rest of seed does not depend on the account references staying
  // valid.
  const std::string adminId = admin.info.account_id();
  const std::string aliceId = alice.info.account_id();
  const std::string bobId = bob.info.account_id();
  const std::string carolId = carol.info.account_id();

  Space sp;
  sp.info.set_space_id(newId("spc"));
  sp.info.set_space_name("Engineering");
  sp.info.set_type("enterprise");
  sp.info.set_creator_id(adminId);
  sp.members.push_back({aliceId, true, false, false});
  sp.members.push_back({bobId, false, false, false});
  UserGroup g;
  g.info.set_user_group_name(newId("grp"));
  g.info.set_display_name("Developers");
  g.info.mutable_access()->set_repeat(true);
  g.info.mutable_access()->set_time_num(1);
  g.info.mutable_access()->set_time_unit(3);
  g.info.mutable_access()->set_traffic_num(100);
  g.info.mutable_access()->set_traffic_unit(4);
  g.members = {aliceId, bobId};
  sp.groups.push_back(g);
  // Stores a copy, so later changes must go through spaces.back(), as the network id added below
  // does; changing `sp` or `g` would have no effect.
  spaces.push_back(sp);

  pb::Network::Info net;
  net.set_network_id(newId("net"));
  net.set_network_name("office");
  net.add_proxy_cidrs("10.20.0.0/16");
  net.add_proxy_domains("corp.example.com");
  auto* dns = net.add_dns();
  dns->set_domain("git.corp.example.com");
  dns->set_ip("10.20.0.5");
  net.set_encryption("chacha20-poly1305");
  net.set_tunnel_type("wireguard");
  (*net.mutable_display_names())["en"] = "Office";
  (*net.mutable_display_names())["zh"] = "办公室";
  net.set_traffic_used(5.4e9);
  networks.push_back(net);
  spaces.back().groups.back().networks.push_back(net.network_id());

  auto addNode = [&](const std::string& name, const std::string& ip, int state, bool online) {
    ServiceNode n;
    n.info.set_service_node_id(newId("node"));
    n.info.set_state(state);
    n.info.set_online(online);
    n.info.set_bind(true);
    auto* c = n.info.mutable_config();
    c->set_service_node_name(name);
    c->set_public_ip(ip);
    c->set_hostname(name + ".nodes.example.com");
    c->set_cores(4);
    c->set_total_disk(80e9);
    c->set_total_memory(8e9);
    c->set_udp_port_range_start(40000);
    c->set_udp_port_range_end(40100);
    auto* st = n.info.add_system_status();
    st->set_timestamp(rfc3339(now));
    st->set_cpu(12.5);
    st->set_disk(31.0);
    st->set_mem(44.2);
    st->set_load(0.42);
    st->set_bps_in(1.2e6);
    st->set_bps_out(0.8e6);
    nodes.push_back(n);
  };
  addNode("relay-fra-1", "203.0.113.10", 5, true);
  addNode("exit-sgp-1", "198.51.100.20", 3, false);
  // One request object serves both nodes, as push_back copies it. The fields that differ must be
  // reset in between, or the second node would inherit the first one's exit CIDRs.
  pb::Network::SetServiceNodeReq m;
  m.set_network_id(net.network_id());
  m.set_service_node_id(nodes[0].info.service_node_id());
  m.set_exposed(true);
  m.add_exit_cidrs("10.20.0.0/16");
  nodes[0].memberships.push_back(m);
  // The second node serves the network too, so that its legs have two ends.
  m.set_service_node_id(nodes[1].info.service_node_id());
  m.set_exposed(false);
  m.clear_exit_cidrs();
  m.add_exit_domains("corp.example.com");
  nodes[1].memberships.push_back(m);

  Subscription sub;
  sub.info.set_subscription_id(newId("sub"));
  sub.info.set_subscription_name("Standard");
  sub.info.mutable_access()->set_repeat(true);
  sub.info.mutable_access()->set_time_num(1);
  sub.info.mutable_access()->set_time_unit(3);
  sub.info.mutable_access()->set_traffic_num(50);
  sub.info.mutable_access()->set_traffic_unit(4);
  sub.info.mutable_stripe()->set_product_id("prod_standard");
  sub.info.mutable_stripe()->set_trial_num(7);
  sub.info.mutable_stripe()->set_trial_unit(1);
  auto* price = sub.info.mutable_stripe()->add_prices();
  price->set_price_id("price_monthly");
  price->set_type("month");
  sub.users = {bobId};
  sub.networks = {net.network_id()};
  subscriptions.push_back(sub);

  // This lambda hides the member function of the same name, hence the explicit `this->` inside it.
  auto addEvent = [&](int minutesAgo, const std::string& subject, const std::string& name,
                      const std::string& type, const std::string& risk, const std::string& msg) {
    pb::Audit::Event e;
    e.set_timestamp(rfc3339(now - std::chrono::minutes(minutesAgo)));
    e.set_subject_id(subject);
    e.set_display_name(name);
    e.set_subject_type(subject == adminId ? "admin" : "user");
    e.set_event_type(type);
    e.set_risk_level(risk);
    e.set_operation(1);
    e.set_result("success");
    e.set_message(msg);
    this->addEvent(e);
  };
  // Added from the oldest to the newest, because `events` keeps the order of insertion and does
  // not sort by timestamp.
  addEvent(180, aliceId, "Alice Martin", "login", "normal", "login by password");
  addEvent(120, bobId, "Bob Chen", "login", "low", "login from a new device");
  addEvent(60, carolId, "Carol Díaz", "login", "mid", "three failed passwords before login");
  addEvent(30, adminId, "Administrator", "delete", "high", "deleted user dave");

  pb::Feedback fb;
  fb.set_id(newId("fb"));
  fb.set_created_at(rfc3339(now - std::chrono::hours(5)));
  fb.set_account_id(bobId);
  fb.set_display_name("Bob Chen");
  // Index 2 is Bob, after admin at 0 and Alice at 1, and his desktop is his sole device, so the
  // ticket names a device that exists.
  fb.mutable_device()->set_id(accounts[2].devices[0].id());
  fb.mutable_device()->set_os("windows");
  fb.mutable_device()->set_model("OptiPlex 7090");
  fb.mutable_device()->set_version("v26.10.1");
  fb.set_type(3);
  fb.set_content("The client disconnects every few minutes on the office network.");
  fb.set_status(2);
  feedback.push_back(fb);
}

}  // namespace sandbox
