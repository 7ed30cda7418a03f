#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flag_set.h"
#include "utils/error.h"

namespace cli {

class Command;

// A command's work, given the command and its positional words.
using RunFunc = std::function<util::Error(Command& cmd, const std::vector<std::string>& args)>;
// An argument rule: decides whether the positional words are acceptable.
using PositionalArgs =
    std::function<util::Error(const Command& cmd, const std::vector<std::string>& args)>;

// A node of the command tree: a group (sub-commands, no run function) or a leaf.
//
// Running a command line (Execute) goes in this order, and the order is part of the contract
// because the persistent pre-run hook may do expensive work (connecting):
//   1. find the command named by the leading words;
//   2. parse its flags (its own and those inherited from its ancestors);
//   3. "--help"/"-h", or a command without a run function: print its help and succeed;
//   4. the argument rule;
//   5. the nearest persistent pre-run hook of the command or an ancestor;
//   6. required flags, then flag groups;
//   7. the run function.
// The first failure ends the run and is returned; the toolkit prints it only when neither the
// command nor the root silences errors.
class Command {
 public:
  Command(std::string use, std::string shortText, std::string longText = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // "name [argument hint]"; the first word is the command's name.
  std::string Use;
  // One line shown in lists of commands.
  std::string Short;
  // Shown at the top of the command's own help (Short when empty).
  std::string Long;
  // Shown under "Examples:" in the command's help, as written.
  std::string Example;
  // Left out of help lists, suggestions and completions.
  bool Hidden = false;
  // Stop the toolkit from printing "Error: …" or the usage text after a failure. The root's
  // switches count for every command.
  bool SilenceErrors = false;
  bool SilenceUsage = false;
  // All words after the command are positional; no flag, not even --help, is parsed.
  bool DisableFlagParsing = false;
  // The usage line leaves out "[flags]".
  bool DisableFlagsInUseLine = false;

  void SetArgs(PositionalArgs rule) { args_ = std::move(rule); }
  void SetRunE(RunFunc run) { run_ = std::move(run); }
  // The run function set by SetRunE (empty for a group).
  const RunFunc& RunE() const { return run_; }
  // Runs before the argument-checked command's run function, for this command and every
  // descendant that has no hook of its own.
  void SetPersistentPreRunE(RunFunc hook) { persistentPreRun_ = std::move(hook); }

  // Attaches `child` under this command and returns it.
  Command* AddCommand(std::unique_ptr<Command> child);
  // Detaches `child`; it is destroyed.
  void RemoveCommand(const Command* child);

  std::string Name() const;
  // The names from the root down to this command, separated by spaces.
  std::string CommandPath() const;
  Command* Parent() const { return parent_; }
  Command* Root();
  const Command* Root() const;
  // Sub-commands, sorted by name.
  std::vector<Command*> Commands() const;
  bool HasSubCommands() const { return !children_.empty(); }
  bool HasParent() const { return parent_ != nullptr; }
  bool Runnable() const { return static_cast<bool>(run_); }
  // Listed in help: not hidden, and runnable or with listed sub-commands.
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;
  // A command with neither run function nor sub-commands, shown as a help topic.
  bool IsAdditionalHelpTopicCommand() const;

  // Every flag the command accepts: its own, its persistent ones and its ancestors' persistent
  // ones.
  FlagSet& Flags();
  // Flags this command passes on to its descendants.
  FlagSet& PersistentFlags() { return persistentFlags_; }
  // Flags of this command (own and own persistent) and inherited ones, for help.
  std::vector<Flag*> LocalFlags();
  std::vector<Flag*> InheritedFlags();

  // Flag marks checked after the pre-run hook. Naming a flag that does not exist is a
  // programming error and aborts.
  void MarkFlagRequired(std::string_view name);
  void MarkFlagsMutuallyExclusive(const std::vector<std::string>& names);
  void MarkFlagsOneRequired(const std::vector<std::string>& names);
  void MarkFlagsRequiredTogether(const std::vector<std::string>& names);

  // Where help and usage go (stdout by default) and where the toolkit's own error lines go
  // (stderr by default). Descendants use the root's streams unless they have their own.
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  std::ostream& OutOrStdout() const;
  std::ostream& ErrOrStderr() const;

  // The usage line of a runnable command: the parent's path, Use, and " [flags]" when the command
  // has flags to show and Use does not mention them ("zorv-manager-cli network list [flags]").
  std::string UseLine();
  // The command's help: its Long (or Short) text, then its usage.
  std::string HelpText();
  // "Usage: …", examples, sub-commands, flags and inherited flags.
  std::string UsageText();
  void PrintHelp() { Write(OutOrStdout(), HelpText()); }
  static void Write(std::ostream& out, std::string_view text);

  // The command the leading words of `args` name, and the remaining words (flags and
  // positional words). A root without an argument rule rejects a leftover word with
  // "unknown command …".
  struct FindResult {
    Command* cmd = nullptr;
    std::vector<std::string> rest;
    util::Error err;
  };
  FindResult Find(const std::vector<std::string>& args);
  // Like Find, but parses the flags met before each sub-command name on the command they
  // precede; a flag this walk does not know is taken to consume the next word. Fails when such a
  // flag does not parse.
  FindResult Traverse(const std::vector<std::string>& args);

  // Runs a command line (the words after the program name) on the root of this command's tree
  // and returns the command that was selected with the error it ended with.
  struct ExecuteResult {
    Command* cmd = nullptr;
    util::Error err;
  };
  ExecuteResult ExecuteC(const std::vector<std::string>& args);
  util::Error Execute(const std::vector<std::string>& args) { return ExecuteC(args).err; }

  // The toolkit's own commands. Both are added by ExecuteC when missing; call them earlier to
  // have them in place before (for example, for a help pre-scan).
  void InitDefaultHelpCmd();
  void InitDefaultCompletionCmd();
  // Adds "-h, --help" to the command's flags unless a "help" flag exists.
  void InitDefaultHelpFlag();
  // The completion tree is listed in no help when hidden.
  bool HiddenDefaultCompletionCmd = false;

  // Names of available sub-commands close to `typed`: within two edits, or starting with it.
  std::vector<std::string> SuggestionsFor(std::string_view typed) const;
  // "\n\nDid you mean this?\n\t<name>\n…", or "" when nothing is close.
  std::string FindSuggestions(std::string_view typed) const;

 private:
  // The outcome of running one command: help was asked for, or an error (or success).
  struct Outcome {
    bool helpRequested = false;
    util::Error err;
  };
  Outcome execute(const std::vector<std::string>& args);
  util::Error parseFlags(const std::vector<std::string>& args);
  util::Error validateRequiredFlags();
  util::Error validateFlagGroups();
  void mergePersistentFlags();
  void markGroup(const std::string& annotation, const std::vector<std::string>& names);
  Command* findNext(std::string_view name) const;
  std::vector<std::string> stripFlags(const std::vector<std::string>& args);
  std::vector<std::string> argsMinusFirstX(const std::vector<std::string>& args,
                                           std::string_view x);
  // Whether `word` is a flag written without its value ("--page", "-p") that takes the next
  // word as its value; a flag this command does not know is taken to.
  bool isFlagWithSeparateValue(const std::string& word);
  bool takesValueLong(std::string_view name);
  bool takesValueShort(std::string_view shorthand);
  void initCompleteCmd(const std::vector<std::string>& args);
  size_t namePadding() const;
  size_t commandPathPadding() const;

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  PositionalArgs args_;
  RunFunc run_;
  RunFunc persistentPreRun_;
  FlagSet flags_;
  FlagSet persistentFlags_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  Command* helpCommand_ = nullptr;
  bool helpValue_ = false;
};

// Builds a command; the usual start of a command constructor.
std::unique_ptr<Command> NewCommand(std::string use, std::string shortText,
                                    std::string longText = "");

}  // namespace cli
