/*
 * Builds the text of a bash script that lets the program complete its own command line. The
 * generated function collects the words up to the cursor, runs the program with the request word,
 * cuts the directive after the last colon from the output, and splits each remaining line at its
 * first tab. It then fills COMPREPLY, with descriptions padded to a common column if there are
 * several candidates. Nothing is run here; the result is only a string for the shell to load.
 */
#include "cli/completion.h"

namespace cli {

std::string BashCompletionScript(std::string_view program, bool descriptions) {
  const std::string name(program);
  // Shell names allow fewer characters than program names: `my-tool` gives `__my_tool_complete`,
  // while `name` keeps the dash for the `complete` line.
  const std::string fn = "__" + ShellFunctionName(program) + "_complete";
  const std::string request = descriptions ? "__complete" : "__completeNoDesc";
  // Each raw literal ends at the first `)` directly followed by a double quote, so script text
  // containing that pair would cut it short.
  return "# bash completion for " + name +
         "\n"
         R"(#
# The program lists the candidates itself: one per line, "word<TAB>description", then a last
# line ":<directive>" (bit 1: error, 2: no space after the word, 4: no file names).

)" + fn + R"(() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n "=:" cur words cword
    else
        # Without bash-completion: the words of the line up to the cursor, split at blanks
        # only, so that "host:port" and "--flag=value" stay whole.
        local line=${COMP_LINE:0:COMP_POINT}
        read -ra words <<< "$line"
        [[ $line == *[[:space:]] ]] && words+=("")
        cword=$(( ${#words[@]} - 1 ))
        cur=${words[cword]}
    fi

    local out
    out=$("${words[0]}" )" +
         request + R"( "${words[@]:1:cword}" 2>/dev/null) || return 0
    local directive=${out##*:}
    [[ $directive =~ ^[0-9]+$ ]] || return 0
    (( directive & 1 )) && return 0
    out=${out%:*}

    local -a candidates=() descriptions=()
    local line
    while IFS='' read -r line; do
        [[ -z $line ]] && continue
        candidates+=("${line%%$'\t'*}")
        if [[ $line == *$'\t'* ]]; then
            descriptions+=("${line#*$'\t'}")
        else
            descriptions+=("")
        fi
    done <<< "$out"

    COMPREPLY=()
    if (( ${#candidates[@]} == 0 )); then
        (( directive & 4 )) && compopt +o default 2>/dev/null
        return 0
    fi
    (( directive & 2 )) && compopt -o nospace 2>/dev/null

    # Descriptions are shown only when bash lists several candidates; a single one, or menu
    # completion (COMP_TYPE 37 or 42), inserts the bare word.
    if (( ${#candidates[@]} == 1 )) || [[ ${COMP_TYPE:-0} == 37 || ${COMP_TYPE:-0} == 42 ]]; then
        COMPREPLY=("${candidates[@]}")
        return 0
    fi
    local longest=0 c i
    for c in "${candidates[@]}"; do
        (( ${#c} > longest )) && longest=${#c}
    done
    for i in "${!candidates[@]}"; do
        if [[ -n ${descriptions[i]} ]]; then
            printf -v line '%-*s  (%s)' "$longest" "${candidates[i]}" "${descriptions[i]}"
            COMPREPLY+=("$line")
        else
            COMPREPLY+=("${candidates[i]}")
        fi
    done
}

complete -o default -F )" +
         fn + " " + name + "\n";
}

}  // namespace cli
