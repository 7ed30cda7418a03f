#pragma once

#include <string_view>

#include "errors/description.h"
#include "utils/error.h"

namespace cmd {

// A command's message for a failed call: `prefix` followed by the call's one-line description,
// e.g. callFailed("failed to get network list: ", err).
inline util::Error callFailed(std::string_view prefix, const util::Error& callError) {
  return errors::GetGRPCErrorDesc(callError).Wrap(prefix);
}

}  // namespace cmd
