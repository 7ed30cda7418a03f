#pragma once

#include <grpcpp/channel.h>

#include <memory>
#include <string>

#include "manager/web-manager/api.grpc.pb.h"
#include "utils/error.h"

namespace client {

namespace pb = ::manager::v25::web_manager;

// The connected manager: one channel per run and the service stub on it. The channel is kept
// beside the stub because the interceptor makes its repair calls on the same channel.
struct ManagerClient {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<pb::ZorvManager::Stub> stub;
};

// The client every command uses, set by the root's pre-run hook. Null until then.
extern std::shared_ptr<ManagerClient> clientImpl;

// Opens and proves a channel to `address` ("host:port"): TLS first, plaintext only when the
// server answered and does not speak TLS. Three attempts, each followed on failure by a line
// "Connection attempt N failed: <status message>" on stderr and a 2-second pause; after success
// a 100 ms pause. Returns the last attempt's error (its status message alone) after three
// failures.
util::Result<std::shared_ptr<ManagerClient>> NewClient(const std::string& address);

// One attempt: TLS, then plaintext when the server is not speaking TLS.
util::Result<std::shared_ptr<ManagerClient>> initConn(const std::string& address);

// Builds one channel with the fixed settings and proves it with a ManagerGetConfiguration call
// (10-second deadline, no metadata).
util::Result<std::shared_ptr<ManagerClient>> initConnInternal(const std::string& address,
                                                              bool useTLS);

}  // namespace client
