#include <grpc/support/log.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/root.h"

namespace {

// The RPC library logs to stderr by itself (TLS handshake failures, and much more when its
// verbosity variables are set); stderr carries only the program's own connection notices.
void discardLog(gpr_log_func_args*) {}

}  // namespace

int main(int argc, char** argv) {
  gpr_set_log_function(discardLog);
  setenv("GRPC_VERBOSITY", "NONE", 1);

  const util::Error err = cmd::Execute(std::vector<std::string>(argv, argv + argc));
  if (err) {
    const std::string line = err.text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 1;
  }
  return 0;
}
