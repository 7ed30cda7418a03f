// Decoding a long listing in-process: the whole reply into the generated message with protobuf's
// default parsing (every field on the heap, freed at the end), against client::decodeRows (each
// row in turn into one reused message), on the pages cmd_list_bench sends. The reply arrives in
// 16 KiB pieces, as the connection hands it over.
//
// Then the ways protobuf's own JSON converter can write a listing's rows (`--output json`), each
// starting from the rows' encodings: one MessageToJsonString per decoded row (what the program
// does), the row's bytes through BinaryToJsonStream with one type resolver (plain, or one that
// keeps every type it resolved), a hundred rows per conversion, and the whole reply in one
// conversion.

#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>
#include <sys/resource.h>

#include <map>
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

namespace pbu = google::protobuf::util;

// The options of the program's JSON form.
pbu::JsonPrintOptions jsonOptions() {
  pbu::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  options.always_print_primitive_fields = true;
  return options;
}

pbu::TypeResolver* generatedTypes() {
  static pbu::TypeResolver* resolver = pbu::NewTypeResolverForDescriptorPool(
      "type.googleapis.com", google::protobuf::DescriptorPool::generated_pool());
  return resolver;
}

template <class M>
std::string typeUrl() {
  return "type.googleapis.com/" + M::descriptor()->full_name();
}

// A resolver that converts each type once and hands out copies after.
class KeptTypes : public pbu::TypeResolver {
 public:
  pbu::Status ResolveMessageType(const std::string& url, google::protobuf::Type* type) override {
    return keep(url, type, types_, &pbu::TypeResolver::ResolveMessageType);
  }
  pbu::Status ResolveEnumType(const std::string& url, google::protobuf::Enum* type) override {
    return keep(url, type, enums_, &pbu::TypeResolver::ResolveEnumType);
  }

 private:
  template <class T>
  pbu::Status keep(const std::string& url, T* type, std::map<std::string, T>& kept,
                   pbu::Status (pbu::TypeResolver::*resolve)(const std::string&, T*)) {
    auto it = kept.find(url);
    if (it == kept.end()) {
      T fresh;
      if (auto status = (generatedTypes()->*resolve)(url, &fresh); !status.ok()) return status;
      it = kept.emplace(url, std::move(fresh)).first;
    }
    *type = it->second;
    return pbu::Status();
  }
  std::map<std::string, google::protobuf::Type> types_;
  std::map<std::string, google::protobuf::Enum> enums_;
};

// The encodings of the rows of `page` (the repeated field number `rowsField`), made before the
// clock.
template <class List, class Row>
std::vector<std::string> rowEncodings(const std::string& page, int rowsField) {
  List list;
  list.ParseFromString(page);
  const auto* field = List::descriptor()->FindFieldByNumber(rowsField);
  const auto* reflection = list.GetReflection();
  std::vector<std::string> rows;
  for (int i = 0; i < reflection->FieldSize(list, field); ++i) {
    rows.push_back(reflection->GetRepeatedMessage(list, field, i).SerializeAsString());
  }
  return rows;
}

// The ways, each writing the JSON of every row into one reused string.
enum class JsonWay { kMessage, kBytes, kBytesKeptTypes, kHundredRows };

template <class List, class Row>
void rowsToJson(benchmark::State& state, std::string (*page)(int64_t), int rowsField, JsonWay way) {
  const std::vector<std::string> rows = rowEncodings<List, Row>(page(state.range(0)), rowsField);
  const pbu::JsonPrintOptions options = jsonOptions();
  KeptTypes kept;
  pbu::TypeResolver* resolver = way == JsonWay::kBytesKeptTypes ? &kept : generatedTypes();
  const std::string rowUrl = typeUrl<Row>();
  const std::string listUrl = typeUrl<List>();
  Row row;
  std::string text, batch;
  size_t written = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < rows.size(); ++i) {
      text.clear();
      switch (way) {
        case JsonWay::kMessage:
          row.ParseFromString(rows[i]);
          (void)pbu::MessageToJsonString(row, &text, options);
          break;
        case JsonWay::kBytes:
        case JsonWay::kBytesKeptTypes: {
          google::protobuf::io::ArrayInputStream in(rows[i].data(),
                                                    static_cast<int>(rows[i].size()));
          google::protobuf::io::StringOutputStream out(&text);
          (void)pbu::BinaryToJsonStream(resolver, rowUrl, &in, &out, options);
          break;
        }
        case JsonWay::kHundredRows:
          // A hundred rows as a list of their own; its JSON holds them between the list's other
          // members, which a program would cut off.
          if (i % 100 != 99 && i + 1 != rows.size()) break;
          batch.clear();
          {
            google::protobuf::io::StringOutputStream out(&batch);
            google::protobuf::io::CodedOutputStream coded(&out);
            for (size_t j = i - i % 100; j <= i; ++j) {
              coded.WriteTag(static_cast<uint32_t>(rowsField << 3 | 2));
              coded.WriteVarint32(static_cast<uint32_t>(rows[j].size()));
              coded.WriteString(rows[j]);
            }
          }
          (void)pbu::BinaryToJsonString(resolver, listUrl, batch, &text, options);
          break;
      }
      written += text.size();
    }
  }
  benchmark::DoNotOptimize(written);
}

