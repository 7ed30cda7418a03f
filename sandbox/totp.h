#pragma once

// Time-based one-time passwords (RFC 6238 over RFC 4226's HMAC-SHA1 truncation): 6 digits,
// 30-second steps, secrets exchanged as unpadded base32 (RFC 4648).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

std::string base32Encode(std::string_view bytes);
// The bytes of unpadded or padded base32 text (letters in either case); nullopt when the text
// holds anything else.
std::optional<std::string> base32Decode(std::string_view text);

// A new secret of 20 random bytes, as base32 (32 characters).
std::string newTotpSecret();

// The 6-digit code of `key` (raw bytes) for counter value `counter`.
std::string hotp(std::string_view key, uint64_t counter);
// The code of a base32 secret at `unixSeconds`; empty when the secret does not decode.
std::string totpCode(std::string_view secretBase32, int64_t unixSeconds);
// Whether `code` is the code of the step of `unixSeconds` or of the step before or after it.
bool totpAccepts(std::string_view secretBase32, std::string_view code, int64_t unixSeconds);
// The step (unixSeconds / 30) whose code `code` is, among those totpAccepts tries; nullopt
// when it is none of them.
std::optional<int64_t> totpAcceptedStep(std::string_view secretBase32, std::string_view code,
                                        int64_t unixSeconds);

}  // namespace sandbox
