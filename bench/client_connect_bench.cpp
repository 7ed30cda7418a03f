// What one command costs against a local manager, and where the time goes: the whole run of
// the program (with its fixed 100 ms pause after connecting) against a plaintext and a TLS
// manager, and in-process the pieces of one connection attempt.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grpc/support/log.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "client/connection.h"
#include "fake_manager.h"
#include "process.h"

namespace {

struct Managers {
  Managers() {
    gpr_set_log_function([](gpr_log_func_args*) {});
    // Read once, when the library first needs trusted roots: set before any TLS channel.
    setenv("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", certs.caFile.c_str(), 1);
    setenv("HOME", home.path().c_str(), 1);
  }
  e2e::TempDir certDir;
  e2e::TestCertificates certs = e2e::TestCertificates::Make(certDir.path());
  e2e::FakeManager plaintext;
  e2e::FakeManager tls{e2e::FakeManager::Tls{certs.certPem, certs.keyPem}};
  e2e::TempDir home;
};

Managers& managers() {
  static Managers m;
  return m;
}

// Runs the program with `args` to its end, output discarded; its exit status.
int spawnProgram(const std::vector<std::string>& args, char** env) {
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
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env) == 0)
    waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return status;
}

void runProgram(benchmark::State& state, std::vector<std::string> args) {
  managers();  // the servers and the environment, before the clock runs
  for (auto _ : state) {
    if (spawnProgram(args, environ) != 0) state.SkipWithError("the program failed");
  }
}

// The floor: the program started and ended without connecting.
void BM_Version(benchmark::State& state) { runProgram(state, {"version"}); }

// One authenticated call. Against a plaintext manager the TLS attempt fails first and the
// plaintext attempt follows.
void BM_StatisticsPlaintext(benchmark::State& state) {
  runProgram(state, {"-m", managers().plaintext.address(), "statistics"});
}

void BM_StatisticsTls(benchmark::State& state) {
  runProgram(state, {"-m", managers().tls.address(), "statistics"});
}

// The pieces of one attempt, in-process (no pause).
void BM_TlsAttemptAgainstPlaintext(benchmark::State& state) {
  for (auto _ : state) {
    auto r = client::initConnInternal(managers().plaintext.address(), true);
    if (r.ok()) state.SkipWithError("TLS attempt succeeded against plaintext");
  }
}

void BM_PlaintextChannelAndProbe(benchmark::State& state) {
  for (auto _ : state) {
    auto r = client::initConnInternal(managers().plaintext.address(), false);
    if (!r.ok()) state.SkipWithError(r.error().text().c_str());
  }
}

// A TLS channel proved with one call (the trusted roots come from a small test file here; the
// system's store costs more, see README.md).
void BM_TlsChannelAndProbe(benchmark::State& state) {
  for (auto _ : state) {
    auto r = client::initConnInternal(managers().tls.address(), true);
    if (!r.ok()) state.SkipWithError(r.error().text().c_str());
  }
}

BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_StatisticsPlaintext)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_StatisticsTls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_TlsAttemptAgainstPlaintext)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlaintextChannelAndProbe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TlsChannelAndProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
