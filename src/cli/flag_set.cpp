/*
 * Defines command-line flags, parses arguments into them and formats their help. The typed
 * registration methods all go through Var and AddFlag, which store each flag by normalized name
 * and, if it has one, by shorthand letter. Parse walks the words, sends flag words to parseLong or
 * parseShort and keeps the rest as positional arguments; both parsers, like Set, end in setFlag,
 * which stores the value and marks the flag as changed. Alongside, a mark for words that follow a
 * secret flag travels through parsing, so that errors and MaskedArgs can hide them.
 */
#include "cli/flag_set.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "utils/quote.h"

namespace cli {
namespace {

// For mistakes in how flags are defined, not in what the user typed: those come back as
// util::Error. It never returns, so callers need no path after it.
[[noreturn]] void programmingError(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// The word help shows after a flag's name for its kind: a back-quoted word in the usage text
// (which loses its quotes), else the kind's short name; bools show none.
std::pair<std::string, std::string> unquoteUsage(const Flag& flag) {
  const std::string& usage = flag.usage;
  const size_t open = usage.find('`');
  if (open != std::string::npos) {
    const size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      // "write to `file` now" gives the name "file" and the text "write to file now". A single
      // back quote without a partner falls through to the kind's name and leaves the text as it
      // is.
      std::string name = usage.substr(open + 1, close - open - 1);
      std::string text = usage.substr(0, open) + name + usage.substr(close + 1);
      return {name, text};
    }
  }
  std::string name = flag.value->Type();
  if (name == "bool")
    name = "";
  else if (name == "int64")
    name = "int";
  else if (name == "uint64")
    name = "uint";
  else if (name == "stringSlice")
    name = "strings";
  return {name, usage};
}

// `text` with every double-quoted string in it (Go's quoting, escapes included) replaced by the
// quoted mask: the texts of value errors quote nothing but the value, or a piece of it.
std::string maskQuoted(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    // A backslash is stepped over together with the character after it, so an escaped quote does
    // not end the string. If the closing quote is missing, everything up to the end is masked.
    size_t j = i + 1;
    while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
    out += std::string("\"") + kSecretMask + "\"";
    i = j + 1;
  }
  return out;
}

// The character `c` as an error quotes it, or '*' for a masked word.
std::string quotedChar(char c, bool masked) {
  // The cast keeps bytes from 0x80 up from turning negative where char is signed.
  return util::QuoteRune(masked ? '*' : static_cast<unsigned char>(c));
}

}  // namespace

FlagHelp DescribeFlag(const Flag& flag) {
  FlagHelp help;
  auto [varname, usage] = unquoteUsage(flag);
  help.valueName = std::move(varname);
  help.usage = std::move(usage);
  if (!flag.noOptDefVal.empty()) {
    const std::string type = flag.value->Type();
    if (type == "string") {
      // A string flag with the value "auto" shows `[="auto"]`, another kind with 5 shows `[=5]`. A
      // bool whose value is "true" shows nothing, as that is what giving a bool alone means
      // anyway.
      help.noValueDefault = "[=\"" + flag.noOptDefVal + "\"]";
    } else if (type != "bool" || flag.noOptDefVal != "true") {
      help.noValueDefault = "[=" + flag.noOptDefVal + "]";
    }
  }
  // A default that counts as zero for its kind is not mentioned in the help.
  if (!flag.value->IsZero(flag.defValue)) {
    help.usage += flag.value->Type() == "string" ? " (default " + util::Quote(flag.defValue) + ")"
                                                 : " (default " + flag.defValue + ")";
  }
  return help;
}

bool Flag::IsBool() const { return value->Type() == "bool"; }

Flag& FlagSet::Var(std::unique_ptr<Value> value, std::string name, std::string shorthand,
                   std::string usage) {
  auto flag = std::make_shared<Flag>();
  // Must be read before the next line moves `value` away. The value object already holds the
  // default at this point.
  flag->defValue = value->String();
  flag->value = std::move(value);
  flag->name = std::move(name);
  flag->shorthand = std::move(shorthand);
  flag->usage = std::move(usage);
  // Lets a bool be given without a value, as in `--verbose`. The parsers treat a non-empty
  // noOptDefVal as "no value needed".
  if (flag->IsBool()) flag->noOptDefVal = "true";
  if (flag->shorthand.size() > 1) {
    programmingError(util::Quote(flag->shorthand) + " shorthand is more than one ASCII character");
  }
  Flag& ref = *flag;
  const std::string key = NormalizeName(ref.name);
  // AddFlag silently ignores a name it already has, which would destroy the new flag and leave
  // `ref` dangling. This check rules that out before the flag is handed over.
  if (byName_.count(key) != 0) programmingError("flag redefined: " + ref.name);
  AddFlag(std::move(flag));
  return ref;
}

