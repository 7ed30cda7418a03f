#pragma once

// The sandbox's command line.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service.h"

namespace sandbox {

// A duration as "90s", "15m", "2h", "1h30m" or a plain number of seconds; nullopt for
// anything else, or for zero.
std::optional<std::chrono::seconds> parseDuration(std::string_view text);

// Reads the arguments after the program name into `out`. Returns the error text for an unknown
// flag or an unusable value, or an empty text; `help` is set for -h/--help.
std::string parseOptions(const std::vector<std::string>& args, Options* out, bool* help);

extern const char* const kUsage;

}  // namespace sandbox
