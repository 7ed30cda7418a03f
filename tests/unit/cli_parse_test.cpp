// The parser as a table: a command line, and what came of it — the pre-run hook's call, the
// values the run function saw with the flags given, or the exact error text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/command.h"
#include "utils/quote.h"

namespace {

// Quoting each item keeps lists apart that would otherwise look the same: no items give [], one
// empty string gives [""], and "a,b" as a single item differs from "a" and "b". The separator goes
// before every item but the first.
std::string quoteList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? " " : "") + util::Quote(items[i]);
  return out + "]";
}

// Prints the parsed numbers in decimal, so {1, 2, 16} gives [1 2 16] even when the last was typed
// as 0x10.
std::string intList(const std::vector<int32_t>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? " " : "") + std::to_string(items[i]);
  return out + "]";
}

// A small tree with one leaf of every value kind. Running a command line records, one per line:
// "PRERUN <command>" when the root's pre-run hook runs, "RUN …" with every value the leaf saw,
// "CHANGED <flag>" for each flag given, and "ERR<…>" for the error the run ended with.
class ParseFixture {
 public:
  // Hooks capture this and flags are given the addresses of members, so the fixture must stay at
  // the address where it was built. The flag names, defaults and rules set here are what the
  // expected records in kCases depend on; changing one means going through the table again.
  ParseFixture() {
    root_ = cli::NewCommand("zorv-manager-cli", "User management CLI", "A CLI application.");
    // With both silenced, a failure should reach the test only as the error Execute returns. The
    // test checks this by expecting the error stream to stay empty.
    root_->SilenceErrors = root_->SilenceUsage = true;
    root_->HiddenDefaultCompletionCmd = true;
    // The hooks and run functions below write to the same stream, so anything the root prints to
    // its output would land in the record and break the exact comparison.
    root_->SetOut(&out_);
    root_->SetErr(&err_);
    root_->PersistentFlags().StringVarP(&manager_, "manager", "m", "127.0.0.1:7926", "manager");
    // The hook sits on the root but is handed the command being run, hence "PRERUN list" and not
    // the root's name. It also marks a point in the order of checks: bad flags and wrong argument
    // counts fail before it, so those records start with ERR, while missing required flags and
    // broken flag groups fail after it.
    root_->SetPersistentPreRunE([this](cli::Command& c, const std::vector<std::string>&) {
      out_ << "PRERUN " << c.Name() << "\n";
      return util::Error();
    });
    cli::Command* network = root_->AddCommand(cli::NewCommand("network", "Manage networks"));

    auto list = cli::NewCommand("list", "List network");
    // A stray word is reported as an unknown command, before the pre-run hook. This is also how
    // the table shows that a flag did not take the word after it: in "--bool false" the word false
    // is left over and rejected.
    list->SetArgs(cli::NoArgs());
    cli::FlagSet& f = list->Flags();
    // A flag that needs a value takes the next word even if it looks like a flag: "--space-id
    // --page" stores "--page" and leaves the earlier "--page 1" in force.
    f.StringVarP(&s_, "space-id", "s", "", "space id");
    // Both bool flags write to b_, so the value alone cannot tell which was given; the CHANGED
    // lines can. "-bvc3" is read as -b, -v and -c with the value 3, and records bool, count and
    // vbool as changed.
    f.BoolVarP(&b_, "bool", "b", false, "a bool");
    f.BoolVarP(&b_, "vbool", "v", false, "a bool");
    // Limited to 32 bits: 2147483647 parses, and 2147483648 and -2147483649 are out of range. The
    // error names both forms, "-c, --count", whereas a flag without a short form shows only the
    // long one.
    f.Int32VarP(&i32_, "count", "c", 0, "i32");
    // The base comes from the prefix: 0x1F is 31, 017 is octal 15, 0b101 is 5, and 08 fails
    // because 8 is no octal digit. An underscore may stand between digits or after the prefix, so
    // 1_000 and 0x_1F pass while _1 and 1__0 do not. For 99999999999999999999x the overflow is met
    // before the bad letter, so the error is the range one.
    f.Int64Var(&i64_, "page", 1, "i64");
    // Unsigned flags take no sign at all: -1 and +1 are both a syntax error, not a range error,
    // while the signed page flag accepts +5. The largest value, 4294967295, passes and the next
    // one is out of range.
    f.Uint32Var(&u32_, "u32", 0, "u32");
    f.Uint64Var(&u64_, "u64", 0, "u64");
    // Each value is read as one line of CSV. The first use replaces the default x and later ones
    // append, so "-r a,b -r c" gives a, b, c. An empty value gives an empty list, but "," gives
    // two empty strings. Quotes keep a comma or line break inside an item, and spaces are kept.
    // Text after an unquoted line break is dropped, a leading blank line is skipped, and a lone
    // line break fails with EOF.
    f.StringSliceVarP(&ss_, "routed-cidr", "r", {"x"}, "ss");
    // Unlike the slice flag above, each use adds its value whole: "a,b" stays a single item, and
    // an empty value adds an empty string.
    f.StringArrayVar(&sa_, "name-servers", {}, "sa");
    // Split at commas, with each piece parsed like a single number. An error quotes the whole word
    // first and then the piece that failed, so "1," complains about parsing an empty string.
    f.Int32SliceVar(&is_, "ports", {}, "is");
    f.StringVarP(&pw_, "password", "p", "", "pw");
    // Given without a value, the flag becomes "-" and the next word is left alone, so "--password
    // secret" fails on the stray word secret. A value has to be in the same word, as in
    // "--password=secret" or "-psecret".
    f.SetNoOptDefVal("password", "-");
    // Makes routed-network a second spelling of routed-cidr. The record then shows "CHANGED
    // routed-cidr" whichever was typed, as both lead to the same flag. Other names must be
    // returned unchanged or they would not be found.
    f.SetNormalizeFunc([](std::string_view name) {
      return name == "routed-network" ? std::string("routed-cidr") : std::string(name);
    });
    // The error lists missing flags by name and not in the order marked here: with neither given
    // it reads "page", "space-id".
    list->MarkFlagRequired("space-id");
    // Page has the default 1, but being required it must still be typed; the default does not
    // count as given.
    list->MarkFlagRequired("page");
    // Either flag may be used alone. Giving both fails even when each value is valid.
    list->MarkFlagsMutuallyExclusive({"u32", "u64"});
    // What counts is whether a flag was given, not its value: "--bool=false --count 0" passes,
    // while "-b" alone reports count as missing. The check comes after the one for required flags,
    // so "-c 1" without page and space-id gets the required-flag error, although bool is missing
    // too.
    list->MarkFlagsRequiredTogether({"bool", "count"});
    // Reached only when parsing, the argument count, the pre-run hook and the flag rules have all
    // passed, so a RUN line in the record proves that every one of them did.
    list->SetRunE([this](cli::Command& c, const std::vector<std::string>& args) {
      // Reads the bound members, not the flags, so the record shows what a real run function would
      // find in its variables. The line has no newline at its end because each CHANGED line brings
      // its own in front.
      out_ << "RUN s=" << util::Quote(s_) << " b=" << (b_ ? "true" : "false") << " i32=" << i32_
           << " i64=" << i64_ << " u32=" << u32_ << " u64=" << u64_ << " ss=" << quoteList(ss_)
           << " sa=" << quoteList(sa_) << " is=" << intList(is_) << " pw=" << util::Quote(pw_)
           << " args=" << quoteList(args) << " m=" << util::Quote(manager_);
      // Sorting makes the record independent of the order typed: "-s S --page 2" records page
      // before space-id. The command's set also holds flags inherited from the root, so "CHANGED
      // manager" can appear here.
      for (const cli::Flag* flag : c.Flags().SortedFlags()) {
        // The mark says the flag was given, even if the value equals the default: "--page 1" and
        // "--count 0" both record a change.
        if (flag->changed) out_ << "\nCHANGED " << flag->name;
      }
      return util::Error();
    });
    // After this the tree owns the command, and list is empty. Its flags and rules therefore have
    // to be set above.
    network->AddCommand(std::move(list));

    cli::Command* file = root_->AddCommand(cli::NewCommand("file", "Manage files"));
    auto info = cli::NewCommand("info <file-id>", "Get file info");
    // The count is checked before the pre-run hook, so both zero and two arguments give an error
    // with no PRERUN line.
    info->SetArgs(cli::ExactArgs(1));
    // Writes nothing, so a successful run leaves just the hook's line. The case with
    // "--help=false" relies on this: the help flag was given but is off, the command runs, and the
    // record is "PRERUN info".
    info->SetRunE([](cli::Command&, const std::vector<std::string>&) { return util::Error(); });
    file->AddCommand(std::move(info));

    auto version = cli::NewCommand("version", "Get version");
    version->SetArgs(cli::NoArgs());
    version->SetRunE([this](cli::Command&, const std::vector<std::string>&) {
      // Would show up in the record if "version extra" got past the argument check; that case
      // expects the error alone.
      out_ << "VERSION";
      return util::Error();
    });
    root_->AddCommand(std::move(version));
  }