void FlagSet::AddFlag(std::shared_ptr<Flag> flag) {
  const std::string key = NormalizeName(flag->name);
  // The flag already present wins, and the new one is dropped before its shorthand is looked at.
  // That makes it possible to add the same flags to a set repeatedly.
  if (byName_.count(key) != 0) return;
  // Renames the flag object itself, so any other holder of this shared flag sees the normalized
  // name too.
  flag->name = key;
  if (!flag->shorthand.empty()) {
    const char c = flag->shorthand[0];
    if (auto used = byShorthand_.find(c); used != byShorthand_.end()) {
      programmingError("unable to redefine " + util::QuoteRune(static_cast<unsigned char>(c)) +
                       " shorthand: it's already used for " + util::Quote(used->second->name) +
                       " flag");
    }
    // A plain pointer: the entry in `byName_` keeps the flag alive. It has to be taken before
    // `flag` is moved into that map.
    byShorthand_[c] = flag.get();
  }
  byName_.emplace(key, std::move(flag));
}

// The typed registrars come in pairs. The form without P passes an empty shorthand to the P form,
// which wraps `p` and the default in a Value of the right kind and hands that to Var.
void FlagSet::StringVar(std::string* p, std::string name, std::string value, std::string usage) {
  StringVarP(p, std::move(name), "", std::move(value), std::move(usage));
}
void FlagSet::StringVarP(std::string* p, std::string name, std::string shorthand, std::string value,
                         std::string usage) {
  Var(NewStringValue(p, std::move(value)), std::move(name), std::move(shorthand), std::move(usage));
}
void FlagSet::BoolVar(bool* p, std::string name, bool value, std::string usage) {
  BoolVarP(p, std::move(name), "", value, std::move(usage));
}
void FlagSet::BoolVarP(bool* p, std::string name, std::string shorthand, bool value,
                       std::string usage) {
  Var(NewBoolValue(p, value), std::move(name), std::move(shorthand), std::move(usage));
}
void FlagSet::Int32Var(int32_t* p, std::string name, int32_t value, std::string usage) {
  Int32VarP(p, std::move(name), "", value, std::move(usage));
}
void FlagSet::Int32VarP(int32_t* p, std::string name, std::string shorthand, int32_t value,
                        std::string usage) {
  Var(NewInt32Value(p, value), std::move(name), std::move(shorthand), std::move(usage));
}
void FlagSet::Int64Var(int64_t* p, std::string name, int64_t value, std::string usage) {
  Int64VarP(p, std::move(name), "", value, std::move(usage));
}
void FlagSet::Int64VarP(int64_t* p, std::string name, std::string shorthand, int64_t value,
                        std::string usage) {
  Var(NewInt64Value(p, value), std::move(name), std::move(shorthand), std::move(usage));
}
void FlagSet::Uint32Var(uint32_t* p, std::string name, uint32_t value, std::string usage) {
  Uint32VarP(p, std::move(name), "", value, std::move(usage));
}
void FlagSet::Uint32VarP(uint32_t* p, std::string name, std::string shorthand, uint32_t value,
                         std::string usage) {
  Var(NewUint32Value(p, value), std::move(name), std::move(shorthand), std::move(usage));
}
void FlagSet::Uint64Var(uint64_t* p, std::string name, uint64_t value, std::string usage) {
  Uint64VarP(p, std::move(name), "", value, std::move(usage));
}
void FlagSet::Uint64VarP(uint64_t* p, std::string name, std::string shorthand, uint64_t value,
                         std::string usage) {
  Var(NewUint64Value(p, value), std::move(name), std::move(shorthand), std::move(usage));
}
// The list kinds take the same path as the single values; only the function that makes the Value
// differs.
void FlagSet::StringSliceVar(std::vector<std::string>* p, std::string name,
                             std::vector<std::string> value, std::string usage) {
  StringSliceVarP(p, std::move(name), "", std::move(value), std::move(usage));
}
void FlagSet::StringSliceVarP(std::vector<std::string>* p, std::string name, std::string shorthand,
                              std::vector<std::string> value, std::string usage) {
  Var(NewStringSliceValue(p, std::move(value)), std::move(name), std::move(shorthand),
      std::move(usage));
}
void FlagSet::StringArrayVar(std::vector<std::string>* p, std::string name,
                             std::vector<std::string> value, std::string usage) {
  StringArrayVarP(p, std::move(name), "", std::move(value), std::move(usage));
}
void FlagSet::StringArrayVarP(std::vector<std::string>* p, std::string name, std::string shorthand,
                              std::vector<std::string> value, std::string usage) {
  Var(NewStringArrayValue(p, std::move(value)), std::move(name), std::move(shorthand),
      std::move(usage));
}
void FlagSet::Int32SliceVar(std::vector<int32_t>* p, std::string name, std::vector<int32_t> value,
                            std::string usage) {
  Int32SliceVarP(p, std::move(name), "", std::move(value), std::move(usage));
}
void FlagSet::Int32SliceVarP(std::vector<int32_t>* p, std::string name, std::string shorthand,
                             std::vector<int32_t> value, std::string usage) {
  Var(NewInt32SliceValue(p, std::move(value)), std::move(name), std::move(shorthand),
      std::move(usage));
}

