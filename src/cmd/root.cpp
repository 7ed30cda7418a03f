#include "cmd/root.h"

#include <cstdio>
#include <cstdlib>

#include "cli/completion.h"
#include "client/connection.h"
#include "client/trace.h"
#include "cmd/audit.h"
#include "cmd/auth.h"
#include "cmd/device.h"
#include "cmd/feedback.h"
#include "cmd/file.h"
#include "cmd/manager.h"
#include "cmd/network.h"
#include "cmd/service_node.h"
#include "cmd/shared/output.h"
#include "cmd/space.h"
#include "cmd/subscription.h"
#include "cmd/user.h"
#include "cmd/version.h"

namespace cmd {

std::string managerUrl = kDefaultManagerUrl;
cli::Command* rootCmd = nullptr;

namespace {

bool traceRequested = false;

// Connects before any command that talks to the manager runs; the connection is kept in
// clientImpl for the rest of the process. With --trace, the client reports what it does from
// here on.
util::Error connectBeforeRun(cli::Command& cmd, const std::vector<std::string>&) {
  client::trace::enable(traceRequested);
  if (commandSkipsGRPCInit(&cmd)) return {};
  util::Result<std::shared_ptr<client::ManagerClient>> connected = client::NewClient(managerUrl);
  if (!connected.ok()) return connected.error();
  client::clientImpl = std::move(*connected);
  return {};
}

}  // namespace

// The root lists the leaves directly under it and the groups, in the order of the command tree;
// each family builds its own group (cmd/<family>.h). Help and completion list sub-commands sorted
// by name, so this order is the tree's, not the one the user sees.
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
  traceRequested = false;
  root->PersistentFlags()
      .Var(cli::NewBoolValue(&traceRequested, false), "trace", "",
           "write what the client does, with timings, to standard error")
      .hidden = true;
  root->SetPersistentPreRunE(connectBeforeRun);

  root->AddCommand(newGetVersionCmd());
  // Server information (manager.h).
  root->AddCommand(newListEncryptionCmd());
  root->AddCommand(newGetConfigCmd());
  root->AddCommand(newGetManagerVersionCmd());
  root->AddCommand(newGetStatisticsCmd());

  root->AddCommand(newUserCmd());
  root->AddCommand(newAuthCmd());
  root->AddCommand(newDeviceCmd());
  root->AddCommand(newFileCmd());
  root->AddCommand(newSpaceCmd());
  root->AddCommand(newSubscriptionCmd());
  root->AddCommand(newUserGroupCmd());
  root->AddCommand(newNetworkCmd());
  root->AddCommand(newServiceNodeCmd());
  root->AddCommand(newAuditCmd());
  root->AddCommand(newFeedbackCmd());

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
