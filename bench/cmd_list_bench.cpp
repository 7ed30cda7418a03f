// What a long listing costs: `user list`, `network list`, `service-node list`, `device list` and
// `audit log`, in text and with --output json, run as whole processes against a local manager that
// answers from memory, each run followed by one of minimal_list_client on the same reply: a client
// that only receives the reply and decodes it with protobuf's default parsing. Both figures include
// start-up and connecting (the program also its fixed pause after connecting); the 1-row run of
// each is that floor, so what the rows themselves cost is the difference to it.

#include <benchmark/benchmark.h>
#include <grpc/support/log.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "fake_manager.h"
#include "list_pages.h"
#include "manager/web-manager/api.grpc.pb.h"
#include "peak_rss_run.h"
#include "process.h"

namespace {

namespace pb = ::manager::v25::web_manager;
using bench::auditPage;
using bench::devicePage;
using bench::networkPage;
using bench::serviceNodePage;
using bench::userPage;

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

// The environment of every run: this process's, with HOME an empty directory (no token file:
// the program sends an empty authorization, which the fake manager accepts).
std::vector<std::string> runEnv() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string word = *e;
    if (word.rfind("HOME=", 0) == 0 || word.rfind("XDG_CONFIG_HOME=", 0) == 0) continue;
    env.push_back(word);
  }
  env.push_back("HOME=" + manager().home.path());
  return env;
}

// One iteration: the program with `command`, then the minimal client, each on the same reply,
// each a whole process measured by the launcher. The reply is encoded once, before the clock;
// queueing it is not timed. The iteration's time is the program's wall time.
void runListing(benchmark::State& state, const std::string& method, const std::string& reply,
                const std::vector<std::string>& command) {
  Manager& m = manager();
  std::vector<std::string> args = {"-m", m.fake.address()};
  args.insert(args.end(), command.begin(), command.end());
  const std::vector<std::string> env = runEnv();
  double cpu = 0, minimalCpu = 0, peak = 0, minimalPeak = 0;
  for (auto _ : state) {
    e2e::ScriptedReply answer;
    answer.frames = {reply};
    m.fake.Script(method, answer);
    m.fake.Script(method, std::move(answer));
    const bench::Usage program =
        bench::spawnAndWait(PEAK_RSS, e2e::BinaryPath(), args, env, m.home.path());
    const bench::Usage minimal = bench::spawnAndWait(
        PEAK_RSS, MINIMAL_CLIENT, {m.fake.address(), method}, env, m.home.path());
    if (program.status != 0 || minimal.status != 0) {
      state.SkipWithError("a run failed");
      break;
    }
    state.SetIterationTime(program.wallSeconds);
    cpu += program.cpuSeconds;
    minimalCpu += minimal.cpuSeconds;
    peak = std::max(peak, program.peakMiB);
    minimalPeak = std::max(minimalPeak, minimal.peakMiB);
  }
  // CPU times (user + system) in milliseconds per run: on a shared machine steadier than the
  // wall time, which also holds the time spent waiting for a core. Peaks are the largest of
  // the iterations.
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["minimal_cpu_ms"] =
      benchmark::Counter(minimalCpu * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["peak_MiB"] = peak;
  state.counters["minimal_peak_MiB"] = minimalPeak;
  state.counters["reply_MiB"] = static_cast<double>(reply.size()) / (1 << 20);
}

void BM_UserListProcess(benchmark::State& state) {
  const std::string reply = userPage(state.range(0));
  runListing(state, "UserList", reply, {"user", "list", "--page-size", "1000000"});
}

// Each listing again with --output json: one JSON document, its rows written as they decode.
std::vector<std::string> withJson(std::vector<std::string> command) {
  command.insert(command.end(), {"--output", "json"});
  return command;
}

void BM_UserListJsonProcess(benchmark::State& state) {
  const std::string reply = userPage(state.range(0));
  runListing(state, "UserList", reply, withJson({"user", "list", "--page-size", "1000000"}));
}

void BM_NetworkListProcess(benchmark::State& state) {
  const std::string reply = networkPage(state.range(0));
  runListing(state, "NetworkList", reply, {"network", "list", "--page-size", "1000000"});
}

void BM_NetworkListJsonProcess(benchmark::State& state) {
  const std::string reply = networkPage(state.range(0));
  runListing(state, "NetworkList", reply, withJson({"network", "list", "--page-size", "1000000"}));
}

void BM_ServiceNodeListProcess(benchmark::State& state) {
  const std::string reply = serviceNodePage(state.range(0));
  runListing(state, "ServiceNodeList", reply, {"service-node", "list", "--page-size", "1000000"});
}

void BM_ServiceNodeListJsonProcess(benchmark::State& state) {
  const std::string reply = serviceNodePage(state.range(0));
  runListing(state, "ServiceNodeList", reply,
             withJson({"service-node", "list", "--page-size", "1000000"}));
}

void BM_DeviceListProcess(benchmark::State& state) {
  const std::string reply = devicePage(state.range(0));
  runListing(state, "UserListDevice", reply, {"device", "list", "-u", "acc-1"});
}

void BM_DeviceListJsonProcess(benchmark::State& state) {
  const std::string reply = devicePage(state.range(0));
  runListing(state, "UserListDevice", reply, withJson({"device", "list", "-u", "acc-1"}));
}

void BM_AuditLogProcess(benchmark::State& state) {
  const std::string reply = auditPage(state.range(0));
  runListing(state, "AuditListEvents", reply, {"audit", "log", "--page-size", "1000000"});
}

void BM_AuditLogJsonProcess(benchmark::State& state) {
  const std::string reply = auditPage(state.range(0));
  runListing(state, "AuditListEvents", reply, withJson({"audit", "log", "--page-size", "1000000"}));
}

void rowCounts(benchmark::internal::Benchmark* b) {
  for (int64_t rows : {1, 100000, 200000}) b->Arg(rows);
}

// Each listing in text, then in json, so that the two stand side by side in one run.
#define LISTING(bm) \
  BENCHMARK(bm)->Apply(rowCounts)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5)

LISTING(BM_UserListProcess);
LISTING(BM_UserListJsonProcess);
LISTING(BM_NetworkListProcess);
LISTING(BM_NetworkListJsonProcess);
LISTING(BM_ServiceNodeListProcess);
LISTING(BM_ServiceNodeListJsonProcess);
LISTING(BM_DeviceListProcess);
LISTING(BM_DeviceListJsonProcess);
LISTING(BM_AuditLogProcess);
LISTING(BM_AuditLogJsonProcess);

}  // namespace