// Gives out shared ownership, so the flag can be added to another set. Both sets then work on one
// object: a value parsed through one, and its `changed` mark, show in the other.
std::shared_ptr<Flag> FlagSet::Share(std::string_view name) const {
  auto it = byName_.find(NormalizeName(name));
  return it == byName_.end() ? nullptr : it->second;
}

// The set keeps ownership of the flag; the result is null for an unknown name. The name is
// normalized first, so any spelling that normalizes to the stored key finds it.
Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = byName_.find(NormalizeName(name));
  return it == byName_.end() ? nullptr : it->second.get();
}

Flag* FlagSet::ShorthandLookup(char c) const {
  auto it = byShorthand_.find(c);
  return it == byShorthand_.end() ? nullptr : it->second;
}

bool FlagSet::Changed(std::string_view name) const {
  const Flag* flag = Lookup(name);
  // An unknown name counts as not changed, so callers can't tell it from a flag that was not
  // given.
  return flag != nullptr && flag->changed;
}

bool FlagSet::SetNoOptDefVal(std::string_view name, std::string value) {
  Flag* flag = Lookup(name);
  if (flag == nullptr) return false;
  // An empty value makes the flag require an argument again, because the parsers test this text
  // for emptiness.
  flag->noOptDefVal = std::move(value);
  return true;
}

bool FlagSet::SetSecret(std::string_view name) {
  Flag* flag = Lookup(name);
  if (flag == nullptr) return false;
  flag->secret = true;
  return true;
}

std::vector<std::string> FlagSet::MaskedArgs() const {
  std::vector<std::string> out = args_;
  // Parse keeps both lists the same length; the second bound guards the access should they ever
  // differ.
  for (size_t i = 0; i < out.size() && i < argMasked_.size(); ++i)
    if (argMasked_[i]) out[i] = kSecretMask;
  return out;
}

void FlagSet::SetNormalizeFunc(NormalizeFunc normalize) {
  normalize_ = std::move(normalize);
  // Map keys can't be changed in place, so the map is rebuilt with the new names. Flags defined
  // before this call are thus found under the new rule as well.
  std::map<std::string, std::shared_ptr<Flag>, std::less<>> renamed;
  for (auto& [key, flag] : byName_) {
    flag->name = NormalizeName(flag->name);
    renamed.emplace(flag->name, flag);
  }
  byName_ = std::move(renamed);
}

std::string FlagSet::NormalizeName(std::string_view name) const {
  // Without a function the name is used unchanged.
  return normalize_ ? normalize_(name) : std::string(name);
}

std::vector<Flag*> FlagSet::SortedFlags() const {
  std::vector<Flag*> out;
  out.reserve(byName_.size());
  for (const auto& [key, flag] : byName_) out.push_back(flag.get());
  return out;  // the map keeps names in order
}

bool FlagSet::HasAvailableFlags() const {
  return std::any_of(byName_.begin(), byName_.end(),
                     [](const auto& entry) { return !entry.second->hidden; });
}

