#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli {

class Command;

// Shell completion. The generated scripts call the program back as
//   <program> __complete <words after the program name…> <word being completed>
// (or __completeNoDesc), which prints one candidate per line, "<word>\t<description>" (the
// description left out by __completeNoDesc), then a last line ":<directive>".

// Bits of the directive line.
inline constexpr int kDirectiveError = 1;       // nothing to complete; the request failed
inline constexpr int kDirectiveNoSpace = 2;     // do not add a space after the word
inline constexpr int kDirectiveNoFileComp = 4;  // do not fall back to file names

inline constexpr const char* kCompleteCmdName = "__complete";
inline constexpr const char* kCompleteNoDescCmdName = "__completeNoDesc";

struct Completions {
  std::vector<std::string> lines;  // "<word>\t<description>" or "<word>"
  int directive = 0;
};

// Candidates for `toComplete`, the word under the cursor, after the words `before` (the words
// after the program name) on the tree of `root`.
Completions Complete(Command& root, const std::vector<std::string>& before,
                     const std::string& toComplete);

// The scripts, for a program called `program`. With `descriptions` false the script asks for
// candidates without descriptions.
std::string BashCompletionScript(std::string_view program, bool descriptions);
std::string ZshCompletionScript(std::string_view program, bool descriptions);
std::string FishCompletionScript(std::string_view program, bool descriptions);
std::string PowerShellCompletionScript(std::string_view program, bool descriptions);

// `program` made fit for a shell function name: every character other than a letter, digit or
// underscore becomes an underscore.
std::string ShellFunctionName(std::string_view program);

}  // namespace cli
