#pragma once

// The aligned-column writer of the listings: elastic tab stops with the program's one fixed
// setup (minimum cell width 0, padding 2, pad character space, left alignment).

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace term {

// Collects lines of tab-separated cells and writes them, aligned, at flush().
//
// A cell is the text before a tab. The text after a line's last tab (or a whole line without a
// tab) is not a cell and is written as it is, never padded. Column k of consecutive lines forms
// one block as long as every line has more than k cells and, for k > 0, the lines lie in one
// block of column k - 1; a line without the column ends the block, so a line without tabs
// separates independently aligned tables. A block is as wide as its widest cell plus 2, where a
// cell's width is its number of code points (not its display width), and every cell in it is
// followed by spaces up to that width.
//
// Nothing is written before flush(); text that was never flushed is dropped.
class TabWriter {
 public:
  explicit TabWriter(std::ostream& out = std::cout) : out_(out) {}

  // Appends `text`, which may hold any number of whole or partial lines.
  TabWriter& write(std::string_view text);
  TabWriter& operator<<(std::string_view text) { return write(text); }

  // Writes everything collected so far, aligned, and starts afresh. A last line without a line
  // feed is written without one.
  void flush();

 private:
  // Cells lie in buf_ one after the other, each followed by its tab or line feed.
  // Kept small: a large listing holds hundreds of thousands of them until the flush. (32 bits
  // are plenty: a listing comes from messages of at most 1 GiB.)
  struct Cell {
    uint32_t size;   // bytes
    uint32_t width;  // code points
  };
  struct Line {
    uint32_t firstCell;
    uint32_t cellCount;  // the text after the last tab included
    bool newline;
  };

  void split();
  void format(size_t line0, size_t line1);
  void writeLines(size_t line0, size_t line1);
  void emit();

  std::ostream& out_;
  std::string buf_;
  std::vector<Cell> cells_;
  std::vector<Line> lines_;
  std::vector<size_t> widths_;  // of the enclosing column blocks, while formatting
  size_t pos_ = 0;              // in buf_ of the next cell to write, while formatting
  std::string text_;            // aligned output not yet written, while formatting
};

}  // namespace term
