// Generated help: the command's description, its usage line, examples, sub-commands and flags;
// and the "help" command.
#include <algorithm>

#include "cli/command.h"
#include "utils/quote.h"

namespace cli {
namespace {

// Floor for both name columns: with names no longer than "list", the short texts still line up
// after 11 characters and a space.
constexpr size_t kMinNamePadding = 11;

std::string trimTrailingSpace(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' ||
                        s.back() == '\r' || s.back() == '\v' || s.back() == '\f')) {
    s.pop_back();
  }
  return s;
}

std::string rightPad(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Lays the flags out by lending them to a temporary FlagSet and calling its FlagUsages. The no-op
// deleter matters: the real owners still hold the flags, and a normal shared_ptr would delete them
// when the view goes.
std::string flagUsages(const std::vector<Flag*>& flags) {
  FlagSet view;
  for (Flag* flag : flags) {
    if (flag->hidden) continue;
    view.AddFlag(std::shared_ptr<Flag>(flag, [](Flag*) {}));  // borrowed, not owned
  }
  return view.FlagUsages();
}

// Decides whether a flag section gets its heading, so a list holding nothing but hidden flags
// leaves no empty section.
bool anyVisible(const std::vector<Flag*>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const Flag* f) { return !f->hidden; });
}

}  // namespace

// Measures all children of the parent, this command and hidden ones included, so siblings agree on
// one width. With "list" and "synchronise-all" both get 15; a command without a parent gets the
// minimum.
size_t Command::namePadding() const {
  size_t longest = 0;
  if (parent_ != nullptr) {
    for (const auto& sibling : parent_->children_)
      longest = std::max(longest, sibling->Name().size());
  }
  return std::max(longest, kMinNamePadding);
}

size_t Command::commandPathPadding() const {
  size_t longest = 0;
  if (parent_ != nullptr) {
    for (const auto& sibling : parent_->children_) {
      longest = std::max(longest, sibling->CommandPath().size());
    }
  }
  return std::max(longest, kMinNamePadding);
}

// Under the parent path "app net", a Use of "list [name]" gives "app net list [name] [flags]". The
// suffix is left out when Use already places "[flags]" itself.
std::string Command::UseLine() {
  std::string line = parent_ ? parent_->CommandPath() + " " + Use : Use;
  if (!DisableFlagsInUseLine && Flags().HasAvailableFlags() &&
      line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

std::string Command::UsageText() {
  // Has to come before the flag lists are collected, or the help flag would be absent from them.
  InitDefaultHelpFlag();
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  const bool listsCommands = HasAvailableSubCommands();
  if (listsCommands) out += "\n  " + CommandPath() + " [command]";
  if (!Example.empty()) out += "\n\nExamples:\n" + Example;
  if (listsCommands) {
    out += "\n\nAvailable Commands:";
    for (const Command* c : Commands()) {
      // The help command is let in by name, whatever IsAvailableCommand says of it.
      if (c->IsAvailableCommand() || c->Name() == "help") {
        out += "\n  " + rightPad(c->Name(), c->namePadding()) + " " + c->Short;
      }
    }
  }
  const std::vector<Flag*> local = LocalFlags();
  // Each section opens with its own blank line and ends without a line feed, so the trailing one
  // from the flag list is trimmed here.
  if (anyVisible(local)) out += "\n\nFlags:\n" + trimTrailingSpace(flagUsages(local));
  const std::vector<Flag*> inherited = InheritedFlags();
  if (anyVisible(inherited))
    out += "\n\nGlobal Flags:\n" + trimTrailingSpace(flagUsages(inherited));
  const std::vector<Command*> children = Commands();
  if (std::any_of(children.begin(), children.end(),
                  [](const Command* c) { return c->IsAdditionalHelpTopicCommand(); })) {
    out += "\n\nAdditional help topics:";
    for (const Command* c : children) {
      if (c->IsAdditionalHelpTopicCommand()) {
        out += "\n  " + rightPad(c->CommandPath(), c->commandPathPadding()) + " " + c->Short;
      }
    }
  }
  if (listsCommands) {
    out +=
        "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

// A command that neither runs nor has sub-commands, such as a help topic, yields its description
// alone, without a usage block.
std::string Command::HelpText() {
  std::string out;
  const std::string& text = Long.empty() ? Short : Long;
  if (!text.empty()) out = trimTrailingSpace(text) + "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageText();
  return out;
}

// Does nothing for a command without sub-commands, on a repeated call, or when a child named
// "help" is already registered.
void Command::InitDefaultHelpCmd() {
  if (!HasSubCommands() || helpCommand_ != nullptr) return;
  for (const auto& c : children_) {
    if (c->Name() == "help") return;
  }
  auto help = NewCommand("help [command]", "Help about any command",
                         "Help provides help for any command in the application.\n"
                         "Simply type " +
                             Name() + " help [path to command] for full details.");
  // Topics that name no command get the root's usage, on the same stream as every other help
  // text.
  help->SetRunE([](Command& self, const std::vector<std::string>& args) {
    // Topic words are resolved from the root, so "help net list" finds the same command wherever
    // help itself is attached.
    Command* root = self.Root();
    FindResult found = root->Find(args);
    if (found.cmd == nullptr || found.err) {
      Write(self.OutOrStdout(),
            "Unknown help topic " + util::QuoteListBackquoted(args) + "\n" + root->UsageText());
      // An unknown topic returns the same empty error as a topic that was found, so it does not
      // count as a failure.
      return util::Error();
    }
    found.cmd->InitDefaultHelpFlag();
    found.cmd->PrintHelp();
    return util::Error();
  });
  helpCommand_ = AddCommand(std::move(help));
}

}  // namespace cli
