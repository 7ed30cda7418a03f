// Generated help and usage, the help command, and what the toolkit prints by itself when a
// command does not silence it.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/args.h"
#include "cli/command.h"

namespace {

// Gives a command something to run, which separates it from a mere help topic; it succeeds
// silently, so all captured text is the toolkit's.
util::Error noop(cli::Command&, const std::vector<std::string>&) { return {}; }

// root ─┬─ network ── list      (every flag kind a help line can show)
//       ├─ version
//       └─ audit                 (a group without commands yet: a help topic)
struct HelpTree {
  HelpTree() {
    // The long text ends in a line break on purpose: the root's help is still expected to show
    // just one blank line before "Usage:".
    root = cli::NewCommand("prog", "Short of prog", "Long of prog.\n");
    root->HiddenDefaultCompletionCmd = true;
    root->SetOut(&out);
    root->SetErr(&err);
    root->PersistentFlags().StringVarP(&manager, "manager", "m", "127.0.0.1:7926",
                                       "the manager's address");
    cli::Command* network = root->AddCommand(cli::NewCommand("network", "Manage networks"));
    auto list = cli::NewCommand("list", "List network", "List the networks of a space.");
    list->Example = "  prog network list -s S";
    list->SetArgs(cli::NoArgs());
    list->SetRunE(noop);
    cli::FlagSet& f = list->Flags();
    f.StringVarP(&text, "space-id", "s", "", "(Required) the space");
    f.Int64Var(&page, "page", 1, "page number");
    f.BoolVar(&flag, "isolate", false, "isolate it");
    f.StringSliceVarP(&slice, "routed-cidr", "r", {"10.0.0.0/8", "a,b"}, "CIDRs");
    // The second line of a description is indented to the description column in the help text.
    f.StringArrayVar(&array, "display-name", {}, "language=name, repeatable\nsecond line");
    // The backquoted word replaces the type name after the flag, and the description loses its
    // quotes: `--password secret` and "the secret to use".
    f.StringVarP(&password, "password", "p", "", "the `secret` to use");
    // Looks the flag up by name, so it has to follow the definition; help then shows the value as
    // [="-"].
    f.SetNoOptDefVal("password", "-");
    f.Uint32Var(&u32, "limit", 0, "limit");
    network->AddCommand(std::move(list));
    auto version = cli::NewCommand("version", "Get version");
    version->SetRunE(noop);
    root->AddCommand(std::move(version));
    root->AddCommand(cli::NewCommand("audit", "Manage log audit", "Commands for auditing"));
  }

  std::unique_ptr<cli::Command> root;
  std::ostringstream out, err;
  std::string manager, text, password;
  int64_t page = 0;
  bool flag = false;
  uint32_t u32 = 0;
  std::vector<std::string> slice, array;
};

// Flags are sorted by name, not by the order they were added, and --help joins them. Defaults that
// are empty, false or zero are left out, so --page shows "(default 1)" while --limit shows none.
// Each flag section aligns its descriptions separately.
const char* const kListHelp = R"(List the networks of a space.

Usage:
  prog network list [flags]

Examples:
  prog network list -s S

Flags:
      --display-name stringArray   language=name, repeatable
                                   second line
  -h, --help                       help for list
      --isolate                    isolate it
      --limit uint32               limit
      --page int                   page number (default 1)
  -p, --password secret[="-"]      the secret to use
  -r, --routed-cidr strings        CIDRs (default [10.0.0.0/8,"a,b"])
  -s, --space-id string            (Required) the space

Global Flags:
  -m, --manager string   the manager's address (default "127.0.0.1:7926")
)";

// network has no long text, so its help opens with the short one.
const char* const kNetworkHelp = R"(Manage networks

Usage:
  prog network [command]

Available Commands:
  list        List network

Flags:
  -h, --help   help for network

Global Flags:
  -m, --manager string   the manager's address (default "127.0.0.1:7926")

Use "prog network [command] --help" for more information about a command.
)";

// Starts at "Usage:" so that a test can put either the long text or an error line in front.
// --manager is listed under plain Flags here because the root defines it, and audit moves to the
// help topics as it has nothing to run.
const char* const kRootUsage = R"(Usage:
  prog [command]

Available Commands:
  help        Help about any command
  network     Manage networks
  version     Get version

