/*
 * Creates base32 secrets and computes and checks the one-time codes derived from them. A check
 * runs from totpAcceptedStep through totpCode, which decodes the secret and turns the time into a
 * step number, to hotp, which signs that number and cuts six digits from the result. The functions
 * keep no state, so the time is always passed in and remembering used steps is left to the caller.
 */
#include "totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cstdio>

#include "store.h"

namespace sandbox {

namespace {
// A character's position is its 5-bit value: A is 0, Z is 25, 2 is 26 and 7 is 31.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr int64_t kStep = 30;
}  // namespace

std::string base32Encode(std::string_view bytes) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Old bits fall off the top of the unsigned buffer harmlessly, since at most 12 of the low
    // bits are still waiting.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  // Pads the last group with zero bits on the right. The single byte 0x66 gives 01100 (M), then
  // 110 becomes 11000 (Y), so the text is MY.
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

std::optional<std::string> base32Decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    const size_t v =
        kAlphabet.find(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
    if (v == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out += static_cast<char>((buffer >> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  // Up to seven leftover bits are dropped, so MY gives back just 0x66. Empty text decodes to an
  // empty string, not to nullopt, which is why totpCode tests for both.
  return out;
}

std::string newTotpSecret() {
  const std::string hex = randomHex(20);
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return base32Encode(bytes);
}

std::string hotp(std::string_view key, uint64_t counter) {
  unsigned char msg[8];
  // The counter is signed as eight bytes, highest first, whatever the byte order of the machine.
  for (int i = 7; i >= 0; --i) {
    msg[i] = static_cast<unsigned char>(counter & 0xff);
    counter >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), msg, sizeof msg, mac, &macLen);
  // The offset is 0 to 15, so the four bytes read end at index 18 at the latest, inside the 20
  // bytes of a SHA-1 MAC.
  const int offset = mac[macLen - 1] & 0x0f;
  const uint32_t binary = (static_cast<uint32_t>(mac[offset] & 0x7f) << 24) |
                          (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                          (static_cast<uint32_t>(mac[offset + 2]) << 8) |
                          static_cast<uint32_t>(mac[offset + 3]);
  char code[8];
  // Leading zeros are kept: 1000042 gives 000042.
  std::snprintf(code, sizeof code, "%06u", binary % 1000000);
  return code;
}

std::string totpCode(std::string_view secretBase32, int64_t unixSeconds) {
  const std::optional<std::string> key = base32Decode(secretBase32);
  if (!key || key->empty()) return "";
  return hotp(*key, static_cast<uint64_t>(unixSeconds / kStep));
}

bool totpAccepts(std::string_view secretBase32, std::string_view code, int64_t unixSeconds) {
  return totpAcceptedStep(secretBase32, code, unixSeconds).has_value();
}

std::optional<int64_t> totpAcceptedStep(std::string_view secretBase32, std::string_view code,
                                        int64_t unixSeconds) {
  if (code.size() != 6) return std::nullopt;
  // At second 65 the times tried are 35, 65 and 95, which are steps 1, 2 and 3. The earliest match
  // wins.
  for (int64_t d = -1; d <= 1; ++d) {
    const int64_t at = unixSeconds + d * kStep;
    const std::string want = totpCode(secretBase32, at);
    if (!want.empty() && want == code) return at / kStep;
  }
  return std::nullopt;
}

}  // namespace sandbox
