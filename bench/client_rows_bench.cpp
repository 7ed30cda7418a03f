// Decoding a long listing in-process: the whole reply into the generated message with protobuf's
// default parsing (every field on the heap, freed at the end), against client::decodeRows (each
// row in turn into one reused message), on the pages cmd_list_bench sends. The reply arrives in
// 16 KiB pieces, as the connection hands it over.

#include <benchmark/benchmark.h>
#include <grpcpp/support/byte_buffer.h>

#include <string>
#include <vector>

#include "client/rows.h"
#include "list_pages.h"
#include "manager/web-manager/message.pb.h"

namespace {

namespace pb = ::manager::v25::web_manager;

grpc::ByteBuffer received(const std::string& bytes) {
  std::vector<grpc::Slice> slices;
  for (size_t at = 0; at < bytes.size(); at += 16384) slices.emplace_back(bytes.substr(at, 16384));
  return grpc::ByteBuffer(slices.data(), slices.size());
}

template <class List>
void decodeWhole(benchmark::State& state, std::string (*page)(int64_t)) {
  const std::string bytes = page(state.range(0));
  for (auto _ : state) {
    List list;
    benchmark::DoNotOptimize(list.ParseFromString(bytes));
  }
}

template <class List, class Row>
void decodeRows(benchmark::State& state, std::string (*page)(int64_t), int rowsField) {
  const std::string bytes = page(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    grpc::ByteBuffer reply = received(bytes);
    state.ResumeTiming();
    List head;
    Row row;
    int64_t rows = 0;
    benchmark::DoNotOptimize(client::decodeRows(reply, rowsField, &head, &row, [&] { ++rows; }));
    benchmark::DoNotOptimize(rows);
  }
}

void BM_UserWhole(benchmark::State& s) { decodeWhole<pb::User::List>(s, bench::userPage); }
void BM_UserRows(benchmark::State& s) {
  decodeRows<pb::User::List, pb::User::Info>(s, bench::userPage, pb::User::List::kUsersFieldNumber);
}
void BM_NetworkWhole(benchmark::State& s) { decodeWhole<pb::Network::List>(s, bench::networkPage); }
void BM_NetworkRows(benchmark::State& s) {
  decodeRows<pb::Network::List, pb::Network::Info>(s, bench::networkPage,
                                                   pb::Network::List::kNetworksFieldNumber);
}
void BM_ServiceNodeWhole(benchmark::State& s) {
  decodeWhole<pb::ServiceNode::List>(s, bench::serviceNodePage);
}
void BM_ServiceNodeRows(benchmark::State& s) {
  decodeRows<pb::ServiceNode::List, pb::ServiceNode::Info>(
      s, bench::serviceNodePage, pb::ServiceNode::List::kServiceNodesFieldNumber);
}

}  // namespace

BENCHMARK(BM_UserWhole)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UserRows)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetworkWhole)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetworkRows)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceNodeWhole)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceNodeRows)->Arg(100000)->Unit(benchmark::kMillisecond);
