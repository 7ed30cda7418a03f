// What `audit export-log` costs for a large export, as a whole process against a local manager:
// wall time, CPU time and peak resident memory (from wait4), beside `cp` of the same bytes into
// the same directory. The export file arrives as one message; the program should hold it once
// and write it to disk without another copy.
//
//   build/bench/cmd_audit_export_bench                      # 512 MiB
//   EXPORT_MIB=64 build/bench/cmd_audit_export_bench        # another size

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grpc/support/log.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "manager/web-manager/message.pb.h"
#include "peak_rss_run.h"
#include "session.h"

namespace {

namespace pb = ::manager::v25::web_manager;

size_t exportBytes() {
  const char* mib = std::getenv("EXPORT_MIB");
  return static_cast<size_t>(mib != nullptr ? std::atol(mib) : 512) << 20;
}

// Lines of a plausible export, repeated up to `size` bytes.
std::string exportContent(size_t size) {
  std::string line;
  std::string content;
  content.reserve(size);
  for (size_t i = 0; content.size() < size; ++i) {
    line = "2024-01-01T00:00:" + std::to_string(i % 60) + "Z,acc-" + std::to_string(i % 997) +
           ",Admin,login,high,7,ok,signed in from 10.0.0." + std::to_string(i % 250) + "\n";
    content.append(line, 0, std::min(line.size(), size - content.size()));
  }
  return content;
}

struct Setup {
  Setup() {
    gpr_set_log_function([](gpr_log_func_args*) {});
    pb::Audit::Event::ExportRes res;
    res.set_file_name("audit_export.csv");
    res.set_content(exportContent(exportBytes()));
    encoded = res.SerializeAsString();
    // The same bytes as a file, for cp.
    std::ofstream(source.file("audit_export.csv"), std::ios::binary) << res.content();
  }
  e2e::Session session;
  e2e::TempDir source;
  e2e::TempDir work;
  std::string encoded;
};

Setup& setup() {
  static Setup s;
  return s;
}

using bench::Usage;

// The environment of the program: this process's, with HOME holding the session's tokens.
std::vector<std::string> programEnv() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string word = *e;
    if (word.rfind("HOME=", 0) == 0 || word.rfind("XDG_CONFIG_HOME=", 0) == 0) continue;
    env.push_back(word);
  }
  env.push_back("HOME=" + setup().session.home.path());
  return env;
}

void report(benchmark::State& state, const std::vector<Usage>& runs) {
  double peak = 0;
  double cpu = 0;
  for (const Usage& u : runs) {
    peak = std::max(peak, u.peakMiB);
    cpu += u.cpuSeconds;
  }
  const double mib = static_cast<double>(exportBytes() >> 20);
  state.counters["export_MiB"] = mib;
  state.counters["peak_rss_MiB"] = peak;
  state.counters["target_MiB"] = 1.1 * mib + 40;
  state.counters["cpu_s"] = runs.empty() ? 0 : cpu / static_cast<double>(runs.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * exportBytes()));
}

void BM_AuditExportLog(benchmark::State& state) {
  Setup& s = setup();
  const std::string target = s.work.file("audit_export.csv");
  std::vector<Usage> runs;
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(target.c_str());
    e2e::ScriptedReply reply;
    reply.frames.push_back(s.encoded);
    s.session.manager.Script("AuditExportEvents", std::move(reply));
    state.ResumeTiming();
    const Usage u = bench::spawnAndWait(PEAK_RSS, e2e::BinaryPath(),
                                        {"-m", s.session.manager.address(), "audit", "export-log"},
                                        programEnv(), s.work.path());
    if (u.status != 0) state.SkipWithError("the program failed");
    state.SetIterationTime(u.wallSeconds);
    runs.push_back(u);
  }
  struct stat st;
  if (::stat(target.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != exportBytes()) {
    state.SkipWithError("the export file is not complete");
  }
  report(state, runs);
}

void BM_Cp(benchmark::State& state) {
  Setup& s = setup();
  const std::string target = s.work.file("copy.csv");
  std::vector<Usage> runs;
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(target.c_str());
    state.ResumeTiming();
    const Usage u = bench::spawnAndWait(PEAK_RSS, "cp", {s.source.file("audit_export.csv"), target},
                                        programEnv(), s.work.path());
    if (u.status != 0) state.SkipWithError("cp failed");
    state.SetIterationTime(u.wallSeconds);
    runs.push_back(u);
  }
  report(state, runs);
}

BENCHMARK(BM_AuditExportLog)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
