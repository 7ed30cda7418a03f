// What the completion request commands answer, and the shape of the scripts that call them.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/args.h"
#include "cli/command.h"
#include "cli/completion.h"

namespace {

// Returns an empty error, which the tests read as success, and prints nothing, so anything found
// in the streams comes from the toolkit itself.
util::Error noop(cli::Command&, const std::vector<std::string>&) { return {}; }

// The tree keeps pointers to this object's streams and flag variables, so a tree has to stay where
// it was built for as long as commands run on it.
struct CompletionTree {
  CompletionTree() {
    root = cli::NewCommand("prog", "Short of prog");
    root->HiddenDefaultCompletionCmd = true;
    root->SetOut(&out);
    root->SetErr(&err);
    root->PersistentFlags().StringVarP(&manager, "manager", "m", "", "the manager's address");
    // AddCommand takes the command over and returns a plain pointer, which lets the leaves be
    // attached after network has moved into the root.
    cli::Command* network = root->AddCommand(cli::NewCommand("network", "Manage networks"));
    auto list = cli::NewCommand("list", "List network");
    list->SetArgs(cli::NoArgs());
    list->SetRunE(noop);
    // The line break is deliberate: only "the space" may reach the candidate list, because each
    // candidate takes one line.
    list->Flags().StringVarP(&space, "space-id", "s", "", "the space\nmore");
    list->Flags().BoolVarP(&flag, "all", "a", false, "everything");
    list->Flags().StringSliceVar(&slice, "tag", {}, "tags");
    list->MarkFlagRequired("space-id");
    // The move leaves `list` null, so its flags and rules have to be set before this.
    network->AddCommand(std::move(list));
    // Shares the prefix "l" with list and is added after it, yet is expected first: candidates
    // come sorted by name.
    auto leg = cli::NewCommand("leg", "List legs");
    leg->SetRunE(noop);
    network->AddCommand(std::move(leg));
    auto hidden = cli::NewCommand("secret", "Hidden");
    hidden->Hidden = true;
    // With a run function in place, the Hidden mark alone accounts for its absence from the
    // candidates.
    hidden->SetRunE(noop);
    root->AddCommand(std::move(hidden));
    auto version = cli::NewCommand("version", "Get version");
    version->SetRunE(noop);
    root->AddCommand(std::move(version));
  }

  // The last word is the one being completed and may be empty; those before it count as already
  // typed. `out` is never cleared, so a second call on the same tree would return both answers.
  std::string complete(std::vector<std::string> words, bool descriptions = true) {
    words.insert(words.begin(), descriptions ? "__complete" : "__completeNoDesc");
    const util::Error err = root->Execute(words);
    EXPECT_FALSE(err) << err.text();
    return out.str();
  }

  std::unique_ptr<cli::Command> root;
  std::ostringstream out, err;
  std::string manager, space;
  bool flag = false;
  std::vector<std::string> slice;
};

TEST(CompletionTest, RequestsListCandidatesAndADirective) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  // An answer is one "name, tab, description" line per candidate, then a directive line. Here :4
  // follows a list of candidates, :0 an empty answer, and :1 words that cannot be resolved, such
  // as `frob` or `--bogus`. In `-as`, a is a switch and s takes a value, so the empty word after
  // it is the value of --space-id and gives :0. The command's own flags are sorted ahead of the
  // inherited --manager.
  const std::vector<Case> cases = {
      // Hidden commands (the completion tree among them) are not offered.
      {{""}, "help\tHelp about any command\nnetwork\tManage networks\nversion\tGet version\n:4\n"},
      {{"ne"}, "network\tManage networks\n:4\n"},
      {{"-m", "x", "ne"}, "network\tManage networks\n:4\n"},
      {{"network", "l"}, "leg\tList legs\nlist\tList network\n:4\n"},
      {{"network", "list", ""}, ":0\n"},  // no commands, no arguments: the shell's own choice
      // Required flags not given come first, alone; descriptions keep their first line.
      {{"network", "list", "-"}, "--space-id\tthe space\n-s\tthe space\n:4\n"},
      {{"network", "list", "-s", "S", "--"},
       "--all\teverything\n--help\thelp for list\n--tag\ttags\n--manager\tthe manager's "
       "address\n:4\n"},
      // Flags already given are not offered again, except lists.
      {{"network", "list", "-s", "S", "--tag", "a", "-a", "--"},
       "--help\thelp for list\n--tag\ttags\n--manager\tthe manager's address\n:4\n"},
      // The value of a flag: nothing to offer.
      {{"network", "list", "--space-id", ""}, ":0\n"},
      {{"network", "list", "-as", ""}, ":0\n"},
      {{"frob", ""}, ":1\n"},
      {{"network", "list", "--bogus", ""}, ":1\n"},
  };
  for (const Case& c : cases) {
    CompletionTree tree;
    EXPECT_EQ(tree.complete(c.words), c.want) << c.words[0] << " " << c.words.size();
  }
}

TEST(CompletionTest, RequestWithoutDescriptions) {
  CompletionTree tree;
  EXPECT_EQ(tree.complete({"network", "l"}, false), "leg\nlist\n:4\n");
}

TEST(CompletionTest, RequestCommandsExistOnlyWhileTheyRun) {
  CompletionTree tree;
  // Asserted, because the loop below only means something after a run that worked.
  ASSERT_FALSE(tree.root->Execute({"version"}));
  for (const cli::Command* c : tree.root->Commands()) {
    EXPECT_FALSE(c->Name().starts_with("__complete")) << c->Name();
  }
  // Naming the request command makes it available on the same tree, where its own argument rule
  // then rejects the call: a script must pass at least the word being completed, even if empty.
  EXPECT_EQ(tree.root->Execute({"__complete"}).text(),
            "requires at least 1 arg(s), only received 0");
}

TEST(CompletionTest, ScriptsCallTheProgramBackUnderItsName) {
  using Script = std::string (*)(std::string_view, bool);
  for (Script script : {cli::BashCompletionScript, cli::ZshCompletionScript,
                        cli::FishCompletionScript, cli::PowerShellCompletionScript}) {
    const std::string full = script("my-prog", true);
    const std::string bare = script("my-prog", false);
    EXPECT_NE(full.find("my-prog"), std::string::npos);
    // The surrounding spaces matter: without the trailing one, `__completeNoDesc` would match as
    // well and the check on `bare` below would fail.
    EXPECT_NE(full.find(" __complete "), std::string::npos) << full;
    EXPECT_EQ(bare.find(" __complete "), std::string::npos) << bare;
    EXPECT_NE(bare.find(" __completeNoDesc "), std::string::npos) << bare;
  }
  // The hyphen becomes an underscore in the function name only; the command being registered keeps
  // its real name.
  EXPECT_NE(cli::BashCompletionScript("my-prog", true)
                .find("complete -o default -F "
                      "__my_prog_complete my-prog\n"),
            std::string::npos);
  EXPECT_EQ(cli::ShellFunctionName("zorv-manager-cli.v2"), "zorv_manager_cli_v2");
}

}  // namespace
