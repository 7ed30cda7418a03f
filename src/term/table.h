#pragma once

// Tables and small formats of the listing commands. None of these fails; errors writing the
// output are ignored.

#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace term {

// A table aligned by display width, collected row by row and written at print(). The first row
// (the header) fixes the number of aligned columns; each of its columns is as wide as its widest
// cell. Cells are joined by two spaces and padded with spaces to their column's width, except
// the last cell of a row unless `padLast`; cells beyond the header's count are written unpadded
// and without the two spaces. No rows, no output.
//
// The cells' texts are copied as they come, so a long listing costs its text and a few bytes a
// cell, and the source of a row need not outlive the call of row().
class DisplayTable {
 public:
  explicit DisplayTable(bool padLast = false) : padLast_(padLast) {}

  void row(std::span<const std::string_view> cells);
  void row(std::initializer_list<std::string_view> cells) {
    row(std::span<const std::string_view>(cells.begin(), cells.size()));
  }

  // Writes the table in pieces of about 64 KiB and flushes `out`.
  void print(std::ostream& out = std::cout) const;

 private:
  struct Cell {
    uint32_t end;    // in its block's text
    uint32_t width;  // display width
  };
  // Rows are kept in blocks that are filled up to the capacity they were made with and never
  // grow, so a long table is never copied to a larger buffer while it is collected. A row lies
  // in one block.
  struct Block {
    std::string text;
    std::vector<Cell> cells;
    std::vector<uint32_t> rowEnds;  // the index in cells after each row's last cell
  };

  Block& blockFor(size_t textSize, size_t cellCount);

  bool padLast_;
  bool started_ = false;
  size_t columns_ = 0;
  std::vector<Block> blocks_;
  std::vector<uint32_t> widths_;  // of the aligned columns
};

// Writes `rows` as a DisplayTable whose last cells are never padded.
void printTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out = std::cout);

// A byte count in binary multiples: "1023 B", "1.50 KB", "1.00 MB", "2.25 GB", "1.00 TB".
// Counts below 1024, negative ones included, are written as whole bytes.
std::string formatBytes(int64_t bytes);

// Writes the paging footer of the diagnostics listings: an empty line, then
// "  3 row(s) on page 1 (page size 20), 3 in total".
void printPageFooter(int64_t rowsShown, int32_t total, int32_t page, int32_t pageSize,
                     std::ostream& out = std::cout);

}  // namespace term
