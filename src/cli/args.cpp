/*
 * Each factory returns a closure that Command::execute calls with the positional words before the
 * persistent pre-run hook runs; an empty util::Error accepts the words, and any other ends the run
 * with that text.
 */
#include "cli/args.h"

#include "utils/quote.h"

namespace cli {

PositionalArgs ArbitraryArgs() {
  return [](const Command&, const std::vector<std::string>&) { return util::Error(); };
}

PositionalArgs NoArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) {
    if (args.empty()) return util::Error();
    return util::Error::New("unknown command " + util::Quote(args[0]) + " for " +
                            util::Quote(cmd.CommandPath()));
  };
}

PositionalArgs ExactArgs(size_t n) {
  // n is captured by value, so the rule stays valid for as long as the command keeps it.
  return [n](const Command&, const std::vector<std::string>& args) {
    if (args.size() == n) return util::Error();
    return util::Error::New("accepts " + std::to_string(n) + " arg(s), received " +
                            std::to_string(args.size()));
  };
}

PositionalArgs MinimumNArgs(size_t n) {
  return [n](const Command&, const std::vector<std::string>& args) {
    if (args.size() >= n) return util::Error();
    return util::Error::New("requires at least " + std::to_string(n) + " arg(s), only received " +
                            std::to_string(args.size()));
  };
}

}  // namespace cli
