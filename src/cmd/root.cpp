#include "cmd/root.h"

#include <cstdio>
#include <cstdlib>

#include "cli/completion.h"
#include "client/connection.h"
#include "cmd/audit.h"
#include "cmd/auth.h"
#include "cmd/debug_dump.h"
#include "cmd/device.h"
#include "cmd/feedback.h"
#include "cmd/file.h"
#include "cmd/manager.h"
#include "cmd/network.h"
#include "cmd/shared/output.h"
#include "cmd/service_node.h"
#include "cmd/space.h"
#include "cmd/subscription.h"
#include "cmd/user.h"
#include "cmd/version.h"

namespace cmd {

std::string managerUrl = kDefaultManagerUrl;
cli::Command* rootCmd = nullptr;

namespace {

// Connects before any command that talks to the manager runs; the connection is kept in
// clientImpl for the rest of the process.
util::Error connectBeforeRun(cli::Command& cmd, const std::vector<std::string>&) {
  if (commandSkipsGRPCInit(&cmd)) return {};
  util::Result<std::shared_ptr<client::ManagerClient>> connected = client::NewClient(managerUrl);
  if (!connected.ok()) return connected.error();
  client::clientImpl = std::move(*connected);
  return {};
}

// A group: no run function, so on its own (or followed by a word naming none of its
// sub-commands) it prints its help.
std::unique_ptr<cli::Command> newGroupCmd(std::string use, std::string shortText,
                                          std::string longText) {
  auto group = cli::NewCommand(std::move(use), std::move(shortText), std::move(longText));
  group->SilenceErrors = true;
  group->SilenceUsage = true;
  return group;
}

std::unique_ptr<cli::Command> newUpdateUserCmd() {
  return newGroupCmd("update", "Update regular user settings",
                     "Update a regular user's device limit and MFA enabled flag");
}

}  // namespace

// Each family's leaves are attached in its group's block below, one line per leaf, from the
// constructors its header (cmd/<family>.h) declares. Help and completion list sub-commands
// sorted by name, so the order of the lines only has to follow the family's own listing.
std::unique_ptr<cli::Command> newRootCmd() {
  auto root = cli::NewCommand(
      "zorv-manager-cli", "User management CLI",
      "A CLI application for managing users, authentication, and related operations.");
  root->SilenceErrors = true;
  root->SilenceUsage = true;
  root->HiddenDefaultCompletionCmd = true;
  root->PersistentFlags().StringVarP(&managerUrl, "manager", "m", kDefaultManagerUrl,
                                     "specify the manager server address, default to "
                                     "127.0.0.1:7926");
  // Hidden from help and completion: every help text stays as it is. A new tree starts in text
  // mode.
  output::setJson(false);
  root->PersistentFlags()
      .Var(output::newFormatValue(), "output", "", "output format: text or json")
      .hidden = true;
  root->SetPersistentPreRunE(connectBeforeRun);

  // Leaves directly under the root.
  root->AddCommand(newGetVersionCmd());
  // Server information (manager.h).
  root->AddCommand(newListEncryptionCmd());
  root->AddCommand(newGetConfigCmd());
  root->AddCommand(newGetManagerVersionCmd());
  root->AddCommand(newGetStatisticsCmd());

  cli::Command* user = root->AddCommand(newGroupCmd(
      "user", "Manage users",
      "Commands for managing regular users including listing, deleting and batch creating"));
  // Users (user.h).
  user->AddCommand(newCreateUserCmd());
  user->AddCommand(newCreateBatchCmd());
  user->AddCommand(newListAdminCmd());
  user->AddCommand(newDeleteUserCmd());
  user->AddCommand(newListUserCmd());
  cli::Command* userUpdate = user->AddCommand(newUpdateUserCmd());
  userUpdate->AddCommand(newUserUpdateMfaCmd());
  userUpdate->AddCommand(newUserUpdateDeviceLimitCmd());
  user->AddCommand(newGetUserInfoCmd());
  user->AddCommand(newUserRenameCmd());
  user->AddCommand(newResetPasswordCmd());

  cli::Command* auth = root->AddCommand(newGroupCmd(
      "auth", "Manage authentication",
      "Commands for authentication related operations including login, logout, bind/unbind "
      "email, etc"));
  // Authentication (auth.h).
  auth->AddCommand(newLoginCmd());
  auth->AddCommand(newLogoutCmd());
  auth->AddCommand(newBindEmailCmd());
  auth->AddCommand(newUnbindEmailCmd());
  auth->AddCommand(newSendCodeEmailCmd());
  auth->AddCommand(newModifyPasswordCmd());
  auth->AddCommand(newAuthListLoginMethodsCmd());
  auth->AddCommand(newAuthListPhoneCountriesCmd());
  auth->AddCommand(newAuthSendCodePhoneCmd());
  auth->AddCommand(newAuthBindPhoneCmd());
  auth->AddCommand(newAuthUnbindPhoneCmd());
  auth->AddCommand(newAuthBindTotpCmd());
  auth->AddCommand(newAuthUnbindTotpCmd());
  auth->AddCommand(newAuthEnableMfaCmd());
  auth->AddCommand(newAuthDisableMfaCmd());
  auth->AddCommand(newAuthRefreshTokenCmd());
  auth->AddCommand(newAuthLoginWithEmailCodeCmd());
  auth->AddCommand(newAuthLoginWithPhoneCodeCmd());
  auth->AddCommand(newAuthUpdateServiceMfaCmd());

  cli::Command* device = root->AddCommand(newGroupCmd(
      "device", "Manage devices", "Commands for managing devices, including unbind, rename, list"));
  // Devices (device.h).
  device->AddCommand(newDeviceUnbindCmd());
  device->AddCommand(newDeviceRenameCmd());
  device->AddCommand(newDeviceListCmd());
  device->AddCommand(newDeviceIsolationCmd());

  cli::Command* file = root->AddCommand(newGroupCmd(
      "file", "Manage files", "Commands for managing files, including upload, info and download"));
  // Files (file.h).
  file->AddCommand(newFileUploadCmd());
  file->AddCommand(newFileInfoCmd());
  file->AddCommand(newFileDownloadCmd());

  cli::Command* space = root->AddCommand(newGroupCmd(
      "space", "Manage spaces",
      "Commands for managing spaces including creating, renaming, deleting and managing their "
      "users"));
  // Spaces (space.h).
  space->AddCommand(newListSpaceCmd());
  space->AddCommand(newCreateSpaceCmd());
  space->AddCommand(newRenameSpaceCmd());
  space->AddCommand(newDeleteSpaceCmd());
  space->AddCommand(newListSpaceUsersCmd());
  space->AddCommand(newUpdateSpaceUserRoleCmd());
  space->AddCommand(newRemoveSpaceUsersCmd());

  cli::Command* subscription = root->AddCommand(newGroupCmd(
      "subscription", "Manage subscriptions",
      "Commands for managing subscriptions including creating, updating, deleting and managing "
      "their users and networks"));
  // Subscriptions (subscription.h).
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

  cli::Command* userGroup = root->AddCommand(newGroupCmd(
      "user-group", "Manage user groups",
      "Commands for managing user groups including creating, deleting, listing and updating "
      "groups"));
  // User groups (user.h).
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

  cli::Command* network = root->AddCommand(newGroupCmd(
      "network", "Manage networks",
      "Commands for managing networks, including creating, deleting, listing and add/remove "
      "server"));
  // Networks and the service nodes of a network (network.h), diagnostics (debug_dump.h).
  network->AddCommand(newCreateNetworkCmd());
  network->AddCommand(newDeleteNetworkCmd());
  network->AddCommand(newListServiceNodesUnderNetworkCmd());
  network->AddCommand(newNetworkLegCmd());
  network->AddCommand(newNetworkClientCmd());
  network->AddCommand(newNetworkMemberCmd());
  network->AddCommand(newAddServiceNodeToNetworkCmd());
  network->AddCommand(newRemoveServiceNodeFromNetworkCmd());
  network->AddCommand(newUpdateNetworkCmd());
  network->AddCommand(newInfoNetworkCmd());
  network->AddCommand(newListNetworkCmd());

  cli::Command* serviceNode = root->AddCommand(newGroupCmd(
      "service-node", "Manage service nodes",
      "Commands for managing service nodes, including creating, deleting ,listing, updating and "
      "turn on/off"));
  // Service nodes (service_node.h), diagnostics (debug_dump.h).
  serviceNode->AddCommand(newCreateServiceNodeCmd());
  serviceNode->AddCommand(newAssociateServiceNodeCmd());
  serviceNode->AddCommand(newDissociateServiceNodeCmd());
  serviceNode->AddCommand(newDeleteServiceNodeCmd());
  serviceNode->AddCommand(newListServiceNodeCmd());
  serviceNode->AddCommand(newUpdateServiceNodeCmd());
  serviceNode->AddCommand(newGetServiceNodeInfoCmd());
  serviceNode->AddCommand(newServiceNodeLegCmd());
  serviceNode->AddCommand(newServiceNodePortCmd());
  serviceNode->AddCommand(newToggleServiceNodeCmd());
  serviceNode->AddCommand(newSetNetworkServiceNodeCmd());

  cli::Command* audit = root->AddCommand(
      newGroupCmd("audit", "Manage log audit",
                  "Commands for managing log audit, including overview and event/user/..."));
  // Audit (audit.h).
  audit->AddCommand(newGetAuditEventNumCmd());
  audit->AddCommand(newGetAuditEventTrendCmd());
  audit->AddCommand(newGetAuditEventDistributionCmd());
  audit->AddCommand(newGetAuditRiskLevelDistributionCmd());
  audit->AddCommand(newGetAuditUserDistributionCmd());
  audit->AddCommand(newGetAuditTopUserCmd());
  audit->AddCommand(newGetAuditTimeTrendCmd());
  audit->AddCommand(newGetAuditLogCmd());
  audit->AddCommand(newExportAuditLogCmd());
  audit->AddCommand(newGetAuditTemplatesCmd());
  audit->AddCommand(newAuditCreateTemplateCmd());
  audit->AddCommand(newAuditUpdateTemplateCmd());
  audit->AddCommand(newAuditDeleteTemplateCmd());

  cli::Command* feedback = root->AddCommand(
      newGroupCmd("feedback", "Manage feedbacks",
                  "Commands for managing feedbacks, including list, info, reply and close"));
  // Feedback (feedback.h).
  feedback->AddCommand(newFeedbackListCmd());
  feedback->AddCommand(newFeedbackInfoCmd());
  feedback->AddCommand(newFeedbackReplyCmd());
  feedback->AddCommand(newFeedbackCloseCmd());

  root->InitDefaultHelpCmd();
  root->InitDefaultCompletionCmd();
  return root;
}

bool commandSkipsGRPCInit(const cli::Command* cmd) {
  if (cmd == nullptr) return false;
  if (cmd->Name() == "version") return true;
  // A shell asks for completions at every TAB; none of them needs the manager.
  if (cmd->Name() == cli::kCompleteCmdName || cmd->Name() == cli::kCompleteNoDescCmdName)
    return true;
  for (const cli::Command* c = cmd; c != nullptr; c = c->Parent()) {
    if (c->Name() == "completion") return true;
  }
  return false;
}

cli::Command* helpPreScan(cli::Command& root, const std::vector<std::string>& argv) {
  const std::vector<std::string> words(argv.empty() ? argv.end() : argv.begin() + 1, argv.end());
  for (const std::string& word : argv) {
    if (word != "-h" && word != "--help") continue;
    cli::Command::FindResult walk = root.Traverse(words);
    if (!walk.err && walk.cmd != nullptr) return walk.cmd;
  }
  return nullptr;
}

util::Error Execute(const std::vector<std::string>& argv) {
  static std::unique_ptr<cli::Command> tree = newRootCmd();
  rootCmd = tree.get();
  output::setJson(output::jsonRequested(argv));
  if (cli::Command* help = helpPreScan(*rootCmd, argv)) {
    help->PrintHelp();
    std::exit(0);
  }
  return rootCmd->Execute(
      std::vector<std::string>(argv.empty() ? argv.end() : argv.begin() + 1, argv.end()));
}

}  // namespace cmd
