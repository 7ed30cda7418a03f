#pragma once

// The sandbox manager's state: accounts with their sessions and devices, spaces with members
// and user groups, networks, service nodes, subscriptions, the audit log, files and feedback,
// and the login flows in progress. Everything lives in memory and is gone when the process
// ends. The store does no locking of its own: the service holds `mu` around every call.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "manager/web-manager/message.pb.h"

namespace sandbox {

namespace pb = ::manager::v25::web_manager;
using Clock = std::chrono::system_clock;

// The part of a listing that one page shows. A page below 1 reads as 1 and a page size below 1
// as 20; a page past the end is empty.
struct PageWindow {
  int64_t page = 1;
  int64_t pageSize = 20;
  size_t begin = 0;
  size_t end = 0;
};
PageWindow pageWindow(size_t total, int64_t page, int64_t pageSize);

// Whether `keyword` is empty or occurs in one of `fields`, without regard to ASCII letter case.
bool matchesKeyword(std::string_view keyword, std::initializer_list<std::string_view> fields);

// Whether `values` is empty (no restriction) or holds `value`.
bool allows(const google::protobuf::RepeatedPtrField<std::string>& values, std::string_view value);

// `n` random bytes as lower-case hexadecimal.
std::string randomHex(size_t n);
// A code of `digits` decimal digits.
std::string randomDigits(int digits);
// A password of 16 letters and digits.
std::string randomPassword();
// `t` as RFC 3339 text in UTC with whole seconds: 2026-12-14T09:50:00Z.
std::string rfc3339(Clock::time_point t);

// Wrong passwords and codes given for one account (or for one name nobody holds) in the current
// window. At kMaxWrongAnswers its sign-ins are refused until the window ends.
struct WrongAnswers {
  int count = 0;
  Clock::time_point windowEnds{};
};
constexpr int kMaxWrongAnswers = 5;
constexpr std::chrono::minutes kWrongAnswerWindow{15};

// The end of the window during which `w` refuses sign-ins, or nullopt when it does not at `now`.
std::optional<Clock::time_point> lockedUntil(const WrongAnswers& w, Clock::time_point now);
// Counts one wrong answer at `now`, in a new window when the last one has ended.
void countWrongAnswer(WrongAnswers& w, Clock::time_point now);

struct Account {
  pb::User::Info info;  // what UserGet shows; counters are filled when shown
  std::string password;
  std::string totpSecret;     // bound TOTP secret, base32; empty when none
  int64_t lastTotpStep = -1;  // the latest TOTP step accepted at a sign-in: never accepted again
  std::string pendingTotpSecret;
  int pendingTotpWrongCodes = 0;
  std::vector<pb::Device::Info> devices;
  std::set<std::string> exposedDevices;
  WrongAnswers wrongAnswers;  // at sign-in and at the password flow's check of the old password
};

struct Session {
  std::string accountId;
  std::string accessToken;
  std::string refreshToken;
  std::string deviceId;
  Clock::time_point accessExpires;
  Clock::time_point refreshExpires;
  bool mfaPassed = false;  // a second factor was verified when the session began
  bool revoked = false;
};

// What a presented access token turned out to be.
enum class TokenState { kValid, kMissing, kUnknown, kExpired, kRevoked };

struct LoginFlow {
  std::string token;
  std::string accountId;  // empty while the first factor names nobody known
  int method = 0;         // pb::Auth::CredentialMethod
  std::string loginName;  // the user name, e-mail address or phone number given
  std::string firstCode;  // the code sent for a code login
  bool firstFactorDone = false;
  int challengeMethod = 0;  // the second factor chosen for verification
  std::string mfaCode;      // the code sent for an e-mail or SMS second factor
  int setupMethod = 0;      // the second factor being enrolled
  std::string setupSecret;  // TOTP secret being enrolled
  std::string setupCode;    // the code sent to the e-mail address or phone being enrolled
  std::string setupEmail;
  pb::Auth::Phone setupPhone;
  pb::Device::Info device;
  std::string resumedAccessToken;  // the session a resumed flow replaces
  Clock::time_point expires;
  int wrongGuesses = 0;  // wrong codes and passwords so far
};

// A code sent to an e-mail address or phone number, waiting for the bind call that uses it.
struct PendingCode {
  std::string target;  // "email a@b", "phone +86 123"
  std::string code;
  Clock::time_point expires;
  int wrongCodes = 0;
};

// How many wrong codes (or passwords) a login flow, a pending code or an authenticator being
// bound survives: the next wrong one ends it.
constexpr int kMaxWrongCodes = 5;

struct PasswordFlow {
  std::string token;
  std::string accountId;
  bool verified = false;
  int wrongGuesses = 0;  // wrong old passwords so far
};

struct UserGroup {
  pb::Space::UserGroupInfo info;
  std::vector<std::string> members;   // account ids, in the order added
  std::vector<std::string> networks;  // network ids, in the order added
};

struct SpaceMember {
  std::string accountId;
  bool networkAdmin = false;
  bool userAdmin = false;
  bool normalAdmin = false;
};

struct Space {
  pb::Space::Info info;
  std::vector<SpaceMember> members;
  std::vector<UserGroup> groups;
};

struct ServiceNode {
  pb::ServiceNode::Info info;
  // The node's record in each network it serves, in the order joined.
  std::vector<pb::Network::SetServiceNodeReq> memberships;
  std::string deployToken;
};

struct Subscription {
  pb::Subscription::Info info;
  std::vector<std::string> users;
  std::vector<std::string> networks;
};

struct StoredFile {
  std::string id;
  std::string name;
  // Never changed once stored: a download keeps its own reference and streams from it without
  // the store's lock.
  std::shared_ptr<const std::string> content;
  std::string md5;  // lower-case hexadecimal
};

// The whole state. Lists keep the order of creation; identifiers are generated by newId.
class Store {
 public:
  std::mutex mu;

