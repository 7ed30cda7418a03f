#pragma once

// Display widths on a fixed-pitch terminal, so that columns holding CJK text (two cells per
// character) or combining marks (no cell) still line up.

#include <string>
#include <string_view>

namespace term {

// The number of terminal cells `r` occupies: 0 for non-spacing marks, enclosing marks and format
// characters (tested first, so a wide combining mark is still 0), 2 for East Asian Wide and
// Fullwidth characters, 1 for everything else — ambiguous characters, control characters such as
// tab, and unassigned code points included.
int runeWidth(char32_t r);

// The sum of runeWidth over the code points of `s`, read as UTF-8; every byte that does not
// begin a valid sequence counts as one U+FFFD (width 1).
int displayWidth(std::string_view s);

// `s` followed by spaces up to display width `width`; a wider text is returned unchanged.
std::string padString(std::string_view s, int width);

}  // namespace term
