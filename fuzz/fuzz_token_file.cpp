// The token-file reader over arbitrary file contents: the input is written as the whole token
// file in a private temporary directory and read back through the store.
//
// Checked beyond "no crash": a record that reads is saved and reads back unchanged.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "client/token.h"

namespace {

// Points the store at a fresh directory once per process.
void pointStoreAtTempDir() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* tmp = getenv("TMPDIR");
  std::string base =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zorv-fuzz-XXXXXX";
  if (mkdtemp(base.data()) == nullptr) std::abort();
  client::tokenDir = base + "/zorv-manager-cli";
  client::tokenFile = client::tokenDir + "/tokens.json";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pointStoreAtTempDir();
  if (client::SaveTokens("", "", "")) std::abort();
  {
    std::ofstream out(client::tokenFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) std::abort();
  }
  util::Result<client::TokenStore> loaded = client::LoadTokens();
  if (!loaded.ok()) {
    if (loaded.error().text().empty()) std::abort();
    return 0;
  }
  if (client::SaveTokens(loaded->AccessToken, loaded->RefreshToken, loaded->Manager)) std::abort();
  util::Result<client::TokenStore> again = client::LoadTokens();
  if (!again.ok() || again->AccessToken != loaded->AccessToken ||
      again->RefreshToken != loaded->RefreshToken || again->Manager != loaded->Manager)
    std::abort();
  return 0;
}
