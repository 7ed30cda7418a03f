#pragma once

// The sandbox's implementation of the ZorvManager service. Every method runs through `serve`,
// which checks the caller's access token and role, holds the store's lock, records changing
// calls in the audit log and writes one log line. The handlers live in one file per family:
// auth.cpp, user.cpp (users and devices), space.cpp (spaces and user groups), network.cpp
// (networks, service nodes and diagnostics), subscription.cpp, audit.cpp, config.cpp (the
// manager's configuration and statistics), file.cpp and feedback.cpp.

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "manager/web-manager/api.grpc.pb.h"
#include "store.h"

namespace sandbox {

// What an upload holds besides the file: its name and the framing.
constexpr uint64_t kUploadHeadroom = 1 << 20;

struct Options {
  std::string listen = "127.0.0.1:7926";
  std::string tlsCert;  // PEM files; both empty for plaintext
  std::string tlsKey;
  bool allowRemote = false;   // an address other than loopback was asked for knowingly
  std::string adminPassword;  // empty: generated at start
  std::chrono::seconds accessTtl{15 * 60};
  std::chrono::seconds refreshTtl{7 * 24 * 3600};
  bool discloseCodes = false;                   // also return sent codes in the replies
  uint64_t maxFileBytes = uint64_t{512} << 20;  // all stored files together
  // The largest request received, refused from its length before it is read: the largest file
  // (64 MiB) and room for the rest of an upload.
  uint64_t maxRequestBytes = (uint64_t{64} << 20) + kUploadHeadroom;
  // What callers that are not signed in can make the sandbox keep: codes sent for binding and
  // login flows in progress. Past these the oldest is dropped first.
  size_t maxPendingCodes = 1000;
  size_t maxLoginFlows = 1000;
};

// The largest file an upload of at most `maxRequestBytes` holds: the configuration's
// `max_file_size` (`configured`), or less when requests are smaller.
int64_t largestFile(int64_t configured, uint64_t maxRequestBytes);

// Who may call a method.
enum class Need {
  kAnyone,          // no token needed
  kSession,         // any signed-in account
  kAdmin,           // an account with any administrator role
  kUserAdmin,       // super or user administrator
  kNetworkAdmin,    // super or network administrator
  kOperationAdmin,  // super or operation administrator
  kSuperAdmin
};

// One call in progress, as the handlers see it. `caller` and `session` are set for every
// method that needs a session; they point into the store's lists, so a handler that adds or
// removes accounts or sessions must not use them afterwards.
struct Call {
  Store& store;
  Clock::time_point now;
  Session* session = nullptr;
  Account* caller = nullptr;
  // What the audit event of a changing call says, set by the handler.
  std::string note;
  std::map<std::string, std::string> fields;
};

// The manager's structured error as a status: the JSON record with `code`, `meta`, `reason`.
grpc::Status fail(grpc::StatusCode status, std::string code, std::string reason,
                  std::map<std::string, std::string> meta = {});
// "<kind> not found", code "manager.<kind>.not_found", with `key`=`id` as detail.
grpc::Status notFound(const std::string& kind, const std::string& key, const std::string& id);
// An unusable request field: code "shared.request.invalid_argument".
grpc::Status invalid(const std::string& field, const std::string& reason);
// A name or member that exists already: code "manager.<kind>.already_exists".
grpc::Status exists(const std::string& kind, const std::string& key, const std::string& value);
// A caller without the role needed.
grpc::Status denied(const std::string& reason);

bool isAdmin(const pb::User::Info& u);
// 2 for the super administrator, 1 for any other administrator role, 0 for a plain account.
int roleRank(const pb::User::Info& u);
// Whether the caller may change what the account `ownerId` holds: the super administrator
// changes anything, any other caller its own and what accounts of a lower role hold (an owner
// that no longer exists holds nothing). Otherwise the permission refusal, which names `what`
// ("an account whose role is").
grpc::Status mayChangeWhatBelongsTo(const Call& c, const std::string& ownerId,
                                    const std::string& what);
// A space, and what lies in it, belong to the account that created it.
grpc::Status mayChangeSpace(const Call& c, const Space& s);
// The same for the tier `spaceId` names: a space, or the system tier (empty), which belongs to
// no account and is left to the roles each method needs.
grpc::Status mayChangeIn(const Call& c, const std::string& spaceId);

// Whether a call of `method` changes state (and so is recorded in the audit log).
bool changesState(std::string_view method);

class Sandbox final : public pb::ZorvManager::Service {
 public:
  // `log` receives one line per call and the codes that a real manager would send.
  Sandbox(Store& store, Options options, std::ostream& log);