// The whole reply in one streaming conversion, with the peak resident size of the process
// after it (run it on its own).
template <class List>
void replyToJson(benchmark::State& state, std::string (*page)(int64_t)) {
  const std::string bytes = page(state.range(0));
  const pbu::JsonPrintOptions options = jsonOptions();
  for (auto _ : state) {
    google::protobuf::io::ArrayInputStream in(bytes.data(), static_cast<int>(bytes.size()));
    std::string text;
    google::protobuf::io::StringOutputStream out(&text);
    (void)pbu::BinaryToJsonStream(generatedTypes(), typeUrl<List>(), &in, &out, options);
    benchmark::DoNotOptimize(text.size());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.counters["reply_MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
}

#define JSON_WAYS(Name, List, Row, page, field)                      \
  void BM_##Name##JsonMessage(benchmark::State& s) {                 \
    rowsToJson<List, Row>(s, page, field, JsonWay::kMessage);        \
  }                                                                  \
  void BM_##Name##JsonBytes(benchmark::State& s) {                   \
    rowsToJson<List, Row>(s, page, field, JsonWay::kBytes);          \
  }                                                                  \
  void BM_##Name##JsonBytesKeptTypes(benchmark::State& s) {          \
    rowsToJson<List, Row>(s, page, field, JsonWay::kBytesKeptTypes); \
  }                                                                  \
  void BM_##Name##JsonHundredRows(benchmark::State& s) {             \
    rowsToJson<List, Row>(s, page, field, JsonWay::kHundredRows);    \
  }                                                                  \
  void BM_##Name##JsonWholeReply(benchmark::State& s) { replyToJson<List>(s, page); }

JSON_WAYS(User, pb::User::List, pb::User::Info, bench::userPage, pb::User::List::kUsersFieldNumber)
JSON_WAYS(Network, pb::Network::List, pb::Network::Info, bench::networkPage,
          pb::Network::List::kNetworksFieldNumber)
JSON_WAYS(ServiceNode, pb::ServiceNode::List, pb::ServiceNode::Info, bench::serviceNodePage,
          pb::ServiceNode::List::kServiceNodesFieldNumber)
JSON_WAYS(Device, pb::Device::List, pb::Device::Info, bench::devicePage,
          pb::Device::List::kDeviceInfosFieldNumber)
JSON_WAYS(Audit, pb::Audit::Event::List, pb::Audit::Event, bench::auditPage,
          pb::Audit::Event::List::kDataFieldNumber)

}  // namespace

BENCHMARK(BM_UserWhole)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UserRows)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetworkWhole)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetworkRows)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceNodeWhole)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceNodeRows)->Arg(100000)->Unit(benchmark::kMillisecond);

// The JSON ways on 20 000 rows (their cost per row does not depend on the page's length; the
// whole-reply conversion's memory does, see bench/README.md).
#define JSON_BENCHMARKS(Name)                                                          \
  BENCHMARK(BM_##Name##JsonMessage)->Arg(20000)->Unit(benchmark::kMillisecond);        \
  BENCHMARK(BM_##Name##JsonBytes)->Arg(20000)->Unit(benchmark::kMillisecond);          \
  BENCHMARK(BM_##Name##JsonBytesKeptTypes)->Arg(20000)->Unit(benchmark::kMillisecond); \
  BENCHMARK(BM_##Name##JsonHundredRows)->Arg(20000)->Unit(benchmark::kMillisecond);    \
  BENCHMARK(BM_##Name##JsonWholeReply)->Arg(20000)->Unit(benchmark::kMillisecond)

JSON_BENCHMARKS(User);
JSON_BENCHMARKS(Network);
JSON_BENCHMARKS(ServiceNode);
JSON_BENCHMARKS(Device);
JSON_BENCHMARKS(Audit);
