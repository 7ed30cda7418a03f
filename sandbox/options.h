#pragma once

// The sandbox's command line.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service.h"

namespace sandbox {

// A duration as "90s", "15m", "2h", "1h30m" or a plain number of seconds; nullopt for
// anything else, or for zero.
std::optional<std::chrono::seconds> parseDuration(std::string_view text);

// A number of bytes as "4096", "64KiB", "512MiB" or "2GiB"; nullopt for anything else.
std::optional<uint64_t> parseBytes(std::string_view text);

// Whether a listening address (host:port, [host]:port) names only this machine: a host in
// 127.0.0.0/8, ::1 (also as ::ffff:127.x.y.z) or "localhost". Every other host, an empty one
// (all interfaces) and forms that are not host:port count as reachable from elsewhere.
bool isLoopbackAddress(std::string_view listen);

// Reads the arguments after the program name into `out`. Returns the error text for an unknown
// flag or an unusable value, or an empty text; `help` is set for -h/--help. An address other
// than loopback is refused unless TLS and --allow-remote are given, and never goes with
// --disclose-codes.
std::string parseOptions(const std::vector<std::string>& args, Options* out, bool* help);

extern const char* const kUsage;

}  // namespace sandbox
