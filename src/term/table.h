#pragma once

// Tables and small formats of the listing commands. None of these fails; errors writing the
// output are ignored.

#include <cstdint>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace term {

// Writes `rows` as a table aligned by display width. The first row (the header) fixes the number
// of aligned columns; each of its columns is as wide as its widest cell plus two spaces. The last
// cell of a row is never padded; cells beyond the header's count are written unpadded. No rows,
// no output.
void printTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out = std::cout);

// One line, without a line feed: every cell (the last one too) padded with padString to its
// width in `widths`, joined by two spaces. `widths` has at least as many entries as `cells`.
std::string formatRow(const std::vector<std::string>& cells, const std::vector<int>& widths);

// Appends formatRow's line for `cells` to `out`, followed by a line feed.
void appendRow(std::string& out, std::span<const std::string_view> cells,
               const std::vector<int>& widths);

// A byte count in binary multiples: "1023 B", "1.50 KB", "1.00 MB", "2.25 GB", "1.00 TB".
// Counts below 1024, negative ones included, are written as whole bytes.
std::string formatBytes(int64_t bytes);

// Writes the paging footer of the diagnostics listings: an empty line, then
// "  3 row(s) on page 1 (page size 20), 3 in total".
void printPageFooter(int64_t rowsShown, int32_t total, int32_t page, int32_t pageSize,
                     std::ostream& out = std::cout);

}  // namespace term
