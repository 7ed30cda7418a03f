#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "utils/error.h"

namespace cmd {

// The manager's address, the value of --manager/-m.
extern std::string managerUrl;
inline constexpr const char* kDefaultManagerUrl = "127.0.0.1:7926";

// The command tree of this run, built by Execute. Null before.
extern cli::Command* rootCmd;

// Builds the whole command tree: the root with --manager and its pre-run hook, the groups, every
// leaf, and the toolkit's help and completion commands. Building does no I/O and touches no
// RPC, TLS or Unicode machinery, so help and `version` start fast.
std::unique_ptr<cli::Command> newRootCmd();

// Runs the process's command line (`argv` includes the program name). Help asked for anywhere
// on the line ("-h" or "--help") is printed first, without connecting or validating anything
// else, and the process exits with status 0. Otherwise the command line runs and its error, if
// any, is returned for main to print.
util::Error Execute(const std::vector<std::string>& argv);

// The command whose help the line `argv` asks for with "-h" or "--help", or null when it asks
// for none or names no command: the deepest command the words after the program name lead to,
// flags met before each command name being parsed on the command they precede.
cli::Command* helpPreScan(cli::Command& root, const std::vector<std::string>& argv);

// Whether running `cmd` must not connect to the manager first: `version`, everything in the
// completion tree, and the completion requests the shell scripts make (__complete,
// __completeNoDesc).
bool commandSkipsGRPCInit(const cli::Command* cmd);

}  // namespace cmd
