// The command-line parser over the real command tree: the input is an argument vector, one word
// per line, after the program's name. Each input gets a fresh tree from cmd::newRootCmd() and goes
// the way a process's command line goes: the help pre-scan (and the help it picks), then finding
// the command, parsing and checking its flags and words, the toolkit's help and completion
// commands, and the usage and error texts of every failure. Nothing connects: the root's
// pre-run hook is replaced and every command of the tree but the toolkit's own (help,
// completion) runs a function that does nothing. All output is discarded.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/root.h"
#include "quiet_tree.h"

namespace {

// Whether `c` is one of the toolkit's own commands, whose run functions only print.
bool toolkitOwn(const cli::Command& c) {
  for (const cli::Command* p = &c; p != nullptr; p = p->Parent()) {
    if (p->Name() == "help" || p->Name() == "completion") return true;
  }
  return false;
}

void disarm(cli::Command& c) {
  if (c.Runnable() && !toolkitOwn(c)) {
    // The real function is kept, never called: it owns the command's flag record, which the
    // flags write into.
    c.SetRunE([real = c.RunE()](cli::Command&, const std::vector<std::string>&) {
      (void)real;
      return util::Error();
    });
  }
  for (cli::Command* child : c.Commands()) disarm(*child);
}

std::vector<std::string> words(const uint8_t* data, size_t size) {
  std::vector<std::string> argv = {"zorv-manager-cli"};
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      argv.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) argv.push_back(word);
  return argv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::vector<std::string> argv = words(data, size);
  QuietTree tree;
  cli::Command& root = tree.root();
  root.InitDefaultHelpCmd();
  root.InitDefaultCompletionCmd();
  disarm(root);

  if (cli::Command* help = cmd::helpPreScan(root, argv)) {
    help->PrintHelp();
  } else {
    const cli::Command::ExecuteResult result =
        root.ExecuteC(std::vector<std::string>(argv.begin() + 1, argv.end()));
    if (result.err) (void)result.err.text();
  }
  return 0;
}
