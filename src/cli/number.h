#pragma once

#include <cstdint>
#include <string_view>

#include "utils/error.h"

namespace cli {

// Integer and boolean syntax of flag values, with the runtime's error texts that users see
// inside "invalid argument …" messages.
//
// Integers: an optional sign (signed kinds only), then decimal digits, or a base prefix 0x/0X,
// 0o/0O, 0b/0B, or a leading 0 for octal; "_" may separate digits. A failure is
// `strconv.ParseInt: parsing "<text>": invalid syntax` (or `value out of range`), with
// "ParseUint" for the unsigned kinds.

// Parses a signed integer of `bits` bits (32 or 64).
util::Result<int64_t> ParseInt(std::string_view s, int bits);
// Parses an unsigned integer of `bits` bits (32 or 64).
util::Result<uint64_t> ParseUint(std::string_view s, int bits);
// Accepts 1 t T TRUE true True and 0 f F FALSE false False; anything else fails with
// `strconv.ParseBool: parsing "<text>": invalid syntax`.
util::Result<bool> ParseBool(std::string_view s);

}  // namespace cli
