// The hidden "completion" tree, which prints a shell's completion script, and the hidden
// "__complete" commands the scripts call back.
#include "cli/completion.h"

#include "cli/annotations.h"
#include "cli/args.h"
#include "cli/command.h"

namespace cli {
namespace {

using ScriptFunc = std::string (*)(std::string_view, bool);

// One row of kShells, which InitDefaultCompletionCmd turns into a sub-command of "completion"
// called by `name`.
struct Shell {
  const char* name;
  const char* shortText;
  const char* loadHelp;  // how to load the script; %s stands for the program name
  ScriptFunc script;
};

// The number of %s differs between rows, three for bash and one for powershell; fillProgram
// replaces each of them with the same program name. A new row is enough to add a sub-command,
// provided it has a script function.
const Shell kShells[] = {
    {"bash", "Generate the autocompletion script for the bash shell",
     "Load completions in the current shell session:\n\n\tsource <(%s completion bash)\n\n"
     "Load them in every new session by saving the script where bash-completion looks:\n\n"
     "\t%s completion bash > /etc/bash_completion.d/%s\n",
     BashCompletionScript},
    {"zsh", "Generate the autocompletion script for the zsh shell",
     "Load completions in the current shell session:\n\n\tsource <(%s completion zsh)\n\n"
     "Load them in every new session by saving the script in a directory of $fpath:\n\n"
     "\t%s completion zsh > \"${fpath[1]}/_%s\"\n\n"
     "Completion must be enabled in zsh (autoload -U compinit; compinit).\n",
     ZshCompletionScript},
    {"fish", "Generate the autocompletion script for the fish shell",
     "Load completions in the current shell session:\n\n\t%s completion fish | source\n\n"
     "Load them in every new session:\n\n"
     "\t%s completion fish > ~/.config/fish/completions/%s.fish\n",
     FishCompletionScript},
    {"powershell", "Generate the autocompletion script for powershell",
     "Load completions in the current shell session:\n\n"
     "\t%s completion powershell | Out-String | Invoke-Expression\n\n"
     "Load them in every new session by adding the output of the command above to your "
     "PowerShell profile.\n",
     PowerShellCompletionScript},
};

// Replaces each "%s" and copies every other character, including a lone or trailing '%'. With
// program "demo", "%s completion bash" becomes "demo completion bash".
std::string fillProgram(std::string_view format, const std::string& program) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      out += program;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// Candidates are printed one per line, so a line break inside a description would turn its
// remainder into a false candidate.
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// An unknown flag gives false here, unlike in Command::takesValueLong, where it counts as taking a
// value.
bool takesValue(const Flag* flag) { return flag != nullptr && flag->noOptDefVal.empty(); }

// The flag whose value the word under the cursor would be, if any: the previous word is a
// value-taking flag written without its value.
const Flag* pendingFlag(Command& cmd, const std::vector<std::string>& rest) {
  if (rest.empty()) return nullptr;
  const std::string& last = rest.back();
  if (last.find('=') != std::string::npos || last.size() < 2 || last[0] != '-') return nullptr;
  // A bare "--" names no flag. The flag found here may be one that needs no value, so the caller
  // applies takesValue again.
  if (last[1] == '-') return last.size() > 2 ? cmd.Flags().Lookup(last.substr(2)) : nullptr;
  // In a cluster of one-letter flags, only the last letter can wait for its value.
  for (size_t i = 1; i < last.size(); ++i) {
    const Flag* flag = cmd.Flags().ShorthandLookup(last[i]);
    if (flag == nullptr) return nullptr;
    // If -p takes a value and -v does not, "-vp" waits for the value of p, while in "-pv" the "v"
    // is already that value and nothing is pending.
    if (takesValue(flag)) return i + 1 == last.size() ? flag : nullptr;
  }
  return nullptr;
}

void addFlagCandidates(const std::vector<Flag*>& flags, const std::string& toComplete,
                       std::vector<std::string>& out) {
  for (const Flag* flag : flags) {
    if (flag->hidden) continue;
    const std::string type = flag->value->Type();
    const bool repeatable = type == "stringSlice" || type == "stringArray" || type == "int32Slice";
    // A flag already given is not offered again unless its type collects several values. This
    // relies on the earlier words having been parsed, since parsing is what sets `changed`.
    if (flag->changed && !repeatable) continue;
    // Typing "-" matches both forms, while "--p" can match only the long one. The tab separates
    // the candidate from its description.
    if (("--" + flag->name).starts_with(toComplete)) {
      out.push_back("--" + flag->name + "\t" + firstLine(flag->usage));
    }
    if (!flag->shorthand.empty() && ("-" + flag->shorthand).starts_with(toComplete)) {
      out.push_back("-" + flag->shorthand + "\t" + firstLine(flag->usage));
    }
  }
}

}  // namespace

std::string ShellFunctionName(std::string_view program) {
  std::string out(program);
  for (char& c : out) {
    // Explicit ranges keep the result independent of the locale. "my-tool.exe" becomes
    // "my_tool_exe", and each byte of a multi-byte character turns into its own underscore.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!keep) c = '_';
  }
  return out;
}

// Works out the choices for `toComplete` from the complete words before it. It finds the command
// and parses its flags but calls no hook, argument rule or run function, so asking for completions
// does not start the command's work.
Completions Complete(Command& root, const std::vector<std::string>& before,
                     const std::string& toComplete) {
  Completions result;
  Command::FindResult found = root.Find(before);
  if (found.err || found.cmd == nullptr) {
    result.directive = kDirectiveError;
    return result;
  }
  Command& cmd = *found.cmd;
  // Makes "--help" both parseable and available as a candidate.
  cmd.InitDefaultHelpFlag();
  std::vector<std::string> rest = found.rest;
  // This must come before Parse, which would fail on a trailing flag that still lacks its value,
  // as in {"list", "--page"}.
  if (takesValue(pendingFlag(cmd, rest))) return result;  // a flag's value: any text, or files

  // Besides checking the words, parsing marks the given flags as changed and collects the
  // positional words; both are read below.
  if (cmd.Flags().Parse(rest)) {
    result.directive = kDirectiveError;
    return result;
  }
  if (toComplete.starts_with("-") && toComplete.find('=') == std::string::npos) {
    // Required flags not yet given come first, alone.
    std::vector<Flag*> required;
    for (Flag* flag : cmd.Flags().SortedFlags()) {
      if (flag->annotations.count(kRequiredAnnotation) != 0 && !flag->changed) {
        required.push_back(flag);
      }
    }
    addFlagCandidates(required, toComplete, result.lines);
    // If no required flag is missing, or none matches what was typed, the ordinary flags are
    // offered. With --id required and "--p" typed, the list falls through to flags such as --page.
    if (result.lines.empty()) {
      addFlagCandidates(cmd.LocalFlags(), toComplete, result.lines);
      addFlagCandidates(cmd.InheritedFlags(), toComplete, result.lines);
    }
    result.directive = kDirectiveNoFileComp;
    return result;
  }
  // A sub-command can only be the first positional word, so none is offered once another word
  // stands there.
  if (cmd.Flags().Args().empty() && cmd.HasSubCommands()) {
    for (const Command* sub : cmd.Commands()) {
      // IsAvailableCommand leaves out the built-in help command, so it is let through by name.
      if (!sub->IsAvailableCommand() && sub->Name() != "help") continue;
      if (sub->Name().starts_with(toComplete)) {
        result.lines.push_back(sub->Name() + "\t" + firstLine(sub->Short));
      }
    }
    result.directive = kDirectiveNoFileComp;
  }
  return result;
}

void Command::InitDefaultCompletionCmd() {
  // Adding a child to a root that has none would make Find refuse its positional words when it has
  // no argument rule.
  if (!HasSubCommands()) return;
  for (const auto& c : children_) {
    // A command that already has this name is kept, which also prevents a duplicate when ExecuteC
    // runs again.
    if (c->Name() == "completion") return;
  }
  const std::string program = Name();
  auto completion =
      NewCommand("completion", "Generate the autocompletion script for the specified shell",
                 "Generate the script that lets a shell complete " + program +
                     " commands and flags.\nSee each sub-command's help for how to load it.\n");
  completion->SetArgs(NoArgs());
  completion->Hidden = HiddenDefaultCompletionCmd;
  for (const Shell& shell : kShells) {
    auto sub =
        NewCommand(shell.name, shell.shortText,
                   std::string(shell.shortText) + ".\n\n" + fillProgram(shell.loadHelp, program));
    sub->SetArgs(NoArgs());
    sub->DisableFlagsInUseLine = true;
    // The flag holds only a raw pointer to this bool. The copy captured by the run function keeps
    // it alive after the loop iteration ends.
    auto noDescriptions = std::make_shared<bool>(false);
    sub->Flags().BoolVar(noDescriptions.get(), "no-descriptions", false,
                         "disable completion descriptions");
    const ScriptFunc script = shell.script;
    sub->SetRunE([noDescriptions, script](Command& self, const std::vector<std::string>&) {
      // The program name comes from the root when the command runs, and the flag is negated
      // because the script function expects whether to include descriptions.
      Write(self.OutOrStdout(), script(self.Root()->Name(), !*noDescriptions));
      return util::Error();
    });
    completion->AddCommand(std::move(sub));
  }
  AddCommand(std::move(completion));
}

void Command::initCompleteCmd(const std::vector<std::string>& args) {
  Command* added[2];
  int i = 0;
  for (const char* name : {kCompleteCmdName, kCompleteNoDescCmdName}) {
    // This compares pointers, not text, which works because the list holds the constant itself.
    const bool descriptions = name == kCompleteCmdName;
    auto request = NewCommand(
        std::string(name) + " [command-line]",
        "Request shell completion choices for the specified command-line",
        "Print the completion choices for the command line given as arguments, one per line, "
        "then a line \":<directive>\". The shell completion scripts call this.");
    request->Hidden = true;
    // The words belong to the line being completed; without this, a word such as "--pa" would be
    // parsed as a flag of the request command and fail.
    request->DisableFlagParsing = true;
    request->DisableFlagsInUseLine = true;
    // The run function takes words.back() and end() - 1, so an empty list must be refused first.
    request->SetArgs(MinimumNArgs(1));
    request->SetRunE([descriptions](Command& self, const std::vector<std::string>& words) {
      // The last word is the one being typed and may be empty when the cursor follows a space:
      // {"net", "li"} splits into before {"net"} and toComplete "li".
      const std::vector<std::string> before(words.begin(), words.end() - 1);
      const Completions found = Complete(*self.Root(), before, words.back());
      std::string out;
      for (const std::string& line : found.lines) {
        // Without a tab, find gives npos and the whole line is kept.
        out += descriptions ? line : line.substr(0, line.find('\t'));
        out += '\n';
      }
      out += ":" + std::to_string(found.directive) + "\n";
      Write(self.OutOrStdout(), out);
      return util::Error();
    });
    added[i++] = AddCommand(std::move(request));
  }
  // The request commands exist only while they run, so that they never show up in help,
  // suggestions or a root that would otherwise have no sub-commands.
  const FindResult found = Find(args);
  // At most one request command survives, the one the line names; on a Find error both go. They
  // must be attached before Find runs, or the line could not resolve to them.
  for (Command* request : added) {
    if (found.err || found.cmd != request) RemoveCommand(request);
  }
}

}  // namespace cli
