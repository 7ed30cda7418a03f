// The listing and record printers fed with arbitrary replies. The first input byte picks a
// command line from kCommands; the second picks how the manager answers: an even byte answers
// every call with the rest of the input as the raw reply payload (so it goes through protobuf
// parsing before it reaches the printer), an odd one fails every call with a status whose code
// is taken from that byte and whose message is the rest of the input. The manager is an
// in-process server on an in-process channel, the command runs through a fresh real command tree
// with the connecting pre-run hook replaced, the token store lives in a private temporary
// directory, standard input is /dev/null and all output is discarded.

#include <fcntl.h>
#include <google/protobuf/stubs/logging.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/command.h"
#include "client/connection.h"
#include "client/token.h"
#include "cmd/root.h"
#include "quiet_tree.h"

namespace {

namespace pb = ::manager::v25::web_manager;

// Command lines of the commands that print what the manager sends (after the program's name).
const std::vector<std::vector<std::string>> kCommands = {
    {"user", "list"},
    {"user", "admin-list"},
    {"user", "info", "--account-id", "acc-2"},
    {"space", "list"},
    {"space", "list-users", "--space-id", "sp-1"},
    {"user-group", "list", "--space-id", "S"},
    {"user-group", "members", "--space-id", "S", "--name", "ug-1"},
    {"user-group", "list-networks", "--space-id", "S", "-g", "ug-1"},
    {"user-group", "info", "--space-id", "S", "--group-name", "ug-1"},
    {"network", "list"},
    {"network", "info", "-n", "lab", "--space-id", "sp-9"},
    {"network", "list-service-node", "-n", "net-1"},
    {"network", "leg", "--id", "net-1"},
    {"network", "client", "--id", "net-1"},
    {"network", "member", "--id", "net-1"},
    {"service-node", "list"},
    {"service-node", "info", "--id", "sn-1", "--space-id", "sp-1"},
    {"service-node", "leg", "--id", "n-1"},
    {"service-node", "port", "--id", "n-1", "--network-id", "net-1"},
    {"subscription", "list"},
    {"subscription", "info", "--subscription-id", "sub-1"},
    {"subscription", "list-users", "--subscription-id", "sub-1"},
    {"subscription", "list-networks", "--subscription-id", "sub-1"},
    {"audit", "log"},
    {"audit", "templates"},
    {"audit", "event-num"},
    {"audit", "event-trend"},
    {"audit", "event-distribution"},
    {"audit", "risk-level-distribution"},
    {"audit", "user-distribution"},
    {"audit", "top-user"},
    {"audit", "time-trend"},
    {"feedback", "list"},
    {"feedback", "info", "--id", "fb-1"},
    {"device", "list", "--account-id", "acc-2"},
    {"list-encryption"},
    {"config"},
    {"manager-info"},
    {"statistics"},
    {"auth", "list-login-methods"},
    {"auth", "list-phone-countries"},
};

// How the in-process manager answers every call of the current input.
struct Answer {
  std::mutex mu;
  bool fail = false;
  int code = 0;
  std::string bytes;
};
Answer answer;

class AnswerEveryCall : public grpc::CallbackGenericService {
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
    class Reactor : public grpc::ServerGenericBidiReactor {
     public:
      Reactor() { StartRead(&request_); }
      void OnReadDone(bool) override {
        std::lock_guard<std::mutex> lock(answer.mu);
        if (answer.fail) {
          Finish(grpc::Status(static_cast<grpc::StatusCode>(answer.code), answer.bytes));
          return;
        }
        grpc::Slice slice(answer.bytes.data(), answer.bytes.size());
        reply_ = grpc::ByteBuffer(&slice, 1);
        StartWriteAndFinish(&reply_, grpc::WriteOptions(), grpc::Status::OK);
      }
      void OnDone() override { delete this; }

     private:
      grpc::ByteBuffer request_;
      grpc::ByteBuffer reply_;
    };
    return new Reactor;
  }
};

// The server, the client on its channel, a private HOME with a token file, and standard input
// read from /dev/null, once per process.
void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  // As the program does: a reply that does not parse is an error value, not a log line.
  google::protobuf::SetLogHandler(nullptr);

  const int devNull = open("/dev/null", O_RDONLY);
  if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0) std::abort();
  close(devNull);

  const char* tmp = getenv("TMPDIR");
  std::string home =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zorv-fuzz-home-XXXXXX";
  if (mkdtemp(home.data()) == nullptr) std::abort();
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  const client::TokenPaths paths = client::tokenPathsFor("", home);
  client::tokenDir = paths.dir;
  client::tokenFile = paths.file;
  if (client::SaveTokens("access-1", "refresh-1", "")) std::abort();

  static AnswerEveryCall service;
  grpc::ServerBuilder builder;
  builder.RegisterCallbackGenericService(&service);
  static std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) std::abort();
  auto channel = server->InProcessChannel(grpc::ChannelArguments());
  auto managerClient = std::make_shared<client::ManagerClient>();
  managerClient->channel = channel;
  managerClient->stub = pb::ZorvManager::NewStub(channel);
  client::clientImpl = std::move(managerClient);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  setUp();
  // A refreshed pair from an earlier input would change what this one sends.
  if (client::SaveTokens("access-1", "refresh-1", "")) std::abort();
  const std::vector<std::string>& line = kCommands[data[0] % kCommands.size()];
  {
    std::lock_guard<std::mutex> lock(answer.mu);
    answer.fail = (data[1] & 1) != 0;
    answer.code = 1 + (data[1] >> 1) % 16;
    answer.bytes.assign(reinterpret_cast<const char*>(data + 2), size - 2);
  }

  QuietTree tree;
  const util::Error err = tree.root().Execute(line);
  if (err) (void)err.text();
  return 0;
}
