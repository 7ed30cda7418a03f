// The command tree the program builds, the help pre-scan over it, and which commands connect.
#include <gtest/gtest.h>

#include "cli/command.h"
#include "cmd/root.h"

namespace {

// Walks down one level per word, comparing with the names of direct children only. An empty path
// gives the root, and a word with no match gives null. The result points into the tree, so the
// root must stay alive while it is used.
cli::Command* find(cli::Command& root, const std::vector<std::string>& path) {
  cli::Command* c = &root;
  for (const std::string& name : path) {
    cli::Command* next = nullptr;
    for (cli::Command* sub : c->Commands()) {
      if (sub->Name() == name) next = sub;
    }
    if (next == nullptr) return nullptr;
    c = next;
  }
  return c;
}

TEST(RootTest, GroupsCarryTheirTexts) {
  // The tree is held for the whole test because the pointers returned by find() refer into it.
  const std::unique_ptr<cli::Command> root = cmd::newRootCmd();
  struct Case {
    std::vector<std::string> path;
    std::string shortText, longText;
  };
  // Each path is a group name under its parent, and the empty path stands for the root command
  // itself.
  const std::vector<Case> cases = {
      {{},
       "User management CLI",
       "A CLI application for managing users, authentication, and related operations."},
      {{"user"},
       "Manage users",
       "Commands for managing regular users including listing, deleting and batch creating"},
      {{"user", "update"},
       "Update regular user settings",
       "Update a regular user's device limit and MFA enabled flag"},
      {{"auth"},
       "Manage authentication",
       "Commands for authentication related operations including login, logout, bind/unbind "
       "email, etc"},
      {{"device"},
       "Manage devices",
       "Commands for managing devices, including unbind, rename, list"},
      {{"file"},
       "Manage files",
       "Commands for managing files, including upload, info and download"},
      {{"space"},
       "Manage spaces",
       "Commands for managing spaces including creating, renaming, deleting and managing their "
       "users"},
      {{"subscription"},
       "Manage subscriptions",
       "Commands for managing subscriptions including creating, updating, deleting and managing "
       "their users and networks"},
      {{"user-group"},
       "Manage user groups",
       "Commands for managing user groups including creating, deleting, listing and updating "
       "groups"},
      {{"network"},
       "Manage networks",
       "Commands for managing networks, including creating, deleting, listing and add/remove "
       "server"},
      {{"service-node"},
       "Manage service nodes",
       "Commands for managing service nodes, including creating, deleting ,listing, updating and "
       "turn on/off"},
      {{"audit"},
       "Manage log audit",
       "Commands for managing log audit, including overview and event/user/..."},
      {{"feedback"},
       "Manage feedbacks",
       "Commands for managing feedbacks, including list, info, reply and close"},
      {{"version"}, "Get version", "Get current manager version and other info."},
  };
  for (const Case& c : cases) {
    cli::Command* cmd = find(*root, c.path);
    // Stops before the null pointer is dereferenced below, naming the group that was not found.
    ASSERT_NE(cmd, nullptr) << (c.path.empty() ? "root" : c.path.back());
    EXPECT_EQ(cmd->Short, c.shortText);
    EXPECT_EQ(cmd->Long, c.longText);
    // For a group, Use is just its last path word, with no argument placeholder. The root has no
    // path word, so its program name is given here.
    EXPECT_EQ(cmd->Use, c.path.empty() ? "zorv-manager-cli" : c.path.back());
    // A group that cannot be run itself must silence both the error and the usage text; one flag
    // alone is not enough. Runnable groups are exempt from this condition.
    EXPECT_TRUE(cmd->Runnable() || (cmd->SilenceErrors && cmd->SilenceUsage)) << cmd->Use;
  }
}

TEST(RootTest, ManagerFlagIsInheritedEverywhere) {
  const std::unique_ptr<cli::Command> root = cmd::newRootCmd();
  const cli::Flag* flag = root->PersistentFlags().Lookup("manager");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->shorthand, "m");
  EXPECT_EQ(flag->defValue, "127.0.0.1:7926");
  EXPECT_EQ(flag->usage, "specify the manager server address, default to 127.0.0.1:7926");
  // Pointer equality shows that the subcommand sees the very same flag object as the root, not a
  // copy, so both share one value.
  EXPECT_EQ(find(*root, {"user", "update"})->Flags().Lookup("manager"), flag);
  EXPECT_EQ(root->PersistentFlags().Lookup("version"), nullptr);  // no version flag
}

TEST(RootTest, TheToolkitsCommandsAreInPlace) {
  const std::unique_ptr<cli::Command> root = cmd::newRootCmd();
  const cli::Command* completion = find(*root, {"completion"});
  ASSERT_NE(completion, nullptr);
  EXPECT_TRUE(completion->Hidden);
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    const cli::Command* sub = find(*root, {"completion", shell});
    ASSERT_NE(sub, nullptr) << shell;
    // The cast is needed to call Flags() through a const pointer. It is well defined because the
    // tree itself was built as non-const objects.
    EXPECT_NE(const_cast<cli::Command*>(sub)->Flags().Lookup("no-descriptions"), nullptr);
  }
  EXPECT_EQ(find(*root, {"completion", "powershell"})->Short,
            "Generate the autocompletion script for powershell");
  EXPECT_EQ(find(*root, {"completion", "zsh"})->Short,
            "Generate the autocompletion script for the zsh shell");
  ASSERT_NE(find(*root, {"help"}), nullptr);
  // find() matched this command by "help" although Use is "help [command]", so Name() is the first
  // word of Use.
  EXPECT_EQ(find(*root, {"help"})->Use, "help [command]");
}

