/*
 * Turns the command line into an Options value and holds the help text. parseOptions walks the
 * arguments once, hands sizes to parseBytes and lifetimes to parseDuration, and writes each
 * accepted value straight into the caller's Options. Rules that span several flags are checked
 * after the loop, so the order of the flags does not matter to them; isLoopbackAddress decides
 * there whether TLS and --allow-remote are required. Errors come back as text, and after one the
 * Options may be partly filled.
 */
#include "options.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>

namespace sandbox {

// The defaults and limits quoted here are plain text: the ones in force are the initialisers of
// Options and the checks in parseOptions, so a change there has to be repeated here.
const char* const kUsage =
    "Usage: zorv-manager-sandbox [flags]\n"
    "\n"
    "An in-memory manager for trying zorv-manager-cli: it serves every method of the service,\n"
    "keeps what is created until it stops, and writes one line per call to standard error.\n"
    "\n"
    "Flags:\n"
    "  --listen ADDRESS         address to listen on (default 127.0.0.1:7926; port 0 picks a\n"
    "                           free port); the first line on standard output names it. An\n"
    "                           address other than loopback needs TLS and --allow-remote\n"
    "  --tls-cert FILE          serve TLS with this PEM certificate chain (needs --tls-key)\n"
    "  --tls-key FILE           the certificate's PEM private key\n"
    "  --allow-remote           let other machines reach the sandbox and its demo accounts\n"
    "  --admin-password TEXT    password of the seeded super-administrator admin (default: a\n"
    "                           generated one, printed once at start)\n"
    "  --access-ttl DURATION    lifetime of access tokens, e.g. 90s, 15m, 1h (default 15m)\n"
    "  --refresh-ttl DURATION   lifetime of refresh tokens (default 168h)\n"
    "  --disclose-codes         also return sent verification codes in the replies (loopback\n"
    "                           only)\n"
    "  --max-file-bytes SIZE    room for all stored files together, e.g. 4096, 64MiB, 1GiB\n"
    "                           (default 512MiB)\n"
    "  --max-request-bytes SIZE the largest request received, refused from its length before\n"
    "                           it is read (default 65MiB: a 64 MiB file and the rest of its\n"
    "                           upload; 2MiB to 1GiB). All calls in flight together hold at\n"
    "                           most three times as much\n"
    "  -h, --help               show this help\n"
    "\n"
    "Sign-in limits: five wrong passwords or codes for one account (or for a name nobody\n"
    "holds) within 15 minutes refuse its sign-ins and password changes until those 15 minutes\n"
    "are over (shared.auth.account_locked); a login or password flow ends at its fifth wrong\n"
    "answer, a login request holds at most 4 KiB, and a password alone never enrols a second\n"
    "factor on an account that has one bound.\n";

// Digits alone count as seconds; other text is read as number and unit pairs that add up, so 1h30m
// gives 3600 + 1800 = 5400. Units may come in any order and may repeat.
std::optional<std::chrono::seconds> parseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long long total = 0;
  bool allDigits = true;
  for (char ch : text)
    if (!std::isdigit(static_cast<unsigned char>(ch))) allDigits = false;
  if (allDigits) {
    // With nine digits at most, stoll cannot throw out_of_range.
    if (text.size() > 9) return std::nullopt;
    total = std::stoll(std::string(text));
    return total > 0 ? std::optional(std::chrono::seconds(total)) : std::nullopt;
  }
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // Refuses a unit without a number (h), a number without a unit after it (1h30), and more than
    // nine digits.
    if (i == start || i == text.size() || i - start > 9) return std::nullopt;
    const long long n = std::stoll(std::string(text.substr(start, i - start)));
    switch (text[i]) {
      case 'h':
        total += n * 3600;
        break;
      case 'm':
        total += n * 60;
        break;
      case 's':
        total += n;
        break;
      default:
        return std::nullopt;
    }
    ++i;
  }
  // Text such as 0h0m is well formed but adds up to zero, which is refused like a plain 0.
  return total > 0 ? std::optional(std::chrono::seconds(total)) : std::nullopt;
}

