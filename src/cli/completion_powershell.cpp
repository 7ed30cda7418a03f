/*
 * Builds the text of a PowerShell script that registers a native argument completer for the
 * program. The generated block passes on the command elements that start before the cursor, adding
 * an empty argument when the word is empty, because no element stands for it. It checks the
 * directive on the last line and turns the other lines into completion results.
 */
#include "cli/completion.h"

namespace cli {

std::string PowerShellCompletionScript(std::string_view program, bool descriptions) {
  const std::string name(program);
  const std::string request = descriptions ? "__complete" : "__completeNoDesc";
  // Without bit 2 the script appends the space itself, so `get` is inserted as `get `. The word
  // doubles as a missing description because CompletionResult rejects an empty tooltip.
  return "# powershell completion for " + name +
         "\n"
         R"(#
# The program lists the candidates itself: one per line, "word<TAB>description", then a last
# line ":<directive>" (bit 1: error, 2: no space after the word, 4: no file names).

Register-ArgumentCompleter -CommandName ')" +
         name + R"(' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $elements = @($CommandAst.CommandElements |
        Where-Object { $_.Extent.StartOffset -lt $CursorPosition } |
        ForEach-Object { $_.ToString() })
    $program = $elements[0]
    $arguments = @()
    if ($elements.Count -gt 1) { $arguments = @($elements[1..($elements.Count - 1)]) }
    if ($WordToComplete -eq '') {
        # Older PowerShell drops empty arguments on their way to a native program.
        if ($PSVersionTable.PSVersion -ge [version]'7.3' -and $PSNativeCommandArgumentPassing -ne 'Legacy') {
            $arguments += ''
        } else {
            $arguments += '""'
        }
    }

    $out = @(& $program )" +
         request + R"( @arguments 2>$null)
    if ($out.Count -eq 0) { return }
    $last = $out[-1]
    if ($last -notmatch '^:(\d+)$') { return }
    $directive = [int]$Matches[1]
    if ($directive -band 1) { return }

    $out | Select-Object -SkipLast 1 | Where-Object { $_ -ne '' } | ForEach-Object {
        $parts = $_ -split "`t", 2
        $word = $parts[0]
        $description = if ($parts.Count -gt 1 -and $parts[1] -ne '') { $parts[1] } else { $word }
        $text = if ($directive -band 2) { $word } else { "$word " }
        [System.Management.Automation.CompletionResult]::new($text, $word, 'ParameterValue', $description)
    }
}
)";
}

}  // namespace cli