util::Error FlagSet::Set(std::string_view name, const std::string& value) {
  Flag* flag = Lookup(name);
  if (flag == nullptr) return util::Error::New("no such flag -" + std::string(name));
  // Counts as given by the user: setFlag marks the flag as changed, just as parsing does.
  return setFlag(*flag, value);
}

util::Error FlagSet::setFlag(Flag& flag, const std::string& value, bool masked) {
  // On failure the function returns before `changed` is set, so a rejected value does not make the
  // flag count as given.
  if (util::Error err = flag.value->Set(value)) {
    // Gives `-o, --output` with a shorthand and `--output` without.
    const std::string flagName =
        flag.shorthand.empty() ? "--" + flag.name : "-" + flag.shorthand + ", --" + flag.name;
    return util::Error::New("invalid argument " + util::Quote(masked ? kSecretMask : value) +
                            " for " + util::Quote(flagName) +
                            " flag: " + (masked ? maskQuoted(err.text()) : err.text()));
  }
  flag.changed = true;
  return {};
}

util::Error FlagSet::Parse(const std::vector<std::string>& args) {
  // Only the positional words start afresh. Flag values and `changed` marks from an earlier call
  // stay, and when a word fails, the flags set before it keep their new values.
  args_.clear();
  argMasked_.clear();
  bool secretFollows = false;
  for (ArgIter it = args.begin(); it != args.end();) {
    // The iterator moves on before the word is handled, because the parsers receive it by
    // reference and advance it again when they take the next word as a value.
    const std::string& word = *it++;
    // Reads the mark and clears it at once, so it covers exactly one word. With a secret flag
    // `pin`, `--pin 12 34` takes 12 as the value and leaves 34 as a masked positional word.
    const bool masked = std::exchange(secretFollows, false);
    // An empty word and a lone "-" are positional. Flags may still follow positional words, since
    // the loop goes on.
    if (word.size() < 2 || word[0] != '-') {
      args_.push_back(word);
      argMasked_.push_back(masked);
      continue;
    }
    if (word[1] == '-') {
      if (word.size() == 2) {  // "--" ends the flags
        const size_t first = args_.size();
        args_.insert(args_.end(), it, args.end());
        argMasked_.resize(args_.size(), false);
        // When the marked word is the "--" itself, the mark passes to the first word after it.
        if (masked && first < args_.size()) argMasked_[first] = true;
        break;
      }
      if (util::Error err = parseLong(word, it, args.end(), masked, &secretFollows)) return err;
    } else {
      if (util::Error err = parseShort(word, it, args.end(), masked, &secretFollows)) return err;
    }
  }
  return {};
}

util::Error FlagSet::parseLong(const std::string& word, ArgIter& next, ArgIter end, bool masked,
                               bool* secretFollows) {
  const std::string shown = masked ? kSecretMask : word;
  std::string_view name = std::string_view(word).substr(2);
  // Rejects `---x` and `--=x`; the bare "--" was already handled by Parse.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return util::Error::New("bad flag syntax: " + shown);
  }
  // Only the first "=" separates, so `--set=a=b` gives `set` the value `a=b`. With `--set=` the
  // value is empty but counts as given, so the next word is not consumed.
  const size_t eq = name.find('=');
  const bool hasValue = eq != std::string_view::npos;
  std::string value = hasValue ? std::string(name.substr(eq + 1)) : std::string();
  name = name.substr(0, eq);
  Flag* flag = Lookup(name);
  if (flag == nullptr) {
    return util::Error::New("unknown flag: " + (masked ? shown : "--" + std::string(name)));
  }
  if (!hasValue) {
    if (!flag->noOptDefVal.empty()) {
      // The next word is not taken as the value: after `--verbose false` the flag is true and
      // "false" becomes a positional word.
      value = flag->noOptDefVal;
      *secretFollows = flag->secret;
    } else if (next != end) {
      // Taken whatever it looks like, even if it starts with a dash.
      value = *next++;
      *secretFollows = flag->secret;
    } else {
      return util::Error::New("flag needs an argument: " + shown);
    }
  }
  return setFlag(*flag, value, masked && hasValue);
}

