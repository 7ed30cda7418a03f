// Writes the manual pages of zorv-manager-cli, one per command path, from the same command tree
// the program runs (cmd::newRootCmd()), so that a page and the command's --help cannot disagree.
// A build-time tool: it is not installed, and the program gains no command for it.
//
//   zorv_manpages OUTPUT_DIR DATE VERSION
//
// writes OUTPUT_DIR/<page name>.1 for each command ("zorv-manager-cli.1",
// "zorv-manager-cli-network-list.1", ...) and prints nothing else. Exit status 1 when a page
// cannot be written, 2 for a wrong command line.

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/man_page.h"
#include "cmd/root.h"

namespace {

// What the root page says beyond the tree: the token file, the environment it is found through,
// and the exit status.
std::vector<cli::ManSection> rootSections() {
  return {
      {"OUTPUT FOR SCRIPTS",
       "With the global flag \\fB\\-\\-output json\\fP (left out of help), every command writes "
       "exactly one JSON document on standard output, followed by a line feed: the manager's "
       "reply in protobuf's JSON mapping with the schema's field names, several replies as one "
       "object with a member per reply, or a small object naming what was done (a download's "
       "path, size and MD5 sum, for one). Prompts, menus, progress lines and notices go to "
       "standard error. A failure exits with status 1 and writes "
       "\\fI{\"error\":{\"description\":...,\"code\":...,\"status\":...}}\\fP, where "
       "\\fIcode\\fP is the manager's error code and \\fIstatus\\fP the call's status "
       "(\\fINOT_FOUND\\fP, for one), each present only when known. "
       "\\fB\\-\\-output text\\fP, the default, is the text that help describes.\n"},
      {"EXIT STATUS",
       ".TP\n"
       "0\n"
       "The command succeeded, or help was shown.\n"
       ".TP\n"
       "1\n"
       "The command failed; its error is printed on standard output.\n"},
      {"ENVIRONMENT",
       ".TP\n"
       ".B XDG_CONFIG_HOME\n"
       "The user's configuration directory, which holds the token file, when set to an absolute "
       "path.\n"
       ".TP\n"
       ".B HOME\n"
       "The user's home directory; without an absolute \\fBXDG_CONFIG_HOME\\fP the configuration "
       "directory is \\fI$HOME/.config\\fP.\n"},
      {"FILES",
       ".TP\n"
       ".I $XDG_CONFIG_HOME/zorv\\-manager\\-cli/tokens.json\n"
       "The access and refresh tokens of the account logged in with \\fBauth login\\fP, read "
       "by every command that calls the manager, renewed when the manager asks for it, and "
       "removed by \\fBauth logout\\fP. A session belongs to the manager that issued it, whose "
       "address (host in lower case, and port) the file holds: a command run against another "
       "manager sends that manager none of the tokens and fails where it needs a session, "
       "until \\fBauth login\\fP there replaces it. The folder is kept at mode 0700 and the file "
       "is written with mode 0600, through a temporary file that replaces it whole; a symbolic "
       "link in either place is refused. Without an absolute \\fBXDG_CONFIG_HOME\\fP the file is "
       "\\fI$HOME/.config/zorv\\-manager\\-cli/tokens.json\\fP.\n"
       ".TP\n"
       ".I $XDG_CONFIG_HOME/zorv\\-manager\\-cli/tokens.json.lock\n"
       "Held while a command reads, renews and saves the tokens, so that programs run in "
       "parallel renew them one at a time; created with mode 0600 and never removed.\n"},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR DATE VERSION\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  cli::ManHeader header;
  header.date = argv[2];
  header.source = std::string("zorv-manager-cli ") + argv[3];

  std::unique_ptr<cli::Command> root = cmd::newRootCmd();
  for (cli::Command* command : cli::ManPageCommands(*root)) {
    const std::string path = dir + "/" + cli::ManPageName(*command) + "." + header.section;
    const std::string page = cli::ManPage(
        *command, header, command == root.get() ? rootSections() : std::vector<cli::ManSection>{});
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << page;
    out.close();
    if (!out) {
      std::fprintf(stderr, "zorv_manpages: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
