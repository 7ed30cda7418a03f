// zorv-manager-sandbox: an in-memory manager to try zorv-manager-cli against.

#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/resource_quota.h>
#include <signal.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "options.h"
#include "service.h"
#include "store.h"

namespace {

// The memory of all calls in flight together, in requests of the largest size.
constexpr size_t kRequestsInFlight = 3;
// Calls served at once (a thread each); past them the library refuses a call.
constexpr int kMaxServerThreads = 64;

bool readFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// `listen` with its port replaced by the one bound.
std::string boundAddress(const std::string& listen, int port) {
  const size_t colon = listen.rfind(':');
  const std::string host = colon == std::string::npos ? listen : listen.substr(0, colon);
  return host + ":" + std::to_string(port);
}

}  // namespace

int main(int argc, char** argv) {
  // The log is ours: one line per call. The library's own lines (a failed bind, a handshake a
  // client broke off) would only repeat what the sandbox says, in its own format.
  gpr_set_log_function([](gpr_log_func_args*) {});
  sandbox::Options options;
  bool help = false;
  const std::string problem =
      sandbox::parseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &help);
  if (help) {
    std::cout << sandbox::kUsage;
    return 0;
  }
  if (!problem.empty()) {
    std::cerr << "zorv-manager-sandbox: " << problem << "\n\n" << sandbox::kUsage;
    return 2;
  }

  std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials();
  if (!options.tlsCert.empty()) {
    grpc::SslServerCredentialsOptions ssl;
    grpc::SslServerCredentialsOptions::PemKeyCertPair pair;
    if (!readFile(options.tlsKey, &pair.private_key)) {
      std::cerr << "zorv-manager-sandbox: cannot read " << options.tlsKey << "\n";
      return 1;
    }
    if (!readFile(options.tlsCert, &pair.cert_chain)) {
      std::cerr << "zorv-manager-sandbox: cannot read " << options.tlsCert << "\n";
      return 1;
    }
    ssl.pem_key_cert_pairs.push_back(pair);
    creds = grpc::SslServerCredentials(ssl);
  }

  // Signals are taken by sigwait below; blocked before gRPC starts its threads, so that none of
  // them receives one.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  const bool generated = options.adminPassword.empty();
  if (generated) options.adminPassword = sandbox::randomPassword();

  sandbox::Store store;
  store.seed(options.adminPassword, sandbox::Clock::now());
  sandbox::Sandbox service(store, options, std::cerr);

  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort(options.listen, creds, &port);
  // Without this a second sandbox could bind the same port and share the traffic.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // A request longer than the limit is refused from its length prefix. What all calls in flight
  // hold together is bounded by the library's resource quota: past it, it stops reading and
  // cancels calls rather than growing.
  store.config.set_max_file_size(
      sandbox::largestFile(store.config.max_file_size(), options.maxRequestBytes));
  builder.SetMaxReceiveMessageSize(static_cast<int>(options.maxRequestBytes));
  grpc::ResourceQuota quota("zorv-manager-sandbox");
  quota.Resize(static_cast<size_t>(options.maxRequestBytes) * kRequestsInFlight);
  quota.SetMaxThreads(kMaxServerThreads);
  builder.SetResourceQuota(quota);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr || port == 0) {
    std::cerr << "zorv-manager-sandbox: cannot listen on " << options.listen
              << ": the address is in use or not valid here\n";
    return 1;
  }

  const std::string address = boundAddress(options.listen, port);
  if (!sandbox::isLoopbackAddress(options.listen))
    std::cerr << "zorv-manager-sandbox: warning: " << address
              << " can be reached from other machines, and this sandbox holds demo accounts: "
                 "use it for nothing real\n";
  std::cout << "listening on " << address << "\n";
  if (generated) std::cout << "admin password: " << options.adminPassword << "\n";
  std::cout.flush();
  service.logLine(std::string("serving ") + (options.tlsCert.empty() ? "plaintext" : "TLS") +
                  " on " + address + "; access tokens live " +
                  std::to_string(options.accessTtl.count()) + "s");

  int signal = 0;
  sigwait(&stopSignals, &signal);
  service.logLine(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  server->Wait();
  return 0;
}
