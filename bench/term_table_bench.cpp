// Rendering cost of large listings: printTable, a display-width table with every cell padded,
// and the tab writer, at several row counts, written to a stream that discards its output.

#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "term/table.h"
#include "term/tabwriter.h"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// A listing of `n` rows of five cells, header first; every tenth name is in CJK script.
std::vector<std::vector<std::string>> makeRows(int64_t n) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(n + 1);
  rows.push_back({"ID", "NAME", "STATE", "ADDRESS", "DESCRIPTION"});
  for (int64_t i = 0; i < n; ++i) {
    std::string id = "node-" + std::to_string(i * 7919 % 1000003);
    std::string name =
        i % 10 == 0 ? "\u8282\u70B9" + std::to_string(i) : "relay-" + std::to_string(i);
    rows.push_back({id, name, i % 3 ? "running" : "stopped",
                    "10." + std::to_string(i % 256) + ".0." + std::to_string(i % 200) + ":7926",
                    "service node number " + std::to_string(i)});
  }
  return rows;
}

void BM_PrintTable(benchmark::State& state) {
  const auto rows = makeRows(state.range(0));
  NullBuffer buffer;
  std::ostream out(&buffer);
  for (auto _ : state) term::printTable(rows, out);
  state.SetComplexityN(state.range(0));
}

void BM_DisplayTablePadded(benchmark::State& state) {
  const auto rows = makeRows(state.range(0));
  NullBuffer buffer;
  std::ostream out(&buffer);
  for (auto _ : state) {
    // As the service-node listing does it: every cell padded, the last one too.
    term::DisplayTable table(/*padLast=*/true);
    std::vector<std::string_view> cells;
    for (const auto& row : rows) {
      cells.assign(row.begin(), row.end());
      table.row(cells);
    }
    table.print(out);
  }
  state.SetComplexityN(state.range(0));
}

void BM_TabWriter(benchmark::State& state) {
  const auto rows = makeRows(state.range(0));
  NullBuffer buffer;
  std::ostream out(&buffer);
  for (auto _ : state) {
    term::TabWriter w(out);
    std::string line;
    for (const auto& row : rows) {
      line.clear();
      for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += '\t';
        line += row[i];
      }
      line += '\n';
      w.write(line);
    }
    w.flush();
  }
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_PrintTable)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_DisplayTablePadded)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_TabWriter)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