  // Meant for one call per fixture: the stream is not cleared, and values and changed marks from
  // one command line would carry over into the next. The arguments leave out the program's own
  // name.
  std::string run(const std::vector<std::string>& args) {
    const util::Error err = root_->Execute(args);
    std::string record = out_.str();
    // The newline after PRERUN is kept when an error follows, giving "PRERUN list\nERR<…>". On
    // success it is cut if it is the last character, so a command that prints nothing gives
    // "PRERUN info".
    if (err) {
      // The text may itself end in a newline, as the suggestion for "netwrk" does, so the closing
      // bracket shows exactly where it stops.
      record += "ERR<" + err.text() + ">";
    } else if (!record.empty() && record.back() == '\n') {
      record.pop_back();
    }
    return record;
  }

  // Kept apart from the record so that a test can tell an error that was returned from one that
  // was printed.
  std::string errOutput() const { return err_.str(); }

 private:
  std::unique_ptr<cli::Command> root_;
  std::ostringstream out_, err_;
  std::string manager_, s_, pw_;
  // These starting values are not what a leaf sees for a flag left out; that is the default given
  // when the flag is defined, such as x for ss_.
  bool b_ = false;
  int32_t i32_ = 0;
  int64_t i64_ = 0;
  uint32_t u32_ = 0;
  uint64_t u64_ = 0;
  std::vector<std::string> ss_, sa_;
  std::vector<int32_t> is_;
};

