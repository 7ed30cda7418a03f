/*
 * Reports the build's version as a plain line or, in JSON mode, as a result object; the command's
 * callback hands runGetVersion to output::runLeaf.
 */
#include "cmd/version.h"

#include <cstdio>

#include "buildinfo/buildinfo.h"
#include "cli/args.h"
#include "cmd/shared/output.h"

namespace cmd {

std::unique_ptr<cli::Command> newGetVersionCmd() {
  auto cmd =
      cli::NewCommand("version", "Get version", "Get current manager version and other info.");
  cmd->SetArgs(cli::NoArgs());
  cmd->SetRunE([](cli::Command& c, const std::vector<std::string>&) {
    c.SilenceErrors = true;
    c.SilenceUsage = true;
    return output::runLeaf(runGetVersion);
  });
  return cmd;
}

util::Error runGetVersion() {
  if (output::json()) {
    // Returning here keeps the plain line below off stdout in JSON mode.
    output::setResult({{"version", buildinfo::kVersion}});
    return {};
  }
  std::printf("Current manager CLI version: %s\n", buildinfo::kVersion);
  std::fflush(stdout);
  return {};
}

}  // namespace cmd
