// The replay driver of the ordinary build, linked with every fuzz target: `fuzz_replay TARGET
// DIR...` feeds every regular file of the directories, in name order, to the target once. A
// directory that does not exist is skipped (a target may have no regression inputs yet); one that
// cannot be read, or finding no input at all, fails the run. A fault shows as the target's own
// abort.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Each target's entry point, renamed by the build to <target>_input.
#define ZORV_FUZZ_TARGET(name) extern "C" int name##_input(const uint8_t* data, size_t size);
#include "replay_targets.inc"
#undef ZORV_FUZZ_TARGET

namespace {

struct Target {
  std::string_view name;
  int (*input)(const uint8_t* data, size_t size);
};

const Target kTargets[] = {
#define ZORV_FUZZ_TARGET(name) {#name, name##_input},
#include "replay_targets.inc"
#undef ZORV_FUZZ_TARGET
};

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const Target* target = nullptr;
  for (const Target& t : kTargets) {
    if (argc > 1 && t.name == argv[1]) target = &t;
  }
  if (target == nullptr) {
    std::fprintf(stderr, "usage: %s TARGET DIR...; TARGET is one of:", argv[0]);
    for (const Target& t : kTargets)
      std::fprintf(stderr, " %.*s", int(t.name.size()), t.name.data());
    std::fprintf(stderr, "\n");
    return 2;
  }
  size_t replayed = 0;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    if (!fs::exists(argv[i], ec)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(argv[i], ec)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    if (ec) {
      std::fprintf(stderr, "cannot read %s: %s\n", argv[i], ec.message().c_str());
      return 1;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::string data((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      target->input(reinterpret_cast<const uint8_t*>(data.data()), data.size());
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return replayed > 0 ? 0 : 1;
}