// Zero is a valid result here, unlike in parseDuration, so a caller that needs a minimum checks it
// itself. Units match exactly, case included: 64MB and 64mib are refused.
std::optional<uint64_t> parseBytes(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  // Twelve digits fit in 64 bits, so stoull cannot throw.
  if (digits == 0 || digits > 12) return std::nullopt;
  const uint64_t n = std::stoull(std::string(text.substr(0, digits)));
  const std::string_view unit = text.substr(digits);
  int shift = 0;
  if (unit == "KiB") {
    shift = 10;
  } else if (unit == "MiB") {
    shift = 20;
  } else if (unit == "GiB") {
    shift = 30;
  } else if (!unit.empty()) {
    return std::nullopt;
  }
  // The shift would silently lose high bits. For GiB the largest n is 2^34 - 1, so 17179869184GiB,
  // which is 2^64 bytes, is refused.
  if (n > (UINT64_MAX >> shift)) return std::nullopt;
  return n << shift;
}

// No name is looked up: apart from the literal localhost, the host has to be a numeric address.
bool isLoopbackAddress(std::string_view listen) {
  // The last colon starts the port, since an IPv6 host has colons of its own: [::1]:7926 gives the
  // host [::1].
  const size_t colon = listen.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string host(listen.substr(0, colon));
  // inet_pton does not accept the brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  // In a mapped address the IPv4 part fills bytes 12 to 15, so byte 12 is its first octet.
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  return false;
}

// A repeated flag overwrites the earlier value. Help does not end the parsing, so an error text
// can come back with `help` already set.
std::string parseOptions(const std::vector<std::string>& args, Options* out, bool* help) {
  *help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::optional<std::string> value;
    const size_t eq = flag.find('=');
    // The split is at the first equals sign, so --admin-password=a=b keeps a=b as the value.
    if (flag.starts_with("--") && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
    }
    if (flag == "-h" || flag == "--help") {
      *help = true;
      continue;
    }
    if (flag == "--disclose-codes") {
      // A switch does not take the following argument. Bare it means on; with a value, only the
      // exact text true does.
      out->discloseCodes = !value || *value == "true";
      continue;
    }
    if (flag == "--allow-remote") {
      out->allowRemote = !value || *value == "true";
      continue;
    }
    // An inline value wins, even an empty one. Otherwise the following argument is consumed by
    // advancing the loop's own `i`, even when it starts with dashes.
    auto next = [&]() -> std::optional<std::string> {
      if (value) return value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    if (flag == "--listen" || flag == "--tls-cert" || flag == "--tls-key" ||
        flag == "--admin-password" || flag == "--access-ttl" || flag == "--refresh-ttl" ||
        flag == "--max-file-bytes" || flag == "--max-request-bytes") {
      const std::optional<std::string> v = next();
      if (!v) return "flag needs a value: " + flag;
      if (flag == "--listen") {
        if (v->empty()) return "--listen needs an address";
        out->listen = *v;
      } else if (flag == "--tls-cert") {
        out->tlsCert = *v;
      } else if (flag == "--tls-key") {
        out->tlsKey = *v;
      } else if (flag == "--admin-password") {
        if (v->empty()) return "--admin-password needs a non-empty password";
        out->adminPassword = *v;
      } else if (flag == "--max-file-bytes") {
        const std::optional<uint64_t> n = parseBytes(*v);
        if (!n) return "invalid size for --max-file-bytes: " + *v;
        out->maxFileBytes = *n;
      } else if (flag == "--max-request-bytes") {
        const std::optional<uint64_t> n = parseBytes(*v);
        // The null test has to come before the bounds, which are both inclusive.
        if (!n || *n < (uint64_t{2} << 20) || *n > (uint64_t{1} << 30))
          return "invalid size for --max-request-bytes (2MiB to 1GiB): " + *v;
        out->maxRequestBytes = *n;
      } else {
        const std::optional<std::chrono::seconds> d = parseDuration(*v);
        if (!d) return "invalid duration for " + flag + ": " + *v;
        (flag == "--access-ttl" ? out->accessTtl : out->refreshTtl) = *d;
      }
      continue;
    }
    return "unknown flag: " + args[i];
  }
  // True when exactly one of the two is empty; an explicit --tls-cert= counts as not given.
  if (out->tlsCert.empty() != out->tlsKey.empty()) return "--tls-cert and --tls-key go together";
  if (!isLoopbackAddress(out->listen)) {
    // Anyone who reaches the port can try the demo accounts and read what is sent.
    if (out->discloseCodes)
      return "refusing --disclose-codes on " + out->listen +
             ": codes are disclosed only on a loopback address";
    // The pair rule above makes a set certificate proof that the key is set too.
    if (out->tlsCert.empty() || !out->allowRemote)
      return "refusing to listen on " + out->listen +
             ": an address other than loopback needs --tls-cert, --tls-key and --allow-remote";
  }
  return "";
}

}  // namespace sandbox
