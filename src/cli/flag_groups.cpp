// Flag groups: flags that must be given together, of which one must be given, or of which at
// most one may be given. A group is known by its names joined with spaces, in the order the
// command listed them; that text appears in the error messages.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "cli/annotations.h"
#include "cli/command.h"

namespace cli {
namespace {

std::string joinNames(const std::vector<std::string>& names, const char* sep) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += sep;
    out += names[i];
  }
  return out;
}

// "[a b]": a list of names as the messages show it.
std::string bracketed(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return "[" + joinNames(names, " ") + "]";
}

// For each group of one kind, whether each of its flags was given. Groups naming a flag the
// command does not have are left out.
using GroupStatus = std::map<std::string, std::map<std::string, bool>>;

GroupStatus groupStatus(const FlagSet& flags, const char* annotation) {
  GroupStatus status;
  for (const Flag* flag : flags.SortedFlags()) {
    auto it = flag->annotations.find(annotation);
    if (it == flag->annotations.end()) continue;
    for (const std::string& group : it->second) {
      if (status.count(group) == 0) {
        std::map<std::string, bool> members;
        bool complete = true;
        size_t start = 0;
        while (start <= group.size()) {
          size_t space = group.find(' ', start);
          if (space == std::string::npos) space = group.size();
          const std::string name = group.substr(start, space - start);
          if (flags.Lookup(name) == nullptr) complete = false;
          members[name] = false;
          start = space + 1;
        }
        if (!complete) continue;
        status[group] = std::move(members);
      }
      status[group][flag->name] = flag->changed;
    }
  }
  return status;
}

}  // namespace

void Command::markGroup(const std::string& annotation, const std::vector<std::string>& names) {
  const std::string group = joinNames(names, " ");
  for (const std::string& name : names) {
    Flag* flag = Flags().Lookup(name);
    if (flag == nullptr) {
      std::fprintf(stderr,
                   "Failed to find flag \"%s\" and mark it as being required in a flag group\n",
                   name.c_str());
      std::abort();
    }
    flag->annotations[annotation].push_back(group);
  }
}

void Command::MarkFlagsRequiredTogether(const std::vector<std::string>& names) {
  markGroup(kRequiredTogetherAnnotation, names);
}

void Command::MarkFlagsOneRequired(const std::vector<std::string>& names) {
  markGroup(kOneRequiredAnnotation, names);
}

void Command::MarkFlagsMutuallyExclusive(const std::vector<std::string>& names) {
  markGroup(kMutuallyExclusiveAnnotation, names);
}

util::Error Command::validateFlagGroups() {
  if (DisableFlagParsing) return {};
  for (const auto& [group, members] : groupStatus(flags_, kRequiredTogetherAnnotation)) {
    std::vector<std::string> unset;
    for (const auto& [name, given] : members) {
      if (!given) unset.push_back(name);
    }
    if (unset.empty() || unset.size() == members.size()) continue;
    return util::Error::New("if any flags in the group [" + group +
                            "] are set they must all be set; missing " + bracketed(unset));
  }
  for (const auto& [group, members] : groupStatus(flags_, kOneRequiredAnnotation)) {
    const bool any = std::any_of(members.begin(), members.end(),
                                 [](const auto& member) { return member.second; });
    if (any) continue;
    return util::Error::New("at least one of the flags in the group [" + group + "] is required");
  }
  for (const auto& [group, members] : groupStatus(flags_, kMutuallyExclusiveAnnotation)) {
    std::vector<std::string> given;
    for (const auto& [name, isGiven] : members) {
      if (isGiven) given.push_back(name);
    }
    if (given.size() <= 1) continue;
    return util::Error::New("if any flags in the group [" + group +
                            "] are set none of the others can be; " + bracketed(given) +
                            " were all set");
  }
  return {};
}

}  // namespace cli