  // Writes one line to the log, prefixed with the time.
  void logLine(const std::string& text);

  grpc::Status AuthListLoginMethods(grpc::ServerContext* ctx, const pb::Empty* req,
                                    pb::Auth::LoginMethods* out) override;
  grpc::Status AuthListPhoneCountries(grpc::ServerContext* ctx, const pb::Empty* req,
                                      pb::Auth::CountryCodeList* out) override;
  grpc::Status AuthSendCodeToPhone(grpc::ServerContext* ctx, const pb::Auth::PhoneInput* req,
                                   pb::Auth::Code* out) override;
  grpc::Status AuthSendCodeToEmail(grpc::ServerContext* ctx, const pb::Auth::Email* req,
                                   pb::Auth::Code* out) override;
  grpc::Status AuthFlowInit(grpc::ServerContext* ctx, const pb::Auth::FlowInitReq* req,
                            pb::Auth::FlowInitResult* out) override;
  grpc::Status AuthFlowGetChallenge(grpc::ServerContext* ctx, const pb::Auth::FlowChallengeReq* req,
                                    pb::Auth::FlowChallengeResult* out) override;
  grpc::Status AuthFlowVerify(grpc::ServerContext* ctx, const pb::Auth::FlowVerifyReq* req,
                              pb::Auth::FlowResult* out) override;
  grpc::Status AuthFlowMfaSetupInitiate(grpc::ServerContext* ctx,
                                        const pb::Auth::FlowMfaSetupInitReq* req,
                                        pb::Auth::FlowMfaSetupInitResult* out) override;
  grpc::Status AuthFlowMfaSetupConfirm(grpc::ServerContext* ctx, const pb::Auth::FlowMfaReq* req,
                                       pb::Auth::FlowResult* out) override;
  grpc::Status AuthFlowMfaVerify(grpc::ServerContext* ctx, const pb::Auth::FlowMfaReq* req,
                                 pb::Auth::FlowResult* out) override;
  grpc::Status AuthFlowResume(grpc::ServerContext* ctx, const pb::Empty* req,
                              pb::Auth::FlowResult* out) override;
  grpc::Status AuthRefreshToken(grpc::ServerContext* ctx, const pb::Auth::Tokens* req,
                                pb::Auth::Tokens* out) override;
  grpc::Status AuthLogout(grpc::ServerContext* ctx, const pb::Empty* req, pb::Empty* out) override;
  grpc::Status AuthPasswordFlowInit(grpc::ServerContext* ctx,
                                    const pb::Auth::PasswordFlowInitReq* req,
                                    pb::Auth::PasswordFlowInitResult* out) override;
  grpc::Status AuthPasswordFlowVerify(grpc::ServerContext* ctx,
                                      const pb::Auth::PasswordFlowVerifyReq* req,
                                      pb::Empty* out) override;
  grpc::Status AuthPasswordFlowComplete(grpc::ServerContext* ctx,
                                        const pb::Auth::PasswordFlowCompleteReq* req,
                                        pb::Empty* out) override;
  grpc::Status AuthGenerateTotpQrCode(grpc::ServerContext* ctx, const pb::Empty* req,
                                      pb::Auth::TotpQrCode* out) override;
  grpc::Status AuthBindTotp(grpc::ServerContext* ctx, const pb::Auth::BindTotp* req,
                            pb::Empty* out) override;
  grpc::Status AuthUnbindTotp(grpc::ServerContext* ctx, const pb::Empty* req,
                              pb::Empty* out) override;
  grpc::Status AuthBindEmail(grpc::ServerContext* ctx, const pb::Auth::BindEmail* req,
                             pb::Empty* out) override;
  grpc::Status AuthUnbindEmail(grpc::ServerContext* ctx, const pb::Empty* req,
                               pb::Empty* out) override;
  grpc::Status AuthBindPhone(grpc::ServerContext* ctx, const pb::Auth::BindPhone* req,
                             pb::Empty* out) override;
  grpc::Status AuthUnbindPhone(grpc::ServerContext* ctx, const pb::Empty* req,
                               pb::Empty* out) override;
  grpc::Status DeviceUnbind(grpc::ServerContext* ctx, const pb::Device::UnbindReq* req,
                            pb::Empty* out) override;
  grpc::Status DeviceRename(grpc::ServerContext* ctx, const pb::Device::RenameReq* req,
                            pb::Empty* out) override;
  grpc::Status DeviceSetExposed(grpc::ServerContext* ctx, const pb::Device::SetExposedReq* req,
                                pb::Empty* out) override;
  grpc::Status UserGet(grpc::ServerContext* ctx, const pb::User::ID* req,
                       pb::User::Info* out) override;
  grpc::Status UserList(grpc::ServerContext* ctx, const pb::User::ListReq* req,
                        pb::User::List* out) override;
  grpc::Status UserCreate(grpc::ServerContext* ctx, const pb::User::CreateReq* req,
                          pb::Empty* out) override;
  grpc::Status UserCreateInBatch(grpc::ServerContext* ctx, const pb::User::CreateBatch* req,
                                 pb::User::CreateResult* out) override;
  grpc::Status UserRename(grpc::ServerContext* ctx, const pb::User::RenameReq* req,
                          pb::Empty* out) override;
  grpc::Status UserUpdateMFA(grpc::ServerContext* ctx, const pb::User::UpdateMfaReq* req,
                             pb::Empty* out) override;
  grpc::Status UserUpdatePassword(grpc::ServerContext* ctx, const pb::User::UpdatePasswordReq* req,
                                  pb::Empty* out) override;
  grpc::Status UserUpdateDeviceLimit(grpc::ServerContext* ctx,
                                     const pb::User::UpdateDeviceLimitReq* req,
                                     pb::Empty* out) override;
  grpc::Status UserDelete(grpc::ServerContext* ctx, const pb::User::ID* req,
                          pb::Empty* out) override;
  grpc::Status UserListDevice(grpc::ServerContext* ctx, const pb::User::ID* req,
                              pb::Device::List* out) override;
  grpc::Status SpaceList(grpc::ServerContext* ctx, const pb::Space::ListReq* req,
                         pb::Space::List* out) override;
  grpc::Status SpaceCreate(grpc::ServerContext* ctx, const pb::Space::CreateReq* req,
                           pb::Space::Id* out) override;
  grpc::Status SpaceRename(grpc::ServerContext* ctx, const pb::Space::RenameReq* req,
                           pb::Empty* out) override;
  grpc::Status SpaceDelete(grpc::ServerContext* ctx, const pb::Space::Id* req,
                           pb::Empty* out) override;
  grpc::Status SpaceListUsers(grpc::ServerContext* ctx, const pb::Space::ListUserReq* req,
                              pb::Space::UserList* out) override;
  grpc::Status SpaceUpdateUserRole(grpc::ServerContext* ctx,
                                   const pb::Space::UpdateUserRoleReq* req,
                                   pb::Empty* out) override;
  grpc::Status SpaceRemoveUsers(grpc::ServerContext* ctx, const pb::Space::DeleteUsersReq* req,
                                pb::Empty* out) override;
  grpc::Status SpaceListUserGroups(grpc::ServerContext* ctx, const pb::Space::ListUserGroupReq* req,
                                   pb::Space::UserGroupList* out) override;
  grpc::Status SpaceCreateUserGroup(grpc::ServerContext* ctx,
                                    const pb::Space::CreateUserGroupReq* req,
                                    pb::Empty* out) override;
  grpc::Status SpaceUpdateUserGroup(grpc::ServerContext* ctx,
                                    const pb::Space::UpdateUserGroupReq* req,
                                    pb::Empty* out) override;
  grpc::Status SpaceDeleteUserGroup(grpc::ServerContext* ctx, const pb::Space::UserGroupName* req,
                                    pb::Empty* out) override;
  grpc::Status SpaceAddUsersToUserGroup(grpc::ServerContext* ctx,
                                        const pb::Space::EditUserGroupUsersReq* req,
                                        pb::Empty* out) override;
  grpc::Status SpaceRemoveUsersFromUserGroup(grpc::ServerContext* ctx,
                                             const pb::Space::EditUserGroupUsersReq* req,
                                             pb::Empty* out) override;
  grpc::Status SpaceListUserGroupUsers(grpc::ServerContext* ctx,
                                       const pb::Space::ListUserGroupEntityReq* req,
                                       pb::Space::UserList* out) override;
  grpc::Status SpaceGetUserGroup(grpc::ServerContext* ctx, const pb::Space::UserGroupName* req,
                                 pb::Space::UserGroupInfo* out) override;
  grpc::Status SpaceListUserGroupNetworks(grpc::ServerContext* ctx,
                                          const pb::Space::ListUserGroupEntityReq* req,
                                          pb::Space::UserGroupNetworkList* out) override;
  grpc::Status SpaceAddNetworkToUserGroup(grpc::ServerContext* ctx,
                                          const pb::Space::EditUserGroupNetworkReq* req,
                                          pb::Empty* out) override;
  grpc::Status SpaceRemoveNetworkFromUserGroup(grpc::ServerContext* ctx,
                                               const pb::Space::EditUserGroupNetworkReq* req,
                                               pb::Empty* out) override;
  grpc::Status NetworkList(grpc::ServerContext* ctx, const pb::Network::ListReq* req,
                           pb::Network::List* out) override;
  grpc::Status ListServiceNodesUnderNetwork(grpc::ServerContext* ctx,
                                            const pb::Network::ListServiceNodeReq* req,
                                            pb::Network::ServiceNodeList* out) override;
  grpc::Status NetworkSetServiceNode(grpc::ServerContext* ctx,
                                     const pb::Network::SetServiceNodeReq* req,
                                     pb::Empty* out) override;
  grpc::Status NetworkCreate(grpc::ServerContext* ctx, const pb::Network::CreateReq* req,
                             pb::Network::Id* out) override;
  grpc::Status NetworkUpdate(grpc::ServerContext* ctx, const pb::Network::UpdateReq* req,
                             pb::Empty* out) override;
  grpc::Status NetworkDelete(grpc::ServerContext* ctx, const pb::Network::Id* req,
                             pb::Empty* out) override;
  grpc::Status ServiceNodeGetInfo(grpc::ServerContext* ctx, const pb::ServiceNode::Id* req,
                                  pb::ServiceNode::Info* out) override;
  grpc::Status ServiceNodeList(grpc::ServerContext* ctx, const pb::ServiceNode::ListReq* req,
                               pb::ServiceNode::List* out) override;
  grpc::Status ListNetworkUnderServiceNode(grpc::ServerContext* ctx,
                                           const pb::ServiceNode::ListNetworkReq* req,
                                           pb::ServiceNode::NetworkList* out) override;
  grpc::Status ServiceNodeCreate(grpc::ServerContext* ctx, const pb::ServiceNode::CreateReq* req,
                                 pb::ServiceNode::Id* out) override;
  grpc::Status ServiceNodeUpdate(grpc::ServerContext* ctx, const pb::ServiceNode::UpdateReq* req,
                                 pb::Empty* out) override;
  grpc::Status ServiceNodeAddNetwork(grpc::ServerContext* ctx,
                                     const pb::ServiceNode::AddNetworkReq* req,
                                     pb::Empty* out) override;
  grpc::Status ServiceNodeDeleteNetwork(grpc::ServerContext* ctx,
                                        const pb::ServiceNode::RemoveNetworkReq* req,
                                        pb::Empty* out) override;
  grpc::Status ServiceNodeDelete(grpc::ServerContext* ctx, const pb::ServiceNode::Id* req,
                                 pb::Empty* out) override;
  grpc::Status ServiceNodeSetOnline(grpc::ServerContext* ctx, const pb::ServiceNode::Id* req,
                                    pb::Empty* out) override;
  grpc::Status ServiceNodeSetOffline(grpc::ServerContext* ctx, const pb::ServiceNode::Id* req,
                                     pb::Empty* out) override;
  grpc::Status ServiceNodeAssociate(grpc::ServerContext* ctx, const pb::ServiceNode::Id* req,
                                    pb::ServiceNode::DeployToken* out) override;
  grpc::Status ServiceNodeDissociate(grpc::ServerContext* ctx, const pb::ServiceNode::Id* req,
                                     pb::Empty* out) override;
  grpc::Status SubscriptionGet(grpc::ServerContext* ctx, const pb::Subscription::Id* req,
                               pb::Subscription::Info* out) override;
  grpc::Status SubscriptionList(grpc::ServerContext* ctx, const pb::Subscription::ListReq* req,
                                pb::Subscription::List* out) override;
  grpc::Status SubscriptionCreate(grpc::ServerContext* ctx, const pb::Subscription::CreateReq* req,
                                  pb::Subscription::Id* out) override;
  grpc::Status SubscriptionUpdate(grpc::ServerContext* ctx, const pb::Subscription::UpdateReq* req,
                                  pb::Empty* out) override;
  grpc::Status SubscriptionDelete(grpc::ServerContext* ctx, const pb::Subscription::Id* req,
                                  pb::Empty* out) override;
  grpc::Status SubscriptionListUsers(grpc::ServerContext* ctx,
                                     const pb::Subscription::ListEntityReq* req,
                                     pb::Subscription::UserList* out) override;
  grpc::Status SubscriptionAddUsers(grpc::ServerContext* ctx,
                                    const pb::Subscription::EditUsersReq* req,
                                    pb::Empty* out) override;
  grpc::Status SubscriptionRemoveUsers(grpc::ServerContext* ctx,
                                       const pb::Subscription::EditUsersReq* req,
                                       pb::Empty* out) override;
  grpc::Status SubscriptionListNetworks(grpc::ServerContext* ctx,
                                        const pb::Subscription::ListEntityReq* req,
                                        pb::Subscription::NetworkList* out) override;
  grpc::Status SubscriptionAddNetwork(grpc::ServerContext* ctx,
                                      const pb::Subscription::EditNetworkReq* req,
                                      pb::Empty* out) override;
  grpc::Status SubscriptionRemoveNetwork(grpc::ServerContext* ctx,
                                         const pb::Subscription::EditNetworkReq* req,
                                         pb::Empty* out) override;
  grpc::Status AuditGetSummary(grpc::ServerContext* ctx, const pb::Audit::SummaryReq* req,
                               pb::Audit::Summary* out) override;
  grpc::Status AuditGetSummaryTrend(grpc::ServerContext* ctx, const pb::Audit::SummaryReq* req,
                                    pb::Audit::SummaryTrend* out) override;
  grpc::Status AuditListEvents(grpc::ServerContext* ctx, const pb::Audit::ListReq* req,
                               pb::Audit::Event::List* out) override;
  grpc::Status AuditExportEvents(grpc::ServerContext* ctx, const pb::Audit::ExportReq* req,
                                 pb::Audit::Event::ExportRes* out) override;
  grpc::Status AuditListFilters(grpc::ServerContext* ctx, const pb::Empty* req,
                                pb::Audit::Filter::List* out) override;
  grpc::Status AuditCreateFilter(grpc::ServerContext* ctx, const pb::Audit::CreateFilterReq* req,
                                 pb::Empty* out) override;
  grpc::Status AuditUpdateFilter(grpc::ServerContext* ctx, const pb::Audit::UpdateFilterReq* req,
                                 pb::Empty* out) override;
  grpc::Status AuditDeleteFilter(grpc::ServerContext* ctx, const pb::Audit::Filter::Id* req,
                                 pb::Empty* out) override;
  grpc::Status ManagerListEncryptionAlgorithms(grpc::ServerContext* ctx, const pb::Empty* req,
                                               pb::WebManager::Tunnel* out) override;
  grpc::Status ManagerGetConfiguration(grpc::ServerContext* ctx, const pb::Empty* req,
                                       pb::WebManager::GlobalConfig* out) override;
  grpc::Status AuthUpdateServiceMfa(grpc::ServerContext* ctx, const pb::WebManager::Enabled* req,
                                    pb::Empty* out) override;
  grpc::Status UploadFile(grpc::ServerContext* ctx, const pb::File::UploadReq* req,
                          pb::File::Id* out) override;
  grpc::Status GetFileInfo(grpc::ServerContext* ctx, const pb::File::Id* req,
                           pb::File::DownloadRes* out) override;
  grpc::Status DownloadFile(grpc::ServerContext* ctx, const pb::File::DownloadReq* req,
                            grpc::ServerWriter<pb::File>* writer) override;
  grpc::Status GetFeedbackById(grpc::ServerContext* ctx, const pb::Feedback::Id* req,
                               pb::Feedback* out) override;
  grpc::Status ListFeedbacks(grpc::ServerContext* ctx, const pb::Feedback::ListReq* req,
                             pb::Feedback::List* out) override;
  grpc::Status ReplyFeedback(grpc::ServerContext* ctx, const pb::Feedback::ReplyReq* req,
                             pb::Empty* out) override;
  grpc::Status CloseFeedback(grpc::ServerContext* ctx, const pb::Feedback::Id* req,
                             pb::Empty* out) override;
  grpc::Status AnalyticsGetUserStats(grpc::ServerContext* ctx, const pb::Empty* req,
                                     pb::Analytics::UserStatistics* out) override;
  grpc::Status DebugListLegUnderNetwork(grpc::ServerContext* ctx,
                                        const pb::Debug::ListNetworkLegReq* req,
                                        pb::Debug::NetworkLegList* out) override;
  grpc::Status DebugListClientUnderNetwork(grpc::ServerContext* ctx,
                                           const pb::Debug::ListNetworkClientReq* req,
                                           pb::Debug::NetworkClientList* out) override;
  grpc::Status DebugListMemberUnderNetwork(grpc::ServerContext* ctx,
                                           const pb::Debug::ListNetworkMemberReq* req,
                                           pb::Debug::NetworkMemberList* out) override;
  grpc::Status DebugListLegUnderServiceNode(grpc::ServerContext* ctx,
                                            const pb::Debug::ListServiceNodeLegReq* req,
                                            pb::Debug::ServiceNodeLegList* out) override;
  grpc::Status DebugListPortUnderServiceNode(grpc::ServerContext* ctx,
                                             const pb::Debug::ListServiceNodePortReq* req,
                                             pb::Debug::ServiceNodePortList* out) override;

