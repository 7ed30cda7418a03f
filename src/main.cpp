#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/root.h"
#include "cmd/shared/output.h"
#include "term/guard.h"

namespace {

// The RPC library logs to stderr by itself (TLS handshake failures, and much more when its
// verbosity variables are set); stderr carries only the program's own connection notices.
void discardLog(gpr_log_func_args*) {}

// The protocol library logs a reply it cannot parse (a text field that is not UTF-8, ...) to
// stderr as well; the call fails with its own status either way, and that is what is shown.
void discardProtobufLog(google::protobuf::LogLevel, const char*, int, const std::string&) {}

// Left to itself OpenSSL frees its state at exit, the key of its per-thread error states among
// it, while the RPC library's threads (never stopped: the channel lives as long as the process)
// may still be in a handshake; an error state of such a thread is then lost, and the sanitizer
// build reports it as a leak. Kept, the state goes with the process like everything else.
void keepOpenSslUntilExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace

int main(int argc, char** argv) {
  keepOpenSslUntilExit();
  gpr_set_log_function(discardLog);
  google::protobuf::SetLogHandler(discardProtobufLog);
  setenv("GRPC_VERBOSITY", "NONE", 1);
  term::guardTerminalOutput();

  const util::Error err = cmd::Execute(std::vector<std::string>(argv, argv + argc));
  if (err && cmd::output::json()) {
    cmd::output::printFailure(err, std::cout);
    return 1;
  }
  if (err) {
    const std::string line = err.text() + "\n";
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size())).flush();
    return 1;
  }
  return 0;
}
