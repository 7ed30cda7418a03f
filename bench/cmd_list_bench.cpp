// What a long listing costs: `network list` and `service-node list` run as whole processes
// against a local manager that answers from memory, beside the cost of only decoding the same
// reply in-process. The process figures include start-up, connecting and the fixed pause after
// connecting; the 0-row run of each command is that floor, so what the rows themselves cost is
// the difference to it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grpc/support/log.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "fake_manager.h"
#include "manager/web-manager/api.grpc.pb.h"
#include "process.h"

namespace {

namespace pb = ::manager::v25::web_manager;

struct Manager {
  Manager() {
    gpr_set_log_function([](gpr_log_func_args*) {});
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  e2e::FakeManager fake;
  e2e::TempDir home;
};

Manager& manager() {
  static Manager m;
  return m;
}

// A page of `rows` networks, each with one routed prefix and one DNS record (so one line each),
// every tenth named in CJK script.
std::string networkPage(int64_t rows) {
  pb::Network::List list;
  list.set_total(static_cast<int32_t>(rows));
  list.set_page(1);
  list.set_page_size(static_cast<int32_t>(rows));
  for (int64_t i = 0; i < rows; ++i) {
    pb::Network::Info* n = list.add_networks();
    const std::string k = std::to_string(i);
    n->set_network_id("5f0c2a9e-7b1d-4c3e-9a8f-" + std::string(12 - k.size(), '0') + k);
    n->set_network_name(i % 10 == 0 ? "办公网-" + k : "office-" + k);
    n->add_proxy_cidrs("10." + std::to_string(i % 256) + ".0.0/16");
    pb::Network::Dns* dns = n->add_dns();
    dns->set_domain("nas" + k + ".lan");
    dns->set_ip("192.168.1." + std::to_string(i % 254 + 1));
    n->set_encryption("chacha20-poly1305");
    n->set_tunnel_type("wireguard");
    n->set_available_service_nodes(static_cast<int32_t>(i % 4));
    n->set_total_service_nodes(4);
  }
  return list.SerializeAsString();
}

// A page of `rows` configured service nodes, every tenth named in CJK script.
std::string serviceNodePage(int64_t rows) {
  pb::ServiceNode::List list;
  list.set_total(static_cast<int32_t>(rows));
  list.set_page(1);
  list.set_page_size(static_cast<int32_t>(rows));
  for (int64_t i = 0; i < rows; ++i) {
    pb::ServiceNode::Info* n = list.add_service_nodes();
    const std::string k = std::to_string(i);
    n->set_service_node_id("9d3e1b7a-2c4f-4e8d-b6a5-" + std::string(12 - k.size(), '0') + k);
    n->set_state(static_cast<int32_t>(i % 7));
    n->set_online(i % 2 == 0);
    n->set_bind(i % 3 != 0);
    pb::ServiceNode::Info::Config* c = n->mutable_config();
    c->set_service_node_name(i % 10 == 0 ? "东京节点-" + k : "edge-" + k);
    c->set_public_ip("203.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
    c->set_hostname("edge-host-" + k);
    c->set_cores(8);
    c->set_total_disk(512e9);
    c->set_total_memory(16e9);
    if (i % 5 == 0) c->set_egress_network_id("net-egress-" + k);
    c->set_udp_port_range_start(20000);
    c->set_udp_port_range_end(21000);
    if (i % 2 == 0) {
      c->set_tcp_port_range_start(20000);
      c->set_tcp_port_range_end(20099);
    }
  }
  return list.SerializeAsString();
}

// Runs the program with `args` to its end, standard output and error to /dev/null; its exit
// status. `cpuSeconds` receives the user and system time the child used.
int spawnProgram(const std::vector<std::string>& args, double* cpuSeconds) {
  std::vector<std::string> words = {e2e::BinaryPath()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    *cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

// The CPU time this thread has used, in seconds.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One whole run per iteration, from spawn to exit, timed on the wall clock. The reply is encoded
// once, before the clock; queueing it for the next run is not timed. After each run the same
// reply is decoded once in this process (into a message of type M, without an arena), so that
// the program's CPU time and the decoding's are taken side by side under the same load.
template <class M>
void runListing(benchmark::State& state, const std::string& method, const std::string& reply,
                const std::vector<std::string>& command) {
  Manager& m = manager();
  std::vector<std::string> args = {"-m", m.fake.address()};
  args.insert(args.end(), command.begin(), command.end());
  double childCpu = 0, decodeCpu = 0;
  for (auto _ : state) {
    e2e::ScriptedReply answer;
    answer.frames = {reply};
    m.fake.Script(method, std::move(answer));
    double cpu = 0;
    const auto start = std::chrono::steady_clock::now();
    const int status = spawnProgram(args, &cpu);
    const auto end = std::chrono::steady_clock::now();
    if (status != 0) {
      state.SkipWithError("the program failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    childCpu += cpu;

    const double before = threadCpuSeconds();
    {
      M list;
      if (!list.ParseFromString(reply)) state.SkipWithError("the reply does not decode");
      benchmark::DoNotOptimize(list);
    }
    decodeCpu += threadCpuSeconds() - before;
  }
  // CPU times (user + system) in milliseconds per run: on a shared machine steadier than the
  // wall time, which also holds the time spent waiting for a core.
  state.counters["child_cpu_ms"] =
      benchmark::Counter(childCpu * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["decode_cpu_ms"] =
      benchmark::Counter(decodeCpu * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["reply_MB"] = static_cast<double>(reply.size()) / 1e6;
}

void BM_NetworkListProcess(benchmark::State& state) {
  const std::string reply = networkPage(state.range(0));
  runListing<pb::Network::List>(state, "NetworkList", reply,
                                {"network", "list", "--page-size", "1000000"});
}

void BM_ServiceNodeListProcess(benchmark::State& state) {
  const std::string reply = serviceNodePage(state.range(0));
  runListing<pb::ServiceNode::List>(state, "ServiceNodeList", reply,
                                    {"service-node", "list", "--page-size", "1000000"});
}

void rowCounts(benchmark::internal::Benchmark* b) {
  for (int64_t rows : {0, 50000, 100000, 200000}) b->Arg(rows);
}

BENCHMARK(BM_NetworkListProcess)
    ->Apply(rowCounts)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_ServiceNodeListProcess)
    ->Apply(rowCounts)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