 private:
  using Body = std::function<grpc::Status(Call&)>;
  // Runs `body` for `method` under the store's lock once the caller has what `need` asks for.
  // `token` overrides the "authorization" metadata when not empty.
  grpc::Status serve(grpc::ServerContext* ctx, std::string_view method, Need need, const Body& body,
                     std::string_view token = {});
  // Records the event of a changing call made by the account `callerId` from `deviceId`.
  void audit(Call& c, std::string_view method, const std::string& callerId,
             const std::string& deviceId);
  // Keeps `e` in the audit log, whose oldest events go past its cap.
  void recordEvent(pb::Audit::Event e);

  // Login flow pieces shared by the auth handlers (auth.cpp).
  bool requiresMfa(const Account& a) const;
  void nextAfterFirstFactor(Call& c, LoginFlow& flow, pb::Auth::FlowResult* out);
  void authenticate(Call& c, LoginFlow& flow, bool mfaPassed, pb::Auth::FlowResult* out);
  std::string sendCode(const std::string& target);
  // Sends a fresh code to `target`, keeps it pending and fills the reply of the send-code calls.
  grpc::Status sendCodeReply(Call& c, const std::string& target, pb::Auth::Code* out);
  // Counts a wrong code or password against the login flow, whose fifth ends it, and against
  // its account (or the name given). Returns `refusal`.
  grpc::Status wrongGuess(Call& c, std::string flowToken, grpc::Status refusal);
  // The refusal of a sign-in through `flow` while its account (or the name given) is locked out
  // after too many wrong answers; OK otherwise.
  grpc::Status refuseWhileLocked(Call& c, const LoginFlow& flow);

  Store& store_;
  Options options_;
  std::ostream& log_;
  std::mutex logMu_;
};

}  // namespace sandbox
