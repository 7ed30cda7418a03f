// sandbox_flood: what unauthenticated callers can make the sandbox hold. Starts
// zorv-manager-sandbox on 127.0.0.1:0 (with any further arguments), sends REQUESTS sign-in
// requests (AuthFlowInit) of MIB MiB each at once, each on a connection of its own, and reports
// how each ended and the sandbox's peak resident memory (VmHWM) before and after.
//
// Usage: sandbox_flood [REQUESTS (16)] [MIB (48)] [sandbox arguments...]

#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "manager/web-manager/api.grpc.pb.h"

namespace pb = ::manager::v25::web_manager;

namespace {

// "VmHWM" or "VmRSS" of `pid` in MiB.
double memoryMiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
  return -1;
}

// Starts the sandbox with its standard output on a pipe; returns its pid and address.
pid_t startSandbox(const std::vector<std::string>& extra, std::string* address) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    std::vector<std::string> args = {ZORV_SANDBOX, "--listen", "127.0.0.1:0", "--admin-password",
                                     "flood-admin-pw"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  while (text.find('\n') == std::string::npos) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  const std::string prefix = "listening on ";
  if (text.rfind(prefix, 0) != 0) return -1;
  *address = text.substr(prefix.size(), text.find('\n') - prefix.size());
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::stoi(argv[1]) : 16;
  const int mib = argc > 2 ? std::stoi(argv[2]) : 48;
  const std::vector<std::string> extra(argv + std::min(argc, 3), argv + argc);
  std::string address;
  const pid_t pid = startSandbox(extra, &address);
  if (pid <= 0) {
    std::cerr << "sandbox_flood: the sandbox did not start\n";
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::printf("sandbox on %s: %.1f MiB resident after start\n", address.c_str(),
              memoryMiB(pid, "VmHWM"));

  pb::Auth::FlowInitReq req;
  req.set_method(pb::Auth::CREDENTIAL_USERNAME_PASSWORD);
  req.set_username("admin");
  req.mutable_device_info()->set_name(std::string(static_cast<size_t>(mib) << 20, 'x'));

  std::vector<grpc::Status> results(static_cast<size_t>(requests));
  std::vector<double> seconds(static_cast<size_t>(requests));
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> callers;
  for (int i = 0; i < requests; ++i) {
    callers.emplace_back([&, i] {
      grpc::ChannelArguments args;
      args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);  // a connection of its own
      auto stub = pb::ZorvManager::NewStub(
          grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args));
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
      pb::Auth::FlowInitResult out;
      const auto t0 = std::chrono::steady_clock::now();
      results[static_cast<size_t>(i)] = stub->AuthFlowInit(&ctx, req, &out);
      seconds[static_cast<size_t>(i)] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
  }
  for (std::thread& t : callers) t.join();
  const double total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::map<std::string, int> outcomes;
  double slowest = 0;
  for (int i = 0; i < requests; ++i) {
    const grpc::Status& st = results[static_cast<size_t>(i)];
    // The structured error's code when there is one (its trace identifier differs each time).
    std::string what = std::to_string(st.error_code());
    std::smatch code;
    const std::string message = st.error_message();
    if (std::regex_search(message, code, std::regex("\"code\":\"([^\"]*)\"")))
      what += " " + code[1].str();
    else if (!message.empty())
      what += " " + message.substr(0, 80);
    ++outcomes[what];
    slowest = std::max(slowest, seconds[static_cast<size_t>(i)]);
  }
  std::printf("%d requests of %d MiB at once, all answered in %.1f s (slowest %.1f s):\n", requests,
              mib, total, slowest);
  for (const auto& [what, n] : outcomes) std::printf("  %3d x status %s\n", n, what.c_str());
  std::printf("sandbox peak resident memory (VmHWM): %.1f MiB; now %.1f MiB\n",
              memoryMiB(pid, "VmHWM"), memoryMiB(pid, "VmRSS"));

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return 0;
}
