// The structured-error reader and the one-line description of a failed call, over an arbitrary
// status: the first byte is the status code (mod 17), the rest the status message.
//
// Checked beyond "no crash": a record read from a message survives writing and reading back
// unchanged, and a description is never empty for a failed call.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "errors/decoder.h"
#include "errors/description.h"
#include "errors/error.h"
#include "utils/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int code = data[0] % 17;
  const std::string message(reinterpret_cast<const char*>(data + 1), size - 1);

  const util::Error failed = util::Error::FromRpc(code, message);
  const util::Error desc = errors::GetGRPCErrorDesc(failed);
  if (!desc || desc.rpc()) std::abort();
  (void)errors::GetGRPCErrorDesc(failed.Wrap("failed to list users: "));

  std::optional<errors::Error> record = errors::parse(message);
  if (record) {
    (void)record->text();
    const std::string json = record->MarshalJSON();
    std::optional<errors::Error> again = errors::parse(json);
    if (!again || !(*again == *record)) std::abort();
  }

  errors::Error into;
  const errors::Error before = into;
  if (into.UnmarshalJSON(message) && !(into == before)) std::abort();

  const std::optional<errors::Error> decoded = errors::errHandler().DecodeGRPCError(failed);
  if (!decoded || decoded->Code.empty() || decoded->Chain.empty()) std::abort();
  return 0;
}
