/*
 * Builds the text of a fish script that asks the program for candidates. The generated function
 * passes on the words before the cursor and the current token, strips the directive from the last
 * line, and prints the other lines unchanged, since fish itself splits word and description at the
 * tab.
 */
#include "cli/completion.h"

namespace cli {

std::string FishCompletionScript(std::string_view program, bool descriptions) {
  const std::string name(program);
  const std::string fn = "__" + ShellFunctionName(program) + "_complete";
  const std::string request = descriptions ? "__complete" : "__completeNoDesc";
  // The script registers with `-f`, so file names come only from its own call, when bit 4 is
  // clear: for directive 6, floor(6 / 4) % 2 is 1 and none are offered.
  return "# fish completion for " + name +
         "\n"
         R"(#
# The program lists the candidates itself: one per line, "word<TAB>description", then a last
# line ":<directive>" (bit 1: error, 2: no space after the word, 4: no file names).

function )" +
         fn + R"(
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    set -l program $words[1]
    set -e words[1]
    set -l out ($program )" +
         request + R"( $words "$current" 2>/dev/null)
    or return
    set -l directive (string replace -r '^:' '' -- $out[-1])
    string match -qr '^[0-9]+$' -- $directive
    or return
    set -e out[-1]
    if test (math "$directive % 2") -eq 1
        return
    end
    if test (count $out) -eq 0
        if test (math "floor($directive / 4) % 2") -eq 0
            __fish_complete_path "$current"
        end
        return
    end
    printf '%s\n' $out
end

complete -c )" +
         name +
         " -e\n"
         "complete -c " +
         name + " -f -a '(" + fn + ")'\n";
}

}  // namespace cli
