#pragma once

// Manual pages generated from a command tree, one page per command path, in roff with the
// man(7) macros. A page says what the command's help says (its texts, usage line, flags and
// sub-commands) and nothing the tree does not hold, so the two cannot disagree; a program adds
// its own sections (files, environment, exit status) to the pages that need them.

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace cli {

// The page title line's fixed parts: section "1", the date ("2026-12-14"), the source
// ("zorv-manager-cli 26.10.1") and the manual's name ("User Commands").
struct ManHeader {
  std::string section = "1";
  std::string date;
  std::string source;
  std::string manual = "User Commands";
};

// A section a program adds to a page: a title in capitals and its body, already in roff.
struct ManSection {
  std::string title;
  std::string body;
};

// `text` as roff input lines that print it as written: backslashes and hyphens escaped (a
// hyphen prints as the ASCII character, so flags and names can be copied from the page), a line
// starting with "." or "'" guarded so it is not read as a request.
std::string RoffEscape(std::string_view text);

// The page name of a command: its path joined with "-" ("zorv-manager-cli-network-list").
std::string ManPageName(const Command& cmd);

// The commands that get a page: `root` and each descendant listed in help (not hidden, not the
// toolkit's help command, not a help topic), parents before their children, siblings by name.
std::vector<Command*> ManPageCommands(Command& root);

// One command's page: NAME (page name and Short), SYNOPSIS (the usage line, and the command
// path followed by "[command]" for a group), DESCRIPTION (Long, else Short), COMMANDS (the
// sub-commands help lists), OPTIONS and OPTIONS INHERITED FROM PARENT COMMANDS (each flag with
// its short form, the word for its value, and its usage with the default), then `extra`,
// EXAMPLES, and SEE ALSO (the parent's page and the sub-commands' pages).
std::string ManPage(Command& cmd, const ManHeader& header,
                    const std::vector<ManSection>& extra = {});

}  // namespace cli