Flags:
  -h, --help             help for prog
  -m, --manager string   the manager's address (default "127.0.0.1:7926")

Additional help topics:
  prog audit      Manage log audit

Use "prog [command] --help" for more information about a command.
)";

TEST(HelpTest, HelpTextsOfALeafAGroupAndTheRoot) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // An unknown subcommand of a group, like `network bogus`, shows the help of the deepest command
  // found and is no error. In the last case `frob` is put in backquotes, but a`b contains one
  // itself and gets double quotes.
  const std::vector<Case> cases = {
      {{"network", "list", "--help"}, kListHelp},
      {{"network", "list", "-h", "extra"}, kListHelp},  // help comes before the argument rule
      {{"network"}, kNetworkHelp},
      {{"network", "bogus"}, kNetworkHelp},
      {{"network", "-h"}, kNetworkHelp},
      {{}, std::string("Long of prog.\n\n") + kRootUsage},
      {{"audit"}, "Commands for auditing\n\n"},
      {{"help", "network", "list"}, kListHelp},
      {{"help", "network", "bogus"}, kNetworkHelp},
      {{"help", "frob", "a`b"}, std::string("Unknown help topic [`frob` \"a`b\"]\n") + kRootUsage},
  };
  for (const Case& c : cases) {
    // The streams collect everything written, so each case needs its own tree.
    HelpTree tree;
    const util::Error err = tree.root->Execute(c.args);
    EXPECT_FALSE(err) << err.text();
    // The root case has no arguments, hence the guard before reading the first.
    EXPECT_EQ(tree.out.str(), c.want) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(tree.err.str(), "");
  }
}

TEST(HelpTest, UnsilencedFailuresPrintTheErrorAndTheUsage) {
  HelpTree tree;
  const util::Error err = tree.root->Execute({"network", "list", "--bogus"});
  EXPECT_EQ(err.text(), "unknown flag: --bogus");
  EXPECT_EQ(tree.out.str(), "");
  // The usage printed on failure is the help without its long text, so it is cut from the same
  // constant and the two cannot drift apart.
  const std::string listUsage =
      std::string(kListHelp).substr(std::string(kListHelp).find("Usage:"));
  EXPECT_EQ(tree.err.str(), "Error: unknown flag: --bogus\n" + listUsage + "\n");

  // A mistyped command gets suggestions and a pointer to --help instead of the full usage. A new
  // tree is used because the first one's `err` already holds text.
  HelpTree unknown;
  EXPECT_TRUE(unknown.root->Execute({"versio"}));
  EXPECT_EQ(unknown.err.str(),
            "Error: unknown command \"versio\" for \"prog\"\n\nDid you mean this?\n\tversion\n\n"
            "Run 'prog --help' for usage.\n");
}

// The switches are set on the root alone, yet cover a failure two levels down in list. They stop
// only the printing: Execute still returns the error.
TEST(HelpTest, RootSwitchesSilenceEveryCommand) {
  HelpTree tree;
  tree.root->SilenceErrors = true;
  tree.root->SilenceUsage = true;
  EXPECT_TRUE(tree.root->Execute({"network", "list", "--bogus"}));
  EXPECT_TRUE(tree.root->Execute({"frobnicate"}));
  EXPECT_EQ(tree.err.str(), "");
  EXPECT_EQ(tree.out.str(), "");
}

TEST(HelpTest, SuggestionsForMistypedCommands) {
  HelpTree tree;
  struct Case {
    std::string typed;
    std::vector<std::string> want;
  };
  // Neither the help topic (no run function, no commands) nor the toolkit's own commands are
  // suggested.
  const std::vector<Case> cases = {
      {"netwrk", {"network"}},
      {"NETWORK", {"network"}},
      {"net", {"network"}},
      {"vrsion", {"version"}},
      {"v", {"version"}},
      {"frobnicate", {}},
      {"audi", {}},
      {"", {"network", "version"}},
  };
  // Matching ignores case and accepts a near miss ("netwrk" lacks one letter) or a prefix ("net",
  // "v"). An empty word is a prefix of every name, so it yields both eligible commands, while
  // "audi" yields nothing although audit begins with it. No command is run, so one tree serves all
  // cases.
  for (const Case& c : cases) EXPECT_EQ(tree.root->SuggestionsFor(c.typed), c.want) << c.typed;
}

}  // namespace
