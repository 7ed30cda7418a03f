/*
 * Builds the text of a zsh completion script. The generated function runs the program, checks the
 * directive, and hands the candidates to `_describe`, or falls back to `_files` when there are
 * none and bit 4 is clear.
 */
#include "cli/completion.h"

namespace cli {

std::string ZshCompletionScript(std::string_view program, bool descriptions) {
  const std::string name(program);
  const std::string fn = "_" + ShellFunctionName(program);
  const std::string request = descriptions ? "__complete" : "__completeNoDesc";
  // The `#compdef` tag must stay on the first line, where compinit looks for it. Colons in a word
  // are escaped because `_describe` splits word from description at a colon. The closing test
  // calls the function when zsh autoloads the file, and registers it when the file is sourced.
  return "#compdef " + name +
         "\n"
         R"(# zsh completion for )" +
         name + R"(
#
# The program lists the candidates itself: one per line, "word<TAB>description", then a last
# line ":<directive>" (bit 1: error, 2: no space after the word, 4: no file names).

)" + fn + R"(() {
    local out directive line word description
    local -a candidates suffix
    out=$("${words[1]}" )" +
         request + R"( "${(@)words[2,CURRENT]}" 2>/dev/null) || return 1
    directive=${out##*:}
    [[ $directive == <-> ]] || return 1
    (( directive & 1 )) && return 1
    out=${out%:*}

    for line in "${(@f)out}"; do
        [[ -z $line ]] && continue
        word=${line%%$'\t'*}
        word=${word//:/\\:}
        if [[ $line == *$'\t'* ]]; then
            description=${line#*$'\t'}
            candidates+=("${word}:${description}")
        else
            candidates+=("${word}")
        fi
    done

    if (( ${#candidates} > 0 )); then
        (( directive & 2 )) && suffix=(-S '')
        _describe -t commands 'completions' candidates "${suffix[@]}"
        return
    fi
    (( directive & 4 )) && return 1
    _files
}

if [[ "${funcstack[1]}" == ")" +
         fn + R"(" ]]; then
    )" + fn +
         R"( "$@"
else
    compdef )" +
         fn + " " + name + R"(
fi
)";
}

}  // namespace cli