util::Error FlagSet::parseShort(const std::string& word, ArgIter& next, ArgIter end, bool masked,
                                bool* secretFollows) {
  const std::string_view cluster = std::string_view(word).substr(1);
  // Errors hide the cluster from the first letter of a secret flag on, or all of it.
  size_t hiddenFrom = masked ? 0 : cluster.size();
  // Lowering `hiddenFrom` to `i` also ends the loop, so it finds the first secret letter. Letters
  // are tested even where they may turn out to be part of a value.
  for (size_t i = 0; i < hiddenFrom; ++i) {
    const Flag* flag = ShorthandLookup(cluster[i]);
    if (flag != nullptr && flag->secret) hiddenFrom = i;
  }
  std::string_view shorthands = cluster;
  // The failing letter and the rest of the word from it, as an error shows them.
  auto failing = [&] {
    // The position follows from the lengths: with a cluster of 4 and 3 characters left, the
    // failing letter is at index 1.
    const size_t at = cluster.size() - shorthands.size();
    const bool hidden = at >= hiddenFrom;
    std::string rest = kSecretMask;
    if (!hidden) {
      // With `-vpXY` and `p` secret, a failure at `v` shows `-v` followed by the mask; a failure
      // from `p` on shows the mask alone.
      rest = "-" + std::string(cluster.substr(at, hiddenFrom - at));
      if (hiddenFrom < cluster.size()) rest += kSecretMask;
    }
    return quotedChar(shorthands[0], hidden) + " in " + rest;
  };
  // Each round handles one letter. `after` is what remains for the next round, and is emptied when
  // the flag takes the rest of the word as its value.
  while (!shorthands.empty()) {
    const char c = shorthands[0];
    Flag* flag = ShorthandLookup(c);
    if (flag == nullptr) return util::Error::New("unknown shorthand flag: " + failing());
    std::string value;
    bool valueInWord = true;
    std::string_view after = shorthands.substr(1);
    // Needs at least one character after the "=". For a flag that requires a value, `-f=`
    // therefore falls through to the attached form and yields the value "=".
    if (shorthands.size() > 2 && shorthands[1] == '=') {  // -f=value
      value = std::string(shorthands.substr(2));
      after = {};
    } else if (!flag->noOptDefVal.empty() &&
               (flag->IsBool() || shorthands.size() == 1 || shorthands[1] == '=')) {
      // -f alone, a bool inside a cluster, or -f= (whose "=" is then read as a shorthand)
      value = flag->noOptDefVal;
      valueInWord = false;
      // Inside a cluster the next word is not adjacent to this flag, so the mark is passed on only
      // for the last letter.
      if (shorthands.size() == 1) *secretFollows = flag->secret;
    } else if (shorthands.size() > 1) {  // -fvalue
      // `-ofile` gives `o` the value "file". A non-bool flag with a noOptDefVal gets here too when
      // text other than "=" is attached.
      value = std::string(shorthands.substr(1));
      after = {};
    } else if (next != end) {  // -f value
      value = *next++;
      valueInWord = false;
      *secretFollows = flag->secret;
    } else {
      return util::Error::New("flag needs an argument: " + failing());
    }
    // A value from a separate word is not part of the cluster, so the hidden range does not apply
    // to it.
    const bool hidden = valueInWord && hiddenFrom < cluster.size();
    if (util::Error err = setFlag(*flag, value, hidden)) return err;
    shorthands = after;
  }
  return {};
}

std::string FlagSet::FlagUsages() const {
  struct Line {
    std::string head;
    std::string tail;
  };
  // Two passes are needed: the column where the usage texts start depends on the longest head,
  // known only after all visible flags were seen.
  std::vector<Line> lines;
  size_t width = 0;
  for (const auto& [key, flag] : byName_) {
    if (flag->hidden) continue;
    const FlagHelp help = DescribeFlag(*flag);
    Line line;
    // Six blanks take the place of "  -x, ", so the long names line up with or without a
    // shorthand.
    line.head = flag->shorthand.empty() ? "      --" + flag->name
                                        : "  -" + flag->shorthand + ", --" + flag->name;
    if (!help.valueName.empty()) line.head += " " + help.valueName;
    line.head += help.noValueDefault;
    width = std::max(width, line.head.size());
    line.tail = help.usage;
    lines.push_back(std::move(line));
  }
  // Continuation lines of a usage text start under its first line.
  const std::string indent = "\n" + std::string(width + 3, ' ');
  std::string out;
  for (const Line& line : lines) {
    out += line.head;
    // Pads to the common column plus a gap of three: with a width of 20, a head of 12 gets 11
    // blanks.
    out.append(width - line.head.size() + 3, ' ');
    for (const char c : line.tail) {
      if (c == '\n') {
        out += indent;
      } else {
        out += c;
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace cli
