/*
 * Keeps a tree of commands and runs one command line against it. ExecuteC passes the call up to
 * the root, adds the built-in commands and lets Find walk down to the named command, whose execute
 * then parses flags, checks the words and calls the hook and the run function. Parents own their
 * children, while parent_ is a plain back pointer used to look up paths, streams, hooks and
 * persistent flags. Those flags are shared into flags_ by mergePersistentFlags, so code that reads
 * flags_ directly relies on an earlier merge.
 */
#include "cli/command.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/annotations.h"
#include "utils/quote.h"

namespace cli {

Command::Command(std::string use, std::string shortText, std::string longText)
    : Use(std::move(use)), Short(std::move(shortText)), Long(std::move(longText)) {}

std::unique_ptr<Command> NewCommand(std::string use, std::string shortText, std::string longText) {
  return std::make_unique<Command>(std::move(use), std::move(shortText), std::move(longText));
}

// `child` must not be null. The returned pointer stays valid while children_ grows, since
// reallocation moves the unique_ptrs and not the commands.
Command* Command::AddCommand(std::unique_ptr<Command> child) {
  if (child.get() == this) {
    std::fprintf(stderr, "command can't be a child of itself\n");
    std::abort();
  }
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

void Command::RemoveCommand(const Command* child) {
  std::erase_if(children_, [child](const auto& c) { return c.get() == child; });
  // IsAvailableCommand compares addresses with helpCommand_, so a pointer left here could later
  // match an unrelated command allocated at the same place.
  if (helpCommand_ == child) helpCommand_ = nullptr;
}

// Without a space, find gives npos and the whole of Use is the name; "show [id]" gives "show".
std::string Command::Name() const { return Use.substr(0, Use.find(' ')); }

std::string Command::CommandPath() const {
  return parent_ ? parent_->CommandPath() + " " + Name() : Name();
}

Command* Command::Root() { return parent_ ? parent_->Root() : this; }
const Command* Command::Root() const { return parent_ ? parent_->Root() : this; }

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  out.reserve(children_.size());
  for (const auto& c : children_) out.push_back(c.get());
  // The stable sort keeps commands of equal name in the order they were added.
  std::stable_sort(out.begin(), out.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

bool Command::IsAvailableCommand() const {
  if (Hidden) return false;
  // The help command is recognised by identity, not by its name, and is left out even though it
  // may be runnable.
  if (parent_ != nullptr && parent_->helpCommand_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

// Recurses through IsAvailableCommand, so a group whose descendants are all hidden drops out of
// the lists as well.
bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailableCommand(); });
}

bool Command::IsAdditionalHelpTopicCommand() const {
  if (Runnable() || !children_.empty() || Hidden) return false;
  return true;
}

// The nearest stream set on the way up wins. Streams are borrowed, so they must outlive the
// commands that use them.
std::ostream& Command::OutOrStdout() const {
  if (out_ != nullptr) return *out_;
  return parent_ ? parent_->OutOrStdout() : std::cout;
}

std::ostream& Command::ErrOrStderr() const {
  if (err_ != nullptr) return *err_;
  return parent_ ? parent_->ErrOrStderr() : std::cerr;
}

void Command::Write(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

// --- flags -------------------------------------------------------------------------------

void Command::mergePersistentFlags() {
  // The walk goes from this command upwards and skips names already present, so a nearer
  // definition shadows a farther one. Repeated calls add nothing twice, and they pick up
  // persistent flags added since the last call.
  for (Command* c = this; c != nullptr; c = c->parent_) {
    for (Flag* flag : c->persistentFlags_.SortedFlags()) {
      if (flags_.Lookup(flag->name) != nullptr) continue;
      // The persistent set owns the flag; share it so "given" is seen everywhere.
      flags_.AddFlag(c->persistentFlags_.Share(flag->name));
    }
  }
}

FlagSet& Command::Flags() {
  mergePersistentFlags();
  return flags_;
}

std::vector<Flag*> Command::InheritedFlags() {
  mergePersistentFlags();
  std::vector<Flag*> out;
  for (Flag* flag : flags_.SortedFlags()) {
    bool inherited = false;
    for (Command* c = parent_; c != nullptr && !inherited; c = c->parent_) {
      // Pointers are compared, not just names: a local flag that shadows an ancestor's flag has
      // the same name but is another object, so it counts as local.
      inherited = c->persistentFlags_.Lookup(flag->name) == flag;
    }
    if (inherited) out.push_back(flag);
  }
  return out;
}

std::vector<Flag*> Command::LocalFlags() {
  // This call also merges the persistent flags, so it has to come before flags_ is read below.
  const std::vector<Flag*> inherited = InheritedFlags();
  std::vector<Flag*> out;
  for (Flag* flag : flags_.SortedFlags()) {
    if (std::find(inherited.begin(), inherited.end(), flag) == inherited.end()) {
      out.push_back(flag);
    }
  }
  return out;
}

// Merging first lets an ancestor's persistent "help" or -h be seen. If another flag already uses
// h, the help flag gets no shorthand. The flag is bound to helpValue_, and calling this again
// changes nothing.
void Command::InitDefaultHelpFlag() {
  mergePersistentFlags();
  if (flags_.Lookup("help") != nullptr) return;
  const std::string usage = Name().empty() ? "help for this command" : "help for " + Name();
  flags_.BoolVarP(&helpValue_, "help", flags_.ShorthandLookup('h') ? "" : "h", false, usage);
}

util::Error Command::parseFlags(const std::vector<std::string>& args) {
  if (DisableFlagParsing) return {};
  mergePersistentFlags();
  return flags_.Parse(args);
}

// --- finding the command -------------------------------------------------------------------

Command* Command::findNext(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

// An empty noOptDefVal means that the flag can't stand bare and needs a value.
bool Command::takesValueLong(std::string_view name) {
  const Flag* flag = Flags().Lookup(name);
  return flag == nullptr || flag->noOptDefVal.empty();
}

bool Command::takesValueShort(std::string_view shorthand) {
  const Flag* flag = Flags().ShorthandLookup(shorthand[0]);
  return flag == nullptr || flag->noOptDefVal.empty();
}

// "--page=3" carries its value and gives false, as does a cluster such as "-ab", because only
// two-character short forms are looked up. Callers must test for "--" first, since here it would
// be looked up as a long flag with an empty name.
bool Command::isFlagWithSeparateValue(const std::string& word) {
  if (word.find('=') != std::string::npos) return false;
  if (word.starts_with("--")) return takesValueLong(std::string_view(word).substr(2));
  return word.size() == 2 && word[0] == '-' && takesValueShort(std::string_view(word).substr(1));
}

// The command words among `args`: flags and the values of value-taking flags are skipped. A
// flag this command does not know is taken to consume the next word.
std::vector<std::string> Command::stripFlags(const std::vector<std::string>& args) {
  std::vector<std::string> commands;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (isFlagWithSeparateValue(s)) {
      // With at most one word left, that word can only be the flag's value, so no command word
      // follows. For {"--page", "2", "list"}, where --page takes a value, two words are left at i
      // = 0, so "2" is skipped and "list" is kept.
      if (args.size() - i - 1 <= 1) break;
      ++i;
      continue;
    }
    if (!s.empty() && !s.starts_with("-")) commands.push_back(s);
  }
  return commands;
}

// `args` without the first command word equal to `x`.
std::vector<std::string> Command::argsMinusFirstX(const std::vector<std::string>& args,
                                                  std::string_view x) {
  // Skips flag values just as stripFlags does, so both agree on which word is the command. If
  // --name takes a value, removing "list" from {"--name", "list", "list"} drops the last word and
  // keeps the value.
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (isFlagWithSeparateValue(s)) {
      ++pos;
      continue;
    }
    if (!s.starts_with("-") && s == x) {
      std::vector<std::string> out(args.begin(), args.begin() + static_cast<ptrdiff_t>(pos));
      out.insert(out.end(), args.begin() + static_cast<ptrdiff_t>(pos) + 1, args.end());
      return out;
    }
  }
  return args;
}

// Each level judges flags by its own flag set, then removes its sub-command's name and leaves
// flags in place for the final parse. With "net" and "list" nested, {"net", "list", "a"} shrinks
// to {"list", "a"} and then {"a"}, and the result is "list" with rest {"a"}.
Command::FindResult Command::Find(const std::vector<std::string>& args) {
  Command* c = this;
  std::vector<std::string> rest = args;
  while (true) {
    const std::vector<std::string> words = c->stripFlags(rest);
    if (words.empty()) break;
    Command* next = c->findNext(words[0]);
    if (next == nullptr) break;
    rest = c->argsMinusFirstX(rest, words[0]);
    c = next;
  }
  FindResult result{c, rest, {}};
  // Without an argument rule, a root with sub-commands accepts no stray word.
  if (!c->args_ && c->HasSubCommands() && !c->HasParent()) {
    const std::vector<std::string> words = c->stripFlags(rest);
    if (!words.empty()) {
      result.err = util::Error::New("unknown command " + util::Quote(words[0]) + " for " +
                                    util::Quote(c->CommandPath()) + c->FindSuggestions(words[0]));
    }
  }
  return result;
}

Command::FindResult Command::Traverse(const std::vector<std::string>& args) {
  Command* c = this;
  size_t start = 0;
  while (true) {
    // The help flag must exist before the scan, or "--help" would count as an unknown flag and
    // swallow the sub-command name after it.
    c->InitDefaultHelpFlag();
    std::vector<std::string> flags;
    bool inFlag = false;
    Command* next = nullptr;
    size_t i = start;
    for (; i < args.size(); ++i) {
      const std::string& arg = args[i];
      const bool noEquals = arg.find('=') == std::string::npos;
      if (arg.starts_with("--") && noEquals) {
        inFlag = c->takesValueLong(std::string_view(arg).substr(2));
        flags.push_back(arg);
        continue;
      }
      if (arg.starts_with("-") && noEquals && arg.size() == 2 &&
          c->takesValueShort(std::string_view(arg).substr(1))) {
        inFlag = true;
        flags.push_back(arg);
        continue;
      }
      // The previous word was a flag waiting for its value, so this word is that value even if it
      // equals a sub-command's name.
      if (inFlag) {
        inFlag = false;
        flags.push_back(arg);
        continue;
      }
      // These are flags complete in one word, such as "--page=2", a cluster or a short flag that
      // needs no value.
      if ((arg.size() >= 3 && arg.starts_with("--")) ||
          (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-')) {
        flags.push_back(arg);
        continue;
      }
      next = c->findNext(arg);
      break;
    }
    if (next == nullptr) {
      const size_t from = i < args.size() ? i : start;
      return {
          c, std::vector<std::string>(args.begin() + static_cast<ptrdiff_t>(from), args.end()), {}};
    }
    // Flags are parsed on the command they precede before going down; persistent ones are shared
    // objects, so descendants see the values. On failure the caller gets a null cmd and the
    // original args.
    if (util::Error err = c->parseFlags(flags)) return {nullptr, args, err};
    c = next;
    start = i + 1;
  }
}

// --- running -------------------------------------------------------------------------------

Command::ExecuteResult Command::ExecuteC(const std::vector<std::string>& args) {
  if (parent_ != nullptr) return Root()->ExecuteC(args);
  // The request commands come last: InitDefaultCompletionCmd tests for sub-commands and would
  // otherwise count them, and initCompleteCmd resolves args against the finished tree.
  InitDefaultHelpCmd();
  InitDefaultCompletionCmd();
  initCompleteCmd(args);

  FindResult found = Find(args);
  if (found.err) {
    Command* c = found.cmd != nullptr ? found.cmd : this;
    if (!SilenceErrors) {
      Write(c->ErrOrStderr(),
            "Error: " + found.err.text() + "\nRun '" + c->CommandPath() + " --help' for usage.\n");
    }
    return {c, found.err};
  }
  Command* cmd = found.cmd;
  Outcome outcome = cmd->execute(found.rest);
  // A help request counts as success, so a group called without a sub-command prints its help and
  // returns no error.
  if (outcome.helpRequested) {
    cmd->PrintHelp();
    return {cmd, {}};
  }
  if (outcome.err) {
    if (!cmd->SilenceErrors && !SilenceErrors) {
      Write(cmd->ErrOrStderr(), "Error: " + outcome.err.text() + "\n");
    }
    if (!cmd->SilenceUsage && !SilenceUsage) {
      Write(cmd->ErrOrStderr(), cmd->UsageText() + "\n");
    }
  }
  return {cmd, outcome.err};
}

Command::Outcome Command::execute(const std::vector<std::string>& args) {
  InitDefaultHelpFlag();
  if (util::Error err = parseFlags(args)) return {false, err};
  // InitDefaultHelpFlag above guarantees that the lookup is not null. Reading the flag's own value
  // instead of helpValue_ also covers a "help" flag that the command or an ancestor defined.
  // Testing it before the argument rule lets --help work when words are missing.
  if (!DisableFlagParsing && flags_.Lookup("help")->value->String() == "true") return {true, {}};
  if (!Runnable()) return {true, {}};

  const std::vector<std::string> positional = DisableFlagParsing ? args : flags_.Args();
  // Without a rule any words are accepted (a root's stray word was refused by Find).
  if (args_) {
    if (util::Error err = args_(*this, positional)) {
      // The rule's text comes from the words with any possible secret masked; the rules judge
      // the words' number and shape, so the masked words fail alike.
      if (DisableFlagParsing) return {false, err};
      util::Error masked = args_(*this, flags_.MaskedArgs());
      return {false, masked ? masked : err};
    }
  }

  // Only the nearest hook runs; the break keeps hooks farther up from running too. It receives the
  // selected command, not the ancestor it was set on.
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->persistentPreRun_) {
      if (util::Error err = c->persistentPreRun_(*this, positional)) return {false, err};
      break;
    }
  }
  if (util::Error err = validateRequiredFlags()) return {false, err};
  if (util::Error err = validateFlagGroups()) return {false, err};
  return {false, run_(*this, positional)};
}

// Reads flags_ without merging, since parseFlags has already done so in the same run. A flag
// counts as given by `changed`, so a default value does not satisfy the requirement.
util::Error Command::validateRequiredFlags() {
  if (DisableFlagParsing) return {};
  std::vector<std::string> missing;
  for (const Flag* flag : flags_.SortedFlags()) {
    auto it = flag->annotations.find(kRequiredAnnotation);
    if (it != flag->annotations.end() && !it->second.empty() && it->second[0] == "true" &&
        !flag->changed) {
      missing.push_back(flag->name);
    }
  }
  if (missing.empty()) return {};
  std::string names;
  for (size_t i = 0; i < missing.size(); ++i) {
    // The separator closes one quote and opens the next, while the message adds the outer pair:
    // "id" and "name" give `required flag(s) "id", "name" not set`.
    if (i > 0) names += "\", \"";
    names += missing[i];
  }
  return util::Error::New("required flag(s) \"" + names + "\" not set");
}

void Command::MarkFlagRequired(std::string_view name) {
  // The lookup includes inherited flags. Marking one of those changes the shared object, so the
  // flag becomes required for every command that shares it.
  Flag* flag = Flags().Lookup(name);
  if (flag == nullptr) {
    std::fprintf(stderr, "no such flag -%.*s\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  flag->annotations[kRequiredAnnotation] = {"true"};
}

}  // namespace cli
