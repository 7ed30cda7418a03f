/*
 * Turns repeated name=value flag words into the maps and lists that requests are filled from.
 * Every parser splits an entry at its first '=' and stops at the first entry without one, so a
 * caller gets the complete result or an error quoting the bad entry.
 */
#include "cmd/network_fields.h"

#include "utils/quote.h"
#include "utils/text.h"

namespace cmd {

util::Result<displayNameMap> parseDisplayNames(const std::vector<std::string>& entries) {
  displayNameMap names;
  for (const std::string& entry : entries) {
    // A blank entry is passed over here, while parseDisplayNamesStrict refuses it for lack of '='.
    if (util::TrimSpace(entry).empty()) continue;
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      return util::Error::New("invalid --display-name entry " + util::Quote(entry) +
                              ": expected language=name");
    }
    // "zh=a=b" stores a=b under zh, spaces kept. A language given twice keeps the later name.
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
    // Sites stay in the order given and repeats are kept, unlike the maps above.
    sites.push_back({util::TrimSpace(std::string_view(entry).substr(0, eq)),
                     util::TrimSpace(std::string_view(entry).substr(eq + 1))});
  }
  return sites;
}

std::string orFallback(std::string text, std::string_view fallback) {
  if (text.empty()) return std::string(fallback);
  return text;
}

}  // namespace cmd
