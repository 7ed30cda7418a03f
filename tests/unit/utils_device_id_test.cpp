/*
 * Checks which of three files supplies the host id, and how the host id and the device id are
 * written. The fixture makes a temporary directory and points the source paths into it instead of
 * at the machine's own files. For each case the directory is emptied, the wanted files are
 * written, and HostID and GetDeviceID are asked about the same sources.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "utils/device_id.h"

namespace util {
namespace {

namespace fs = std::filesystem;

class DeviceIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X letters, so this must be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/device_id_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    sources_.productUuid = dir_ + "/product_uuid";
    sources_.machineId = dir_ + "/machine-id";
    sources_.bootId = dir_ + "/boot_id";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes `content` to `path`, or leaves the file missing when there is none.
  static void put(const std::string& path, const std::optional<std::string>& content) {
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before anyone reads it.
    if (content) std::ofstream(path) << *content;
  }

  std::string dir_;
  HostIdSources sources_;
};

struct Case {
  const char* name;
  // std::nullopt means the file does not exist, which differs from a file holding only a line
  // feed.
  std::optional<std::string> productUuid, machineId, bootId;
  std::string hostId, deviceId;
};

TEST_F(DeviceIdTest, PrefersProductUuidThenMachineIdThenBootId) {
  // Ids are lower-cased and cut at the first line feed. A 32-digit machine id gets dashes after 8,
  // 12, 16 and 20 digits to become a host id; one of 8 digits is passed over for the boot id. The
  // device id drops the dashes of a 36-character id, leaving 32, but "not-settable" has another
  // length and keeps its dash.
  const Case cases[] = {
      {"product uuid, upper case", "4C4C4544-0042-3510-8052-B4C04F395A31\n",
       "3d1219c7c4c5404aaa1f6d2a48adfda4\n", "ef8f0b01-7f3e-4d74-9967-e61255d36c7a\n",
       "4c4c4544-0042-3510-8052-b4c04f395a31", "4c4c4544004235108052b4c04f395a31"},
      {"product uuid of another length is kept as it is", "Not-Settable\n", std::nullopt,
       std::nullopt, "not-settable", "not-settable"},
      {"36 characters without a dash are kept", std::string(36, 'A') + "\n", std::nullopt,
       std::nullopt, std::string(36, 'a'), std::string(36, 'a')},
      {"empty product uuid falls back to the machine id", "\n",
       "3D1219C7C4C5404AAA1F6D2A48ADFDA4\n", "ef8f0b01-7f3e-4d74-9967-e61255d36c7a\n",
       "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {"unreadable product uuid falls back to the machine id", std::nullopt,
       "3d1219c7c4c5404aaa1f6d2a48adfda4", std::nullopt, "3d1219c7-c4c5-404a-aa1f-6d2a48adfda4",
       "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {"machine id of the wrong length falls back to the boot id", std::nullopt, "3d1219c7\n",
       "EF8F0B01-7F3E-4D74-9967-E61255D36C7A\n", "ef8f0b01-7f3e-4d74-9967-e61255d36c7a",
       "ef8f0b017f3e4d749967e61255d36c7a"},
      {"nothing readable gives the empty text", std::nullopt, std::nullopt, std::nullopt, "", ""},
      {"only the first line counts", "abc\ndef\n", std::nullopt, std::nullopt, "abc", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // put() does not delete a file when there is no content, so a product_uuid left by the case
    // before would win over the other sources.
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    put(sources_.productUuid, c.productUuid);
    put(sources_.machineId, c.machineId);
    put(sources_.bootId, c.bootId);

    Result<std::string> host = HostID(sources_);
    // Finding no source at all is still a success with empty text, so ok() is required in every
    // case.
    ASSERT_TRUE(host.ok()) << host.error().text();
    EXPECT_EQ(*host, c.hostId);
    Result<std::string> device = GetDeviceID(sources_);
    ASSERT_TRUE(device.ok()) << device.error().text();
    EXPECT_EQ(*device, c.deviceId);
  }
}

}  // namespace
}  // namespace util
