// The least a client can do with a listing: connect in plaintext, call the method once with the
// generated stub and let gRPC decode the reply into the generated message with protobuf's
// default parsing (every field on the heap), then exit. cmd_list_bench runs it beside the
// program on the same replies.
//
//   minimal_list_client ADDRESS UserList|NetworkList|ServiceNodeList|UserListDevice|AuditListEvents

#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <cstdio>
#include <string>

#include "manager/web-manager/api.grpc.pb.h"

namespace pb = ::manager::v25::web_manager;

namespace {

template <class Req, class Resp>
int callOnce(grpc::Status (pb::ZorvManager::Stub::*method)(grpc::ClientContext*, const Req&, Resp*),
             pb::ZorvManager::Stub& stub) {
  grpc::ClientContext context;
  Req req;
  Resp resp;
  const grpc::Status status = (stub.*method)(&context, req, &resp);
  if (!status.ok()) {
    std::fprintf(stderr, "%s\n", status.error_message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  gpr_set_log_function([](gpr_log_func_args*) {});
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: minimal_list_client ADDRESS "
                 "UserList|NetworkList|ServiceNodeList|UserListDevice|AuditListEvents\n");
    return 2;
  }
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(1 << 30);
  auto channel = grpc::CreateCustomChannel(argv[1], grpc::InsecureChannelCredentials(), args);
  auto stub = pb::ZorvManager::NewStub(channel);
  const std::string method = argv[2];
  if (method == "UserList") return callOnce(&pb::ZorvManager::Stub::UserList, *stub);
  if (method == "NetworkList") return callOnce(&pb::ZorvManager::Stub::NetworkList, *stub);
  if (method == "ServiceNodeList") return callOnce(&pb::ZorvManager::Stub::ServiceNodeList, *stub);
  if (method == "UserListDevice") return callOnce(&pb::ZorvManager::Stub::UserListDevice, *stub);
  if (method == "AuditListEvents") return callOnce(&pb::ZorvManager::Stub::AuditListEvents, *stub);
  std::fprintf(stderr, "unknown method %s\n", argv[2]);
  return 2;
}
