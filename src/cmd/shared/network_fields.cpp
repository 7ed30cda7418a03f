/*
 * Turns repeated flag entries into display names and sites, registers the membership flags and
 * names node states. The three parsers split each entry at its first "=" and stop at the first one
 * without it, returning only the error and none of the entries already read. They differ in
 * trimming, in blank entries and in whether repeats are merged.
 */
#include "cmd/shared/network_fields.h"

#include <string>

#include "utils/quote.h"
#include "utils/text.h"

namespace cmd {

util::Result<displayNameMap> parseDisplayNames(const std::vector<std::string>& entries) {
  displayNameMap names;
  for (const std::string& entry : entries) {
    // Trimming serves this test only; the entry itself keeps its spaces, so " en=Tokyo" is stored
    // under " en".
    if (util::TrimSpace(entry).empty()) continue;
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      return util::Error::New("invalid --display-name entry " + util::Quote(entry) +
                              ": expected language=name");
    }
    // Only the first "=" separates: "en=a=b" maps "en" to "a=b". An empty language or name is
    // accepted.
    names[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return names;
}

util::Result<displayNameMap> parseDisplayNamesStrict(const std::vector<std::string>& entries) {
  displayNameMap names;
  for (const std::string& entry : entries) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      return util::Error::New("--display-name " + util::Quote(entry) + " is not language=name");
    }
    // Keys are compared after trimming, so "en=A" followed by " en =B" leaves one entry, "en" with
    // "B".
    names[util::TrimSpace(std::string_view(entry).substr(0, eq))] =
        util::TrimSpace(std::string_view(entry).substr(eq + 1));
  }
  return names;
}

util::Result<std::vector<site>> parseSites(const std::vector<std::string>& entries) {
  std::vector<site> sites;
  for (const std::string& entry : entries) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      return util::Error::New("--proxy-site " + util::Quote(entry) + " is not name=address");
    }
    // Sites go into a list, not a map, so two entries with the same name are both kept.
    sites.push_back({util::TrimSpace(std::string_view(entry).substr(0, eq)),
                     util::TrimSpace(std::string_view(entry).substr(eq + 1))});
  }
  return sites;
}

std::string orFallback(std::string text, std::string_view fallback) {
  if (text.empty()) return std::string(fallback);
  return text;
}

void addMembershipFlags(cli::FlagSet& fs, std::vector<std::string>& exitCidrs,
                        std::vector<std::string>& exitDomains, std::vector<std::string>& proxyLANs,
                        std::vector<std::string>& proxySites) {
  // The lists are bound by address, so they must outlive the flag set.
  fs.StringSliceVar(&exitCidrs, "exit-cidr", {},
                    "A CIDR this node egresses on this network, repeatable");
  fs.StringSliceVar(&exitDomains, "exit-domain", {},
                    "A domain this node egresses on this network, repeatable");
  fs.StringSliceVar(&proxyLANs, "proxy-lan", {},
                    "A site prefix this network reaches, repeatable; ORDER MATTERS, at most two");
  fs.StringArrayVar(&proxySites, "proxy-site", {},
                    "A named device as name=address, repeatable (e.g. --proxy-site "
                    "printer=192.168.1.37)");
}

std::string serviceNodeStateName(int64_t state) {
  // The table size is cast to a signed type so that a negative code compares as negative. Codes
  // outside the table keep their number: 7 gives "unknown(7)", -1 gives "unknown(-1)".
  if (state >= 0 && state < static_cast<int64_t>(std::size(kServiceNodeStateNames))) {
    return std::string(kServiceNodeStateNames[state]);
  }
  return "unknown(" + std::to_string(state) + ")";
}

}  // namespace cmd
