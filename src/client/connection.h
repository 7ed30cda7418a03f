#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "client/call.h"
#include "utils/error.h"

namespace client {

// Opens and proves a channel to `address` ("host:port"): TLS first, plaintext only when the
// server answered and does not speak TLS. Three attempts, each followed on failure by a line
// "Connection attempt N failed: <status message>" on stderr and a 2-second pause; after success
// a 100 ms pause. Returns the last attempt's error (its status message alone) after three
// failures.
util::Result<std::shared_ptr<ManagerClient>> NewClient(const std::string& address);

// One attempt: TLS, then plaintext when the server is not speaking TLS. A plaintext connection to
// a host that is not this machine's loopback is announced on stderr: "warning: the manager at
// <address> does not use TLS; passwords and tokens are sent unencrypted".
util::Result<std::shared_ptr<ManagerClient>> initConn(const std::string& address);

// Whether the host part of a manager address is this machine's loopback as written: "localhost"
// (in any letter case), an IPv4 address in 127.0.0.0/8, "::1", or an IPv4-mapped IPv6 form of a
// 127.0.0.0/8 address. Any other name counts as remote, whatever it resolves to.
bool isLoopbackHost(std::string_view host);

// Builds one channel with the fixed settings and proves it with a ManagerGetConfiguration call
// (10-second deadline, no metadata).
util::Result<std::shared_ptr<ManagerClient>> initConnInternal(const std::string& address,
                                                              bool useTLS);

}  // namespace client
