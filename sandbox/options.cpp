#include "options.h"

#include <cctype>

namespace sandbox {

const char* const kUsage =
    "Usage: zorv-manager-sandbox [flags]\n"
    "\n"
    "An in-memory manager for trying zorv-manager-cli: it serves every method of the service,\n"
    "keeps what is created until it stops, and writes one line per call to standard error.\n"
    "\n"
    "Flags:\n"
    "  --listen ADDRESS         address to listen on (default 127.0.0.1:7926; port 0 picks a\n"
    "                           free port); the first line on standard output names it\n"
    "  --tls-cert FILE          serve TLS with this PEM certificate chain (needs --tls-key)\n"
    "  --tls-key FILE           the certificate's PEM private key\n"
    "  --admin-password TEXT    password of the seeded super-administrator admin (default: a\n"
    "                           generated one, printed once at start)\n"
    "  --access-ttl DURATION    lifetime of access tokens, e.g. 90s, 15m, 1h (default 15m)\n"
    "  --refresh-ttl DURATION   lifetime of refresh tokens (default 168h)\n"
    "  --disclose-codes         also return sent verification codes in the replies\n"
    "  -h, --help               show this help\n";

std::optional<std::chrono::seconds> parseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long long total = 0;
  bool allDigits = true;
  for (char ch : text)
    if (!std::isdigit(static_cast<unsigned char>(ch))) allDigits = false;
  if (allDigits) {
    if (text.size() > 9) return std::nullopt;
    total = std::stoll(std::string(text));
    return total > 0 ? std::optional(std::chrono::seconds(total)) : std::nullopt;
  }
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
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
  return total > 0 ? std::optional(std::chrono::seconds(total)) : std::nullopt;
}

std::string parseOptions(const std::vector<std::string>& args, Options* out, bool* help) {
  *help = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::optional<std::string> value;
    const size_t eq = flag.find('=');
    if (flag.starts_with("--") && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
    }
    if (flag == "-h" || flag == "--help") {
      *help = true;
      continue;
    }
    if (flag == "--disclose-codes") {
      out->discloseCodes = !value || *value == "true";
      continue;
    }
    auto next = [&]() -> std::optional<std::string> {
      if (value) return value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    if (flag == "--listen" || flag == "--tls-cert" || flag == "--tls-key" ||
        flag == "--admin-password" || flag == "--access-ttl" || flag == "--refresh-ttl") {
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
      } else {
        const std::optional<std::chrono::seconds> d = parseDuration(*v);
        if (!d) return "invalid duration for " + flag + ": " + *v;
        (flag == "--access-ttl" ? out->accessTtl : out->refreshTtl) = *d;
      }
      continue;
    }
    return "unknown flag: " + args[i];
  }
  if (out->tlsCert.empty() != out->tlsKey.empty()) return "--tls-cert and --tls-key go together";
  return "";
}

}  // namespace sandbox
