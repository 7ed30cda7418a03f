/*
 * Derives a machine identifier from the first usable of three files and normalises its spelling.
 * HostID() treats a missing file like an empty one, as a reason to try the next source, and
 * GetDeviceID() only reshapes what HostID() found.
 */
#include "utils/device_id.h"

#include <fstream>
#include <optional>

#include "utils/text.h"

namespace util {
namespace {

// The first line of the file at `path` without its line feed; nothing when it cannot be read.
std::optional<std::string> firstLine(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

}  // namespace

Result<std::string> HostID(const HostIdSources& sources) {
  if (auto uuid = firstLine(sources.productUuid); uuid && !uuid->empty()) return ToLower(*uuid);
  if (auto id = firstLine(sources.machineId); id && id->size() == 32) {
    std::string_view s = *id;
    // "0123456789abcdef0123456789abcdef" becomes "01234567-89ab-cdef-0123-456789abcdef".
    std::string uuid = std::string(s.substr(0, 8)) + "-" + std::string(s.substr(8, 4)) + "-" +
                       std::string(s.substr(12, 4)) + "-" + std::string(s.substr(16, 4)) + "-" +
                       std::string(s.substr(20, 12));
    return ToLower(uuid);
  }
  if (auto boot = firstLine(sources.bootId); boot && !boot->empty()) return ToLower(*boot);
  return std::string();
}

Result<std::string> GetDeviceID(const HostIdSources& sources) {
  Result<std::string> id = HostID(sources);
  if (!id.ok()) return id;
  // A UUID is 32 digits and 4 dashes, 36 characters. The empty identifier fails this test and is
  // passed on as it is.
  if (id->size() == 36 && id->find('-') != std::string::npos) {
    std::string digits;
    for (char c : *id)
      if (c != '-') digits += c;
    return digits;
  }
  return id;
}

}  // namespace util
