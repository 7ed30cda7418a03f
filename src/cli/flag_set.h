#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/value.h"
#include "utils/error.h"

namespace cli {

// One named flag. A flag belongs to the flag set it was registered on; inherited flags are the
// same object seen from the flag sets of descendant commands, so "given" is shared.
struct Flag {
  std::string name;
  std::string shorthand;  // one ASCII character, or empty
  std::string usage;
  std::string defValue;  // the value's text at registration, for help
  // The value used when the flag is given without one ("--password" alone). A flag with a
  // no-value default takes a value only after "=" or attached to its short form ("-psecret").
  std::string noOptDefVal;
  std::unique_ptr<Value> value;
  bool changed = false;  // given on the command line, whatever its value
  bool hidden = false;
  // The value is a secret, and so may be a word near it: parser and argument errors show
  // kSecretMask in place of such a word and '*' in place of any character of it they quote.
  // Those words are: after the flag given without a value (taking its no-value default), the
  // next word, probably meant as its value; after the flag's value given as a word of its own,
  // the next word (the rest of a value holding a blank, or another secret whose flag was left
  // out); a "--" in either place hands the mask on to the word after it; and in a cluster of
  // short flags, the part from the flag's letter on ("-xps3cret" shows as "-x********").
  bool secret = false;
  // Marks used by commands: required, and the flag groups the flag belongs to.
  std::map<std::string, std::vector<std::string>> annotations;

  bool IsBool() const;
};

// What errors show in place of a word that may be a secret.
inline constexpr const char* kSecretMask = "********";

// How help shows one flag after its names: the word for its value (a back-quoted word of the
// usage text, else the kind's short name such as "int32" or "strings"; empty for a bool), the
// no-value default as help writes it ("[=\"-\"]"), and the usage text, back-quotes removed, with
// its default unless that is the kind's zero value ("page number (default 1)").
struct FlagHelp {
  std::string valueName;
  std::string noValueDefault;
  std::string usage;
};
FlagHelp DescribeFlag(const Flag& flag);

// Maps a flag name as written to the name it is registered under; lets a flag keep old
// spellings.
using NormalizeFunc = std::function<std::string(std::string_view)>;

// A set of flags and the parser for them.
//
// Parsing rules: "--name=value" and "--name value"; "-x value", "-xvalue" and "-x=value";
// one-letter bool flags combine ("-abc"); "--" ends the flags and everything after it is a
// positional word; "-" alone and words not starting with "-" are positional words. A
// value-taking flag takes the next word even when it looks like a flag. Bools take a value only
// after "=".
class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  void StringVar(std::string* p, std::string name, std::string value, std::string usage);
  void StringVarP(std::string* p, std::string name, std::string shorthand, std::string value,
                  std::string usage);
  void BoolVar(bool* p, std::string name, bool value, std::string usage);
  void BoolVarP(bool* p, std::string name, std::string shorthand, bool value, std::string usage);
  void Int32Var(int32_t* p, std::string name, int32_t value, std::string usage);
  void Int32VarP(int32_t* p, std::string name, std::string shorthand, int32_t value,
                 std::string usage);
  void Int64Var(int64_t* p, std::string name, int64_t value, std::string usage);
  void Int64VarP(int64_t* p, std::string name, std::string shorthand, int64_t value,
                 std::string usage);
  void Uint32Var(uint32_t* p, std::string name, uint32_t value, std::string usage);
  void Uint32VarP(uint32_t* p, std::string name, std::string shorthand, uint32_t value,
                  std::string usage);
  void Uint64Var(uint64_t* p, std::string name, uint64_t value, std::string usage);
  void Uint64VarP(uint64_t* p, std::string name, std::string shorthand, uint64_t value,
                  std::string usage);
  void StringSliceVar(std::vector<std::string>* p, std::string name, std::vector<std::string> value,
                      std::string usage);
  void StringSliceVarP(std::vector<std::string>* p, std::string name, std::string shorthand,
                       std::vector<std::string> value, std::string usage);
  void StringArrayVar(std::vector<std::string>* p, std::string name, std::vector<std::string> value,
                      std::string usage);
  void StringArrayVarP(std::vector<std::string>* p, std::string name, std::string shorthand,
                       std::vector<std::string> value, std::string usage);
  void Int32SliceVar(std::vector<int32_t>* p, std::string name, std::vector<int32_t> value,
                     std::string usage);
  void Int32SliceVarP(std::vector<int32_t>* p, std::string name, std::string shorthand,
                      std::vector<int32_t> value, std::string usage);

  // Registers a flag with any value kind. A name or short form registered twice is a
  // programming error and aborts.
  Flag& Var(std::unique_ptr<Value> value, std::string name, std::string shorthand,
            std::string usage);
  // Adds a flag owned by another set (an inherited flag), unless a flag of that name is here.
  void AddFlag(std::shared_ptr<Flag> flag);

  // The flag registered under `name`, shared, so that another set can hold it too (null when
  // there is none).
  std::shared_ptr<Flag> Share(std::string_view name) const;
  // The flag registered under `name` after normalisation, or null.
  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(char c) const;
  // Whether the flag was given on the command line. False for an unknown name.
  bool Changed(std::string_view name) const;
  // Sets a flag's no-value default; false when there is no such flag.
  bool SetNoOptDefVal(std::string_view name, std::string value);
  // Marks a flag's value as a secret (see Flag::secret); false when there is no such flag.
  bool SetSecret(std::string_view name);

  // Installs the normaliser; flags already registered are filed under their normalised names.
  void SetNormalizeFunc(NormalizeFunc normalize);
  std::string NormalizeName(std::string_view name) const;

  // Parses `args`, setting flags and collecting positional words (see Args). Stops at the first
  // error.
  util::Error Parse(const std::vector<std::string>& args);
  // The positional words of the last Parse, in order.
  const std::vector<std::string>& Args() const { return args_; }
  // The same words with kSecretMask in place of each word a secret flag may have taken (see
  // Flag::secret): what an error about the words may show.
  std::vector<std::string> MaskedArgs() const;

  // Sets a flag by name as if given on the command line.
  util::Error Set(std::string_view name, const std::string& value);

  // Every flag, sorted by name.
  std::vector<Flag*> SortedFlags() const;
  bool HasFlags() const { return !byName_.empty(); }
  bool HasAvailableFlags() const;

  // The help lines of the flags, sorted by name, hidden flags left out.
  std::string FlagUsages() const;

 private:
  using ArgIter = std::vector<std::string>::const_iterator;
  // `masked`: `word` may be a secret (see Flag::secret), so errors hide what they would quote of
  // it. `*secretFollows` is set when the word after the ones read may be a secret.
  util::Error parseLong(const std::string& word, ArgIter& next, ArgIter end, bool masked,
                        bool* secretFollows);
  util::Error parseShort(const std::string& word, ArgIter& next, ArgIter end, bool masked,
                         bool* secretFollows);
  // `masked`: the value is (part of) a word that errors must not show.
  util::Error setFlag(Flag& flag, const std::string& value, bool masked = false);

  std::map<std::string, std::shared_ptr<Flag>, std::less<>> byName_;
  std::map<char, Flag*> byShorthand_;
  NormalizeFunc normalize_;
  std::vector<std::string> args_;
  std::vector<bool> argMasked_;  // for each of args_: it may be a secret
};

}  // namespace cli
