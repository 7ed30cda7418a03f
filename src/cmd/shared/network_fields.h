#pragma once

// What networks and the service nodes in them have in common, read from flags and written out
// by the network and service-node commands: display names (a language code mapped to the name
// clients show), a node's exit scope in a network, the named sites of its proxied LANs, its
// whole membership record, and lists shown without repeats.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cli/flag_set.h"
#include "utils/error.h"

namespace cmd {

// Display names by language code, in byte order of the codes: the order in which every command
// prints them.
using displayNameMap = std::map<std::string, std::string>;

// The --display-name entries of the network commands and of `network add`: an entry that is
// blank after trimming white space is skipped; any other is split at its first "=" into
// language and name, neither trimmed; a later entry for a language replaces an earlier one. An
// entry without "=" fails with `invalid --display-name entry "x": expected language=name`.
util::Result<displayNameMap> parseDisplayNames(const std::vector<std::string>& entries);

// The --display-name entries of `service-node network-config`, which describe the whole record
// and so take no blank entry: each is split at its first "=", language and name trimmed of
// white space; a later entry for a language replaces an earlier one. An entry without "=", blank
// ones included, fails with `--display-name "x" is not language=name`.
util::Result<displayNameMap> parseDisplayNamesStrict(const std::vector<std::string>& entries);

// The entries as language=name sorted by language, joined with ",": "en=Tokyo,zh=东京". Empty
// for no entry. `names` is a displayNameMap or a message's map field.
template <class Names>
std::string displayNamesText(const Names& names) {
  std::vector<std::pair<std::string_view, std::string_view>> sorted;
  sorted.reserve(names.size());
  for (const auto& entry : names) sorted.emplace_back(entry.first, entry.second);
  std::sort(sorted.begin(), sorted.end());
  std::string text;
  for (const auto& [language, name] : sorted) {
    if (!text.empty()) text += ',';
    text.append(language).append("=").append(name);
  }
  return text;
}

// A named device inside a node's proxied LAN.
struct site {
  std::string name;
  std::string address;
};

// The --proxy-site entries, in order: each is split at its first "=", name and address trimmed
// of white space. An entry without "=" fails with `--proxy-site "x" is not name=address`.
util::Result<std::vector<site>> parseSites(const std::vector<std::string>& entries);

// What a node holds in one network: whether it is offered to the network's clients, its exit
// scope, its site prefixes (order significant) with named devices inside them, and its display
// names there. `network add` seeds it; `service-node network-config` replaces it whole.
struct nodeMembership {
  bool exposed = false;
  std::vector<std::string> exitCidrs;
  std::vector<std::string> exitDomains;
  std::vector<std::string> proxyLANs;
  std::vector<site> sites;
  displayNameMap displayNames;

  // Writes the record into a request that carries it (exposed, exit_cidrs, exit_domains,
  // proxy_lans, proxy_sites, display_names), lists in the order given.
  template <class Req>
  void fill(Req& req) const {
    req.set_exposed(exposed);
    for (const std::string& cidr : exitCidrs) req.add_exit_cidrs(cidr);
    for (const std::string& domain : exitDomains) req.add_exit_domains(domain);
    for (const std::string& lan : proxyLANs) req.add_proxy_lans(lan);
    for (const site& s : sites) {
      auto* out = req.add_proxy_sites();
      out->set_name(s.name);
      out->set_address(s.address);
    }
    for (const auto& [language, name] : displayNames)
      (*req.mutable_display_names())[language] = name;
  }
};

// A node's exit scope in a network: its exit prefixes followed by its exit domains.
template <class Cidrs, class Domains>
std::vector<std::string> exitScope(const Cidrs& cidrs, const Domains& domains) {
  std::vector<std::string> scope(cidrs.begin(), cidrs.end());
  scope.insert(scope.end(), domains.begin(), domains.end());
  return scope;
}

// `items` with every repeat left out: the first occurrence is kept, the order preserved.
// With Text = std::string_view the result points into `items`.
template <class Text = std::string, class Texts>
std::vector<Text> withoutRepeats(const Texts& items) {
  std::vector<Text> out;
  out.reserve(items.size());
  // Lists of a few entries are the rule: comparing with what is kept beats hashing them.
  constexpr size_t kShortList = 16;
  if (static_cast<size_t>(items.size()) <= kShortList) {
    for (const auto& item : items) {
      if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(item);
    }
    return out;
  }
  std::unordered_set<std::string_view> seen;
  for (const auto& item : items) {
    if (seen.insert(item).second) out.push_back(item);
  }
  return out;
}

// `text`, or `fallback` when it is empty: a cell or value that has nothing to show.
std::string orFallback(std::string text, std::string_view fallback);

// The usage of every --space-id flag of the network and service-node commands.
inline constexpr const char* kSpaceUsage =
    "Space the resource belongs to; empty means the system (public) tier";

// Registers the membership flags that `network add` and `service-node network-config` share
// (--exit-cidr, --exit-domain, --proxy-lan, --proxy-site), bound to the given lists.
void addMembershipFlags(cli::FlagSet& fs, std::vector<std::string>& exitCidrs,
                        std::vector<std::string>& exitDomains, std::vector<std::string>& proxyLANs,
                        std::vector<std::string>& proxySites);

// Node state words by code, as the listings and the --node-state filter write them.
inline constexpr std::string_view kServiceNodeStateNames[] = {
    "inactive", "unreachable", "unavailable", "stopped", "starting", "running", "abnormal"};

// The lower-case word of a node state code, as the listings show it: "inactive", "unreachable",
// "unavailable", "stopped", "starting", "running", "abnormal" for 0 to 6, else "unknown(9)".
std::string serviceNodeStateName(int64_t state);

}  // namespace cmd
