// Suggestions for a mistyped command name.
#include <algorithm>

#include "cli/command.h"

namespace cli {
namespace {

constexpr size_t kSuggestionsMinimumDistance = 2;

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Edit distance (insertions, deletions, substitutions of bytes), ignoring ASCII letter case.
size_t levenshtein(std::string_view a, std::string_view b) {
  // Two rows are enough: prev[j] is the distance from the bytes of s handled so far to the first j
  // bytes of t. Swapped letters cost two edits, so "lsit" is 2 away from "list".
  const std::string s = asciiLower(a), t = asciiLower(b);
  std::vector<size_t> prev(t.size() + 1), cur(t.size() + 1);
  for (size_t j = 0; j <= t.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= s.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= t.size(); ++j) {
      const size_t cost = s[i - 1] == t[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    // The finished row moves to prev, which is why the result is read there, even when s is empty.
    std::swap(prev, cur);
  }
  return prev[t.size()];
}

}  // namespace

std::vector<std::string> Command::SuggestionsFor(std::string_view typed) const {
  std::vector<std::string> out;
  for (const Command* c : Commands()) {
    if (!c->IsAvailableCommand()) continue;
    const std::string name = c->Name();
    // Either test suffices: "net" suggests "network" by prefix although it is four edits away.
    // Empty input is a prefix of every name, so it suggests each available command.
    if (levenshtein(typed, name) <= kSuggestionsMinimumDistance ||
        asciiLower(name).starts_with(asciiLower(typed))) {
      out.push_back(name);
    }
  }
  return out;
}

std::string Command::FindSuggestions(std::string_view typed) const {
  const std::vector<std::string> suggestions = SuggestionsFor(typed);
  // With no match the result is empty, so it can be appended to a message unconditionally.
  if (suggestions.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (const std::string& s : suggestions) out += "\t" + s + "\n";
  return out;
}

}  // namespace cli
