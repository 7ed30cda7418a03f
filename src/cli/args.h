#pragma once

#include <cstddef>

#include "cli/command.h"

namespace cli {

// Argument rules for Command::SetArgs.

// Any positional words.
PositionalArgs ArbitraryArgs();
// None: the first word is refused with `unknown command "<word>" for "<command path>"`.
PositionalArgs NoArgs();
// Exactly n: otherwise `accepts <n> arg(s), received <count>`.
PositionalArgs ExactArgs(size_t n);
// At least n: otherwise `requires at least <n> arg(s), only received <count>`.
PositionalArgs MinimumNArgs(size_t n);

}  // namespace cli