// The record is compared as a whole, so an extra, missing or reordered line fails the case as
// surely as a wrong value.
struct ParseCase {
  std::vector<std::string> args;
  std::string want;
};

// Nearly all cases use "network list" with "-s S" and a page, the least that satisfies the
// required flags, and then vary one thing. Numbers come first, then bools and short-flag clusters,
// list values with CSV quoting, the no-value default, flag rules, the manager flag's position,
// argument counts and unknown commands. In a cluster error the text starts at the failing letter:
// "-bz" reports 'z' in -z, as b has been used up. A new case belongs with its kind and needs the
// full record, with CHANGED lines in order of name.
const std::vector<ParseCase> kCases = {
    {{"network", "list", "-s", "S", "--page", "2"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=2 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "0x1F"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=31 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "0X1f", "-c", "0o17"},
     "PRERUN list\nERR<if any flags in the group [bool count] are set they must all be set; "
     "missing [bool]>"},
    {{"network", "list", "-s", "S", "--page", "017"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=15 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "0b101"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=5 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1_000"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1000 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "_1"},
     "ERR<invalid argument \"_1\" for \"--page\" flag: strconv.ParseInt: parsing \"_1\": invalid "
     "syntax>"},
    {{"network", "list", "-s", "S", "--page", "1__0"},
     "ERR<invalid argument \"1__0\" for \"--page\" flag: strconv.ParseInt: parsing \"1__0\": "
     "invalid syntax>"},
    {{"network", "list", "-s", "S", "--page", "0x_1F"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=31 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "-0x10"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=-16 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "+5"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=5 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "9223372036854775807"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=9223372036854775807 u32=0 u64=0 ss=[\"x\"] sa=[] "
     "is=[] pw=\"\" args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "9223372036854775808"},
     "ERR<invalid argument \"9223372036854775808\" for \"--page\" flag: strconv.ParseInt: parsing "
     "\"9223372036854775808\": value out of range>"},
    {{"network", "list", "-s", "S", "--page", "-9223372036854775808"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=-9223372036854775808 u32=0 u64=0 ss=[\"x\"] sa=[] "
     "is=[] pw=\"\" args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "-9223372036854775809"},
     "ERR<invalid argument \"-9223372036854775809\" for \"--page\" flag: strconv.ParseInt: parsing "
     "\"-9223372036854775809\": value out of range>"},
    {{"network", "list", "-s", "S", "--page", "99999999999999999999x"},
     "ERR<invalid argument \"99999999999999999999x\" for \"--page\" flag: strconv.ParseInt: "
     "parsing \"99999999999999999999x\": value out of range>"},
    {{"network", "list", "-s", "S", "--page", ""},
     "ERR<invalid argument \"\" for \"--page\" flag: strconv.ParseInt: parsing \"\": invalid "
     "syntax>"},
    {{"network", "list", "-s", "S", "--page", "-"},
     "ERR<invalid argument \"-\" for \"--page\" flag: strconv.ParseInt: parsing \"-\": invalid "
     "syntax>"},
    {{"network", "list", "-s", "S", "--page", "0x"},
     "ERR<invalid argument \"0x\" for \"--page\" flag: strconv.ParseInt: parsing \"0x\": invalid "
     "syntax>"},
    {{"network", "list", "-s", "S", "--page", "08"},
     "ERR<invalid argument \"08\" for \"--page\" flag: strconv.ParseInt: parsing \"08\": invalid "
     "syntax>"},
    {{"network", "list", "-s", "S", "--page", "1e3"},
     "ERR<invalid argument \"1e3\" for \"--page\" flag: strconv.ParseInt: parsing \"1e3\": invalid "
     "syntax>"},
    {{"network", "list", "-s", "S", "--page", " 1"},
     "ERR<invalid argument \" 1\" for \"--page\" flag: strconv.ParseInt: parsing \" 1\": invalid "
     "syntax>"},
    {{"network", "list", "-s", "S", "--page", "1", "-c", "2147483647"},
     "PRERUN list\nERR<if any flags in the group [bool count] are set they must all be set; "
     "missing [bool]>"},
    {{"network", "list", "-s", "S", "--page", "1", "-c", "2147483648"},
     "ERR<invalid argument \"2147483648\" for \"-c, --count\" flag: strconv.ParseInt: parsing "
     "\"2147483648\": value out of range>"},
    {{"network", "list", "-s", "S", "--page", "1", "-c", "-2147483649"},
     "ERR<invalid argument \"-2147483649\" for \"-c, --count\" flag: strconv.ParseInt: parsing "
     "\"-2147483649\": value out of range>"},
    {{"network", "list", "-s", "S", "--page", "1", "-c", "x"},
     "ERR<invalid argument \"x\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"x\": "
     "invalid syntax>"},
    {{"network", "list", "-s", "S", "--page", "1", "--u32", "4294967295"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=4294967295 u64=0 ss=[\"x\"] sa=[] is=[] "
     "pw=\"\" args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED space-id\nCHANGED u32"},
    {{"network", "list", "-s", "S", "--page", "1", "--u32", "4294967296"},
     "ERR<invalid argument \"4294967296\" for \"--u32\" flag: strconv.ParseUint: parsing "
     "\"4294967296\": value out of range>"},
    {{"network", "list", "-s", "S", "--page", "1", "--u32", "-1"},
     "ERR<invalid argument \"-1\" for \"--u32\" flag: strconv.ParseUint: parsing \"-1\": invalid "
     "syntax>"},
    {{"network", "list", "-s", "S", "--page", "1", "--u32", "+1"},
     "ERR<invalid argument \"+1\" for \"--u32\" flag: strconv.ParseUint: parsing \"+1\": invalid "
     "syntax>"},
    {{"network", "list", "-s", "S", "--page", "1", "--u64", "18446744073709551615"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=18446744073709551615 ss=[\"x\"] sa=[] "
     "is=[] pw=\"\" args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED space-id\nCHANGED u64"},
    {{"network", "list", "-s", "S", "--page", "1", "--u64", "18446744073709551616"},
     "ERR<invalid argument \"18446744073709551616\" for \"--u64\" flag: strconv.ParseUint: parsing "
     "\"18446744073709551616\": value out of range>"},
    {{"network", "list", "-s", "S", "--page", "1", "--u64", "x"},
     "ERR<invalid argument \"x\" for \"--u64\" flag: strconv.ParseUint: parsing \"x\": invalid "
     "syntax>"},
    {{"network", "list", "-s", "S", "--page", "1", "--bool=false"},
     "PRERUN list\nERR<if any flags in the group [bool count] are set they must all be set; "
     "missing [count]>"},
    {{"network", "list", "-s", "S", "--page", "1", "--bool=T"},
     "PRERUN list\nERR<if any flags in the group [bool count] are set they must all be set; "
     "missing [count]>"},
    {{"network", "list", "-s", "S", "--page", "1", "--bool=yes"},
     "ERR<invalid argument \"yes\" for \"-b, --bool\" flag: strconv.ParseBool: parsing \"yes\": "
     "invalid syntax>"},
    {{"network", "list", "-s", "S", "--page", "1", "--bool", "false"},
     "ERR<unknown command \"false\" for \"zorv-manager-cli network list\">"},
    {{"network", "list", "-s", "S", "--page", "1", "-bc", "3"},
     "PRERUN list\nRUN s=\"S\" b=true i32=3 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED bool\nCHANGED count\nCHANGED page\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "-bvc3"},
     "PRERUN list\nRUN s=\"S\" b=true i32=3 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED bool\nCHANGED count\nCHANGED page\nCHANGED "
     "space-id\nCHANGED vbool"},
    {{"network", "list", "-s", "S", "--page", "1", "-bvc=3"},
     "PRERUN list\nRUN s=\"S\" b=true i32=3 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED bool\nCHANGED count\nCHANGED page\nCHANGED "
     "space-id\nCHANGED vbool"},
    {{"network", "list", "-s", "S", "--page", "1", "-uz"},
     "ERR<unknown shorthand flag: 'u' in -uz>"},
    {{"network", "list", "-s", "S", "--page", "1", "-bz"},
     "ERR<unknown shorthand flag: 'z' in -z>"},
    {{"network", "list", "-s", "S", "--page", "1", "-c"}, "ERR<flag needs an argument: 'c' in -c>"},
    {{"network", "list", "-s", "S", "--page", "1", "-bc"},
     "ERR<flag needs an argument: 'c' in -c>"},
    {{"network", "list", "-s", "S", "--page", "1", "--count"},
     "ERR<flag needs an argument: --count>"},
    {{"network", "list", "-s", "S", "--page", "1", "--bogus"}, "ERR<unknown flag: --bogus>"},
    {{"network", "list", "-s", "S", "--page", "1", "---x"}, "ERR<bad flag syntax: ---x>"},
    {{"network", "list", "-s", "S", "--page", "1", "-r", "a,b", "-r", "c"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"a\" \"b\" \"c\"] sa=[] is=[] "
     "pw=\"\" args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED routed-cidr\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "-r", ""},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[] sa=[] is=[] pw=\"\" args=[] "
     "m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED routed-cidr\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "-r", ","},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"\" \"\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED routed-cidr\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "-r", "\"a,b\",c"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"a,b\" \"c\"] sa=[] is=[] "
     "pw=\"\" args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED routed-cidr\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "-r", "a\"b"},
     "ERR<invalid argument \"a\\\"b\" for \"-r, --routed-cidr\" flag: parse error on line 1, "
     "column 2: bare \" in non-quoted-field>"},
    {{"network", "list", "-s", "S", "--page", "1", "-r", "\"ab"},
     "ERR<invalid argument \"\\\"ab\" for \"-r, --routed-cidr\" flag: parse error on line 1, "
     "column 4: extraneous or missing \" in quoted-field>"},
    {{"network", "list", "-s", "S", "--page", "1", "-r", "\"a\"\"b\""},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"a\\\"b\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED routed-cidr\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "-r", "\"a\"b"},
     "ERR<invalid argument \"\\\"a\\\"b\" for \"-r, --routed-cidr\" flag: parse error on line 1, "
     "column 3: extraneous or missing \" in quoted-field>"},
    {{"network", "list", "-s", "S", "--page", "1", "-r", "a\nb"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"a\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED routed-cidr\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "-r", "\na,b"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"a\" \"b\"] sa=[] is=[] "
     "pw=\"\" args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED routed-cidr\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "-r", "\n"},
     "ERR<invalid argument \"\\n\" for \"-r, --routed-cidr\" flag: EOF>"},
    {{"network", "list", "-s", "S", "--page", "1", "-r", "\"a\nb"},
     "ERR<invalid argument \"\\\"a\\nb\" for \"-r, --routed-cidr\" flag: record on line 1; parse "
     "error on line 2, column 2: extraneous or missing \" in quoted-field>"},
    {{"network", "list", "-s", "S", "--page", "1", "-r", "\"a\nb\""},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"a\\nb\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED routed-cidr\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "-r", "a\r\nb"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"a\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED routed-cidr\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "-r", " a , b "},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\" a \" \" b \"] sa=[] is=[] "
     "pw=\"\" args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED routed-cidr\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "-r", "x,\"y"},
     "ERR<invalid argument \"x,\\\"y\" for \"-r, --routed-cidr\" flag: parse error on line 1, "
     "column 5: extraneous or missing \" in quoted-field>"},
    {{"network", "list", "-s", "S", "--page", "1", "--routed-network", "q"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"q\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED routed-cidr\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "--name-servers", "a,b", "--name-servers", "",
      "--name-servers", "c"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[\"a,b\" \"\" \"c\"] "
     "is=[] pw=\"\" args=[] m=\"127.0.0.1:7926\"\nCHANGED name-servers\nCHANGED page\nCHANGED "
     "space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "--ports", "1,2", "--ports", "0x10"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[1 2 16] "
     "pw=\"\" args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED ports\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "--ports", "1,"},
     "ERR<invalid argument \"1,\" for \"--ports\" flag: strconv.ParseInt: parsing \"\": invalid "
     "syntax>"},
    {{"network", "list", "-s", "S", "--page", "1", "--ports", "1,99999999999"},
     "ERR<invalid argument \"1,99999999999\" for \"--ports\" flag: strconv.ParseInt: parsing "
     "\"99999999999\": value out of range>"},
    {{"network", "list", "-s", "S", "--page", "1", "-p"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"-\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED password\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "-p", "secret"},
     "ERR<unknown command \"secret\" for \"zorv-manager-cli network list\">"},
    {{"network", "list", "-s", "S", "--page", "1", "--password"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"-\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED password\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "--password", "secret"},
     "ERR<unknown command \"secret\" for \"zorv-manager-cli network list\">"},
    {{"network", "list", "-s", "S", "--page", "1", "--password=secret"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] "
     "pw=\"secret\" args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED password\nCHANGED "
     "space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "-p=secret"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] "
     "pw=\"secret\" args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED password\nCHANGED "
     "space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "--space-id", "--page"},
     "PRERUN list\nRUN s=\"--page\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "--", "-x", "y"},
     "ERR<unknown command \"-x\" for \"zorv-manager-cli network list\">"},
    {{"network", "list", "-s", "S", "--page", "1", "extra"},
     "ERR<unknown command \"extra\" for \"zorv-manager-cli network list\">"},
    {{"network", "list", "--page", "1"}, "PRERUN list\nERR<required flag(s) \"space-id\" not set>"},
    {{"network", "list"}, "PRERUN list\nERR<required flag(s) \"page\", \"space-id\" not set>"},
    {{"network", "list", "-c", "1"},
     "PRERUN list\nERR<required flag(s) \"page\", \"space-id\" not set>"},
    {{"network", "list", "-s", "S", "--page", "1", "-b"},
     "PRERUN list\nERR<if any flags in the group [bool count] are set they must all be set; "
     "missing [count]>"},
    {{"network", "list", "-s", "S", "--page", "1", "--u32", "1", "--u64", "2"},
     "PRERUN list\nERR<if any flags in the group [u32 u64] are set none of the others can be; [u32 "
     "u64] were all set>"},
    {{"network", "list", "-s", "S", "--page", "1", "--bool=false", "--count", "0"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED bool\nCHANGED count\nCHANGED page\nCHANGED space-id"},
    {{"-m", "x", "network", "list", "-s", "S", "--page", "1"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"x\"\nCHANGED manager\nCHANGED page\nCHANGED space-id"},
    {{"network", "-m", "x", "list", "-s", "S", "--page", "1"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"x\"\nCHANGED manager\nCHANGED page\nCHANGED space-id"},
    {{"network", "list", "-s", "S", "--page", "1", "-mz"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"z\"\nCHANGED manager\nCHANGED page\nCHANGED space-id"},
    {{"file", "info"}, "ERR<accepts 1 arg(s), received 0>"},
    {{"file", "info", "a", "b"}, "ERR<accepts 1 arg(s), received 2>"},
    {{"frobnicate"}, "ERR<unknown command \"frobnicate\" for \"zorv-manager-cli\">"},
    {{"netwrk"},
     "ERR<unknown command \"netwrk\" for \"zorv-manager-cli\"\n\nDid you mean this?\n\tnetwork\n>"},
    {{"versio"},
     "ERR<unknown command \"versio\" for \"zorv-manager-cli\"\n\nDid you mean this?\n\tversion\n>"},
    {{"version", "extra"}, "ERR<unknown command \"extra\" for \"zorv-manager-cli version\">"},
    {{"network", "list", "-s", "S", "--page", "1", "--page",
      "\xff"
      ""},
     "ERR<invalid argument \"\\xff\" for \"--page\" flag: strconv.ParseInt: parsing \"\\xff\": "
     "invalid syntax>"},
    {{"network", "list", "-s", "S", "--page", "1",
      "-\xc3"
      ""},
     "ERR<unknown shorthand flag: 'Ã' in -\xc3"
     ">"},
    // A value attached to the short form of a flag with a no-value default is taken.
    {{"network", "list", "-s", "S", "--page", "1", "-psecret"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] "
     "pw=\"secret\" args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED password\nCHANGED "
     "space-id"},
    // "-p=" with nothing after it takes the no-value default; "=" is then read as a shorthand.
    {{"network", "list", "-s", "S", "--page", "1", "-p="},
     "ERR<unknown shorthand flag: '=' in -=>"},
    {{"network", "list", "-s", "S", "--page", "1", "-p=x"},
     "PRERUN list\nRUN s=\"S\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] "
     "pw=\"x\" args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED password\nCHANGED "
     "space-id"},
    // Without a no-value default, "-s=" sets the value "=".
    {{"network", "list", "-s=", "--page", "1"},
     "PRERUN list\nRUN s=\"=\" b=false i32=0 i64=1 u32=0 u64=0 ss=[\"x\"] sa=[] is=[] pw=\"\" "
     "args=[] m=\"127.0.0.1:7926\"\nCHANGED page\nCHANGED space-id"},
    // Help and groups print help and run nothing.
    {{"network", "list", "--bogus", "-h"}, "ERR<unknown flag: --bogus>"},
    {{"network", "list", "-h", "--bogus"}, "ERR<unknown flag: --bogus>"},
    {{"file", "info", "a", "--help=false"}, "PRERUN info"},
};

TEST(ParseTest, CommandLinesGiveTheseOutcomes) {
  for (const ParseCase& c : kCases) {
    // A new tree for each case, since list flags append and changed marks stay set; with a shared
    // one, the result would depend on the cases before it.
    ParseFixture fixture;
    // The quoted arguments are printed on failure to identify the case, as the table has no names.
    EXPECT_EQ(fixture.run(c.args), c.want) << quoteList(c.args);
    EXPECT_EQ(fixture.errOutput(), "")
        << "silenced root printed something for " << quoteList(c.args);
  }
}

// Secret flags: -p takes the next word only after "=" or attached, -o always takes a value. The
// outcome is the error, or the words as an error about them may show them.
TEST(ParseTest, ErrorsNeverShowTheWordsASecretFlagMayHaveTaken) {
  // A want in brackets lists the leftover words after masking; otherwise it is the error text. For
  // "-p w x" the flag takes no word, so w may be the intended value and is hidden, while x is
  // shown. For "-o v w x" the value is v, and the word after it is hidden too. A "--" that ends
  // the flags does not use up the masking, so in "-p -- w x" it is still w that is hidden.
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"-p", "w"}, "[\"********\"]"},
      {{"-p", "w", "x"}, "[\"********\" \"x\"]"},
      {{"-p", "--", "w", "x"}, "[\"********\" \"x\"]"},
      {{"-p", "--", "--", "w"}, "[\"********\" \"w\"]"},
      {{"-o", "v", "w", "x"}, "[\"********\" \"x\"]"},
      {{"--old", "v", "w"}, "[\"********\"]"},
      {{"-o", "v", "--", "w", "x"}, "[\"********\" \"x\"]"},
      {{"-o", "--", "w"}, "[\"********\"]"},  // "--" is the value
      {{"-b", "--", "w"}, "[\"w\"]"},
      {{"-u", "v", "w"}, "[\"w\"]"},
      // A value in the same word leaves the next word as it is.
      {{"-ov", "w"}, "[\"w\"]"},
      {{"--old=v", "w"}, "[\"w\"]"},
      {{"-pv", "w"}, "[\"w\"]"},
      {{"-o", "v", "-Zw"}, "unknown shorthand flag: '*' in ********"},
      {{"-o", "v", "--bogus"}, "unknown flag: ********"},
      {{"-o", "v", "-u"}, "flag needs an argument: '*' in ********"},
      // A cluster is hidden from the first letter of a secret flag on.
      {{"-xpw"}, "unknown shorthand flag: 'x' in -x********"},
      {{"-bxow"}, "unknown shorthand flag: 'x' in -x********"},
      {{"-bpx"}, "[]"},
      {{"-bo"}, "flag needs an argument: '*' in ********"},
      {{"-cow"},
       "invalid argument \"********\" for \"-c, --count\" flag: strconv.ParseInt: parsing "
       "\"********\": invalid syntax"},
      {{"-xbw"}, "unknown shorthand flag: 'x' in -xbw"},
      {{"-bu"}, "flag needs an argument: 'u' in -u"},
      {{"-cw"},
       "invalid argument \"w\" for \"-c, --count\" flag: strconv.ParseInt: parsing \"w\": "
       "invalid syntax"},
  };
  for (const auto& c : cases) {
    // Fresh variables and a fresh flag set for each case keep one parse from affecting the next.
    std::string p, o, u;
    bool b = false;
    int32_t count = 0;
    // A bare flag set, without a command around it: leftover words are not rejected as unknown
    // commands here, so their masked form can be read back.
    cli::FlagSet f;
    f.StringVarP(&p, "password", "p", "", "");
    // This default is why "-p w" leaves w among the leftover words, where an error could repeat
    // it, and why "-p --" treats "--" as the end of the flags.
    f.SetNoOptDefVal("password", "-");
    f.SetSecret("password");
    // With no such default, old takes whatever comes next, so in "-o -- w" the "--" is its value
    // and w is the word to hide.
    f.StringVarP(&o, "old", "o", "", "");
    f.SetSecret("old");
    // The ordinary counterpart of old: in "-u v w" the leftover w stays readable, which shows that
    // masking depends on the secret mark and not on taking a value. After "-o v", though, even
    // "-u" is hidden in the error.
    f.StringVarP(&u, "user", "u", "", "");
    // Leads the clusters. In "-bxow" the b is accepted and x is unknown; the error shows x but
    // hides the rest from o on. "-xbw" has no secret letter and is shown in full.
    f.BoolVarP(&b, "bool", "b", false, "");
    // Its parse error quotes the value twice, so both places need masking. In "-cow" the value is
    // "ow", which starts with the letter of a secret flag, so it is hidden; "-cw" shows its w.
    f.Int32VarP(&count, "count", "c", 0, "");
    const util::Error err = f.Parse(c.args);
    // Picking the error text or the word list by outcome lets one column serve both. A parse that
    // fails where a list is wanted, or the reverse, shows up as a mismatch.
    EXPECT_EQ(err ? err.text() : quoteList(f.MaskedArgs()), c.want) << quoteList(c.args);
  }
}

}  // namespace