TEST(RootTest, OnlyVersionAndCompletionSkipConnecting) {
  const std::unique_ptr<cli::Command> root = cmd::newRootCmd();
  struct Case {
    std::vector<std::string> path;
    bool skips;
  };
  // Skipping passes down from "completion" to its shell subcommands. "help" and the plain groups
  // still connect, as does the root.
  const std::vector<Case> cases = {
      {{"version"}, true},
      {{"completion"}, true},
      {{"completion", "bash"}, true},
      {{"completion", "fish"}, true},
      {{"help"}, false},
      {{}, false},
      {{"user"}, false},
      {{"user", "update"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cmd::commandSkipsGRPCInit(find(*root, c.path)), c.skips)
        << (c.path.empty() ? "root" : c.path.back());
  }
  // A null command is accepted and counts as one that connects.
  EXPECT_FALSE(cmd::commandSkipsGRPCInit(nullptr));

  // The rule is by name: "version" anywhere, "completion" as the command or an ancestor.
  auto other = cli::NewCommand("other", "");
  // This small tree is separate from the real one, so it shows that the answer depends on names
  // alone. "x" skips only because its parent is called "completion".
  cli::Command* completion = other->AddCommand(cli::NewCommand("completion", ""));
  cli::Command* deep = completion->AddCommand(cli::NewCommand("x", ""));
  // The name ends at the first space, so this command is called "version" and skips connecting,
  // while "versions" below is a different whole word and does not.
  cli::Command* version = other->AddCommand(cli::NewCommand("version extra", ""));
  cli::Command* versions = other->AddCommand(cli::NewCommand("versions", ""));
  // The shell's completion requests, which sit under the root.
  cli::Command* request = other->AddCommand(cli::NewCommand("__complete", ""));
  cli::Command* bareRequest = other->AddCommand(cli::NewCommand("__completeNoDesc", ""));
  EXPECT_TRUE(cmd::commandSkipsGRPCInit(request));
  EXPECT_TRUE(cmd::commandSkipsGRPCInit(bareRequest));
  EXPECT_TRUE(cmd::commandSkipsGRPCInit(deep));
  EXPECT_TRUE(cmd::commandSkipsGRPCInit(version));
  EXPECT_FALSE(cmd::commandSkipsGRPCInit(versions));
}

// The scan walks the arguments before real parsing, descending one command per matching word, and
// gives a command only if "-h" or "--help" appears. It has to know which flags take a value, or it
// would mistake that value for a command name.
TEST(RootTest, HelpPreScanFindsTheDeepestCommandNamed) {
  const std::unique_ptr<cli::Command> root = cmd::newRootCmd();
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> want;  // path of the command; {"-"} for none
  };
  // In "-m user version -h" the word "user" is consumed as the flag's value, so the result is
  // "version". In "-mx user -h" the value is attached and "user" is a command. An unknown
  // "--bogus" swallows "update", leaving "user" as the deepest match. Help may also come first:
  // "-h user" still descends to "user".
  const std::vector<Case> cases = {
      {{"prog", "-h"}, {}},
      {{"prog", "user", "update", "--help"}, {"user", "update"}},
      {{"prog", "-m", "user", "version", "-h"}, {"version"}},  // "user" is -m's value
      {{"prog", "-mx", "user", "-h"}, {"user"}},
      {{"prog", "--manager=x", "user", "-h"}, {"user"}},
      {{"prog", "-h", "user"}, {"user"}},
      {{"prog", "--help", "completion", "bash"}, {"completion", "bash"}},
      {{"prog", "user", "--bogus", "update", "-h"}, {"user"}},
      {{"prog", "user", "-x=1", "update", "-h"}, {"-"}},  // the flag does not parse on user
      {{"prog", "--", "user", "-h"}, {}},   // "--" takes the next word like an unknown flag
      {{"prog", "user", "update"}, {"-"}},  // no help asked for
      {{"prog", "user", "-hx"}, {"-"}},     // neither "-h" nor "--help" exactly
      {{"-h"}, {}},                         // the program name counts as a word
  };
  for (const Case& c : cases) {
    const cli::Command* got = cmd::helpPreScan(*root, c.argv);
    // An empty path already means the root, so the list {"-"} is needed as a separate mark for a
    // null result.
    const cli::Command* want =
        c.want == std::vector<std::string>{"-"} ? nullptr : find(*root, c.want);
    // Commands are compared by address, which works because both sides come from the same tree.
    // The last argument and the argument count together identify the failing row.
    EXPECT_EQ(got, want) << c.argv.back() << " " << c.argv.size() << " got "
                         << (got ? got->CommandPath() : "none");
  }
}

}  // namespace
