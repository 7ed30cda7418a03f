// What one command costs against a local manager, and where the time goes: the whole run of
// the program (with its fixed 100 ms pause after connecting) against a plaintext and a TLS
// manager, with the system's roots (for TLS, a hashed directory of them with the test CA among
// them), with a file of roots of the system store's size and with a one-certificate file, and
// in-process the pieces of one connection attempt.
//
// ZORV_BENCH_BINARY names another build of the program to run instead (an earlier one, for a
// before-and-after comparison in one session).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grpc/support/log.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/connection.h"
#include "fake_manager.h"
#include "process.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kSystemDirectory = "/etc/ssl/certs";

// A hashed directory of the system's roots (links to the certificates of kSystemDirectory) and
// `caFile`, as `openssl rehash` leaves it; its path.
std::string hashedRootsWith(const e2e::TempDir& dir, const std::string& caFile) {
  namespace fs = std::filesystem;
  const std::string roots = dir.file("hashed-roots");
  fs::create_directory(roots);
  for (const fs::directory_entry& e : fs::directory_iterator(kSystemDirectory)) {
    if (e.path().extension() == ".pem")
      fs::create_symlink(e.path(), roots + "/" + e.path().filename().string());
  }
  fs::copy_file(caFile, roots + "/zorv-test-ca.pem");
  const std::string command = "openssl rehash '" + roots + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "";
  return roots;
}

struct Managers {
  Managers() {
    gpr_set_log_function([](gpr_log_func_args*) {});
    // Read once, when the in-process pieces first need trusted roots: set before any TLS
    // channel.
    setenv("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", certs.caFile.c_str(), 1);
    setenv("HOME", home.path().c_str(), 1);
  }
  e2e::TempDir certDir;
  e2e::TestCertificates certs = e2e::TestCertificates::Make(certDir.path());
  // Roots as many as the system's, among them the CA of the test manager's certificate.
  std::string bundleWithTestCa =
      certDir.write("bundle-with-test-ca.pem", readFile(kSystemBundle) + readFile(certs.caFile));
  // The system's roots as the program finds them on Debian, the test CA among them.
  std::string hashedDirectoryWithTestCa = hashedRootsWith(certDir, certs.caFile);
  e2e::FakeManager plaintext;
  e2e::FakeManager tls{e2e::FakeManager::Tls{certs.certPem, certs.keyPem}};
  e2e::TempDir home;
};

Managers& managers() {
  static Managers m;
  return m;
}

std::string programPath() {
  const char* other = getenv("ZORV_BENCH_BINARY");
  return other && *other ? other : e2e::BinaryPath();
}

// Runs the program with `args` to its end, output discarded; its exit status.
int spawnProgram(const std::vector<std::string>& args, char** env) {
  std::vector<std::string> words = {programPath()};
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

// This process's environment with the library's roots variable `var` set to `roots`, and its
// other roots variables unset: with `roots` empty, the system's store.
std::vector<std::string> environmentWithRoots(const std::string& roots, const std::string& var) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (entry.rfind("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH=", 0) != 0 &&
        entry.rfind("GRPC_SYSTEM_SSL_ROOTS_DIR=", 0) != 0)
      env.push_back(entry);
  }
  if (!roots.empty()) env.push_back(var + "=" + roots);
  return env;
}

void runProgram(benchmark::State& state, std::vector<std::string> args, const std::string& roots,
                const std::string& var = "GRPC_DEFAULT_SSL_ROOTS_FILE_PATH") {
  managers();  // the servers and the environment, before the clock runs
  std::vector<std::string> envStrings = environmentWithRoots(roots, var);
  std::vector<char*> env;
  for (auto& e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);
  for (auto _ : state) {
    if (spawnProgram(args, env.data()) != 0) state.SkipWithError("the program failed");
  }
}

// The floor: the program started and ended without connecting.
void BM_Version(benchmark::State& state) { runProgram(state, {"version"}, ""); }

// One authenticated call. Against a plaintext manager the TLS attempt fails first and the
// plaintext attempt follows; the failed attempt reads the trusted roots too.
void BM_StatisticsPlaintextSystemRoots(benchmark::State& state) {
  runProgram(state, {"-m", managers().plaintext.address(), "statistics"}, "");
}

void BM_StatisticsPlaintextOneRootFile(benchmark::State& state) {
  runProgram(state, {"-m", managers().plaintext.address(), "statistics"}, managers().certs.caFile);
}

// The TLS manager's certificate must chain to a trusted root, so the system's roots are a
// hashed directory like the system's, the test CA among them, named by the library's variable
// for a directory of system roots. The program looks roots up there as it does in the
// system's own directory; an earlier build that leaves that variable to the library reads
// every file of the directory instead.
void BM_StatisticsTlsSystemRoots(benchmark::State& state) {
  if (managers().hashedDirectoryWithTestCa.empty()) state.SkipWithError("openssl rehash failed");
  runProgram(state, {"-m", managers().tls.address(), "statistics"},
             managers().hashedDirectoryWithTestCa, "GRPC_SYSTEM_SSL_ROOTS_DIR");
}

// Debian's bundle with the test CA appended, read from a file of its own: a file of roots of
// the system store's size.
void BM_StatisticsTlsSystemSizedRoots(benchmark::State& state) {
  runProgram(state, {"-m", managers().tls.address(), "statistics"}, managers().bundleWithTestCa);
}

void BM_StatisticsTlsOneRootFile(benchmark::State& state) {
  runProgram(state, {"-m", managers().tls.address(), "statistics"}, managers().certs.caFile);
}

// The pieces of one attempt, in-process (no pause).
void BM_TlsAttemptAgainstPlaintext(benchmark::State& state) {
  managers();
  for (auto _ : state) {
    auto r = client::initConnInternal(managers().plaintext.address(), true);
    if (r.ok()) state.SkipWithError("TLS attempt succeeded against plaintext");
  }
}

void BM_PlaintextChannelAndProbe(benchmark::State& state) {
  managers();
  for (auto _ : state) {
    auto r = client::initConnInternal(managers().plaintext.address(), false);
    if (!r.ok()) state.SkipWithError(r.error().text().c_str());
  }
}

// A TLS channel proved with one call, the server's chain checked against the one-certificate
// file (read once per process, as the program does).
void BM_TlsChannelAndProbe(benchmark::State& state) {
  managers();
  for (auto _ : state) {
    auto r = client::initConnInternal(managers().tls.address(), true);
    if (!r.ok()) state.SkipWithError(r.error().text().c_str());
  }
}

BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_StatisticsPlaintextSystemRoots)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK(BM_StatisticsPlaintextOneRootFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK(BM_StatisticsTlsSystemRoots)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK(BM_StatisticsTlsSystemSizedRoots)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK(BM_StatisticsTlsOneRootFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK(BM_TlsAttemptAgainstPlaintext)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlaintextChannelAndProbe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TlsChannelAndProbe)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