  pb::WebManager::GlobalConfig config;
  std::vector<Account> accounts;
  std::vector<Session> sessions;
  // Ended sessions (revoked, or past their refresh token) are kept so that their tokens are
  // told apart from unknown ones, up to this many; past it the oldest go.
  size_t maxEndedSessions = 10000;
  // Live sessions of one account, and of all accounts together: past either, opening a session
  // ends the oldest live one (of the account, or of anyone).
  size_t maxSessionsPerAccount = 100;
  size_t maxLiveSessions = 10000;
  std::vector<LoginFlow> flows;
  // Wrong answers given at sign-in for names that nobody holds, so that such a name is refused
  // like an account's; up to maxLoginFlows names, the oldest window dropped first.
  std::map<std::string, WrongAnswers> unknownNameWrongAnswers;
  std::vector<PasswordFlow> passwordFlows;
  std::vector<PendingCode> sentCodes;  // oldest first
  std::vector<Space> spaces;
  std::vector<pb::Network::Info> networks;
  std::vector<ServiceNode> nodes;
  std::vector<Subscription> subscriptions;
  // The newest maxEvents audit events, oldest first; droppedEvents counts those dropped.
  std::deque<pb::Audit::Event> events;
  size_t maxEvents = 100000;
  uint64_t droppedEvents = 0;
  std::vector<pb::Audit::Filter> filters;
  std::vector<StoredFile> files;
  std::vector<pb::Feedback> feedback;

  // A fresh identifier: `prefix`, "-", then 12 hexadecimal digits, never handed out before.
  std::string newId(std::string_view prefix);

  // A new account with a password, a device limit of 5 and every "can update" switch on,
  // created and last updated at `createdAt` (seconds since the epoch). Not yet stored.
  Account newAccount(const std::string& username, const std::string& displayName,
                     const std::string& password, int32_t createdAt);

  Account* account(std::string_view id);
  Account* accountByName(std::string_view username);
  Account* accountByEmail(std::string_view email);
  Account* accountByPhone(std::string_view countryCode, std::string_view number);
  Space* space(std::string_view id);
  pb::Network::Info* network(std::string_view id);
  ServiceNode* node(std::string_view id);
  Subscription* subscription(std::string_view id);
  pb::Audit::Filter* filter(std::string_view id);
  StoredFile* file(std::string_view id);
  pb::Feedback* feedbackTicket(std::string_view id);
  LoginFlow* flow(std::string_view token, Clock::time_point now);
  PasswordFlow* passwordFlow(std::string_view token);
  // The code pending for `target`, unless it expired.
  PendingCode* pendingCode(std::string_view target, Clock::time_point now);

  // Keep `flow` (or `code`, replacing one pending for the same target), after dropping the
  // expired ones and then, while `cap` are kept, the oldest. Returns the one kept.
  LoginFlow& addFlow(LoginFlow flow, Clock::time_point now, size_t cap);
  PendingCode& addPendingCode(PendingCode code, Clock::time_point now, size_t cap);
  PasswordFlow& addPasswordFlow(PasswordFlow flow, size_t cap);
  // Keeps `e` as the newest audit event; returns true when the oldest was dropped for it.
  bool addEvent(pb::Audit::Event e);
  // The bytes of all stored files.
  uint64_t fileBytes() const;

  // A new session for `accountId` whose access token lives `accessTtl` and refresh token
  // `refreshTtl` from `now`. May drop the oldest ended sessions (see maxEndedSessions).
  Session& openSession(const std::string& accountId, const std::string& deviceId, bool mfaPassed,
                       Clock::time_point now, std::chrono::seconds accessTtl,
                       std::chrono::seconds refreshTtl);
  // The session of an access token and what the token is worth at `now`.
  TokenState checkAccess(std::string_view accessToken, Clock::time_point now, Session** session);
  Session* sessionByRefresh(std::string_view refreshToken);
  // Revokes every session of the account (its password changed or it was deleted) except
  // `keep`.
  void revokeSessionsOf(std::string_view accountId, const Session* keep = nullptr);

  // The network as listings show it, with its service node counts.
  pb::Network::Info shownNetwork(const pb::Network::Info& n) const;
  // The nodes that serve the network, in the order they were created.
  std::vector<const ServiceNode*> nodesOf(std::string_view networkId) const;

  // Removes the account and everything that refers to it.
  void removeAccount(std::string_view id);
  // Removes the network and every reference to it.
  void removeNetwork(std::string_view id);

  // Seeds the super-administrator `admin` with `adminPassword`, a few users and devices, a
  // space, a network, two service nodes, a subscription, audit events and a feedback ticket.
  void seed(const std::string& adminPassword, Clock::time_point now);

 private:
  std::set<std::string> issuedIds_;
};

}  // namespace sandbox
