/*
 * Collects table rows in blocks of fixed capacity while tracking the widest cell of each aligned
 * column, then writes them out padded in a single pass. Widths are final only once the last row is
 * in, which is why row() writes nothing and print() does all the output. A cell is stored as the
 * end offset of its text, so print() recovers the texts by walking each block from its start. The
 * remaining functions format byte counts and a paging footer.
 */
#include "term/table.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "term/width.h"

namespace term {
namespace {

// Output is handed to the stream in pieces of about this size.
constexpr size_t kChunk = 64 * 1024;

}  // namespace

// Gives back a block with room for the whole row in each of its three buffers, so row() can append
// without a reallocation. Only the last block is considered; space left in earlier ones stays
// unused, which keeps the rows in order.
DisplayTable::Block& DisplayTable::blockFor(size_t textSize, size_t cellCount) {
  if (!blocks_.empty()) {
    Block& last = blocks_.back();
    if (last.text.size() + textSize <= last.text.capacity() &&
        last.cells.size() + cellCount <= last.cells.capacity() &&
        last.rowEnds.size() < last.rowEnds.capacity()) {
      return last;
    }
  }
  // Each block holds twice the text of the one before, from 4 KiB up to 4 MiB, and at least
  // the row.
  constexpr size_t kFirst = 4 << 10, kLargest = 4 << 20;
  // Half the first size stands in for a missing predecessor, so doubling gives 4096. A block made
  // larger for one 10 MiB row does not raise later ones: the clamp brings the next back to 4 MiB.
  const size_t previous = blocks_.empty() ? kFirst / 2 : blocks_.back().text.capacity();
  const size_t capacity = std::max(std::clamp(previous * 2, kFirst, kLargest), textSize);
  Block& block = blocks_.emplace_back();
  block.text.reserve(capacity);
  // A 4096-byte block has room for 512 cells and 128 rows; whichever buffer fills first ends the
  // block.
  block.cells.reserve(std::max(capacity / 8, cellCount));
  block.rowEnds.reserve(capacity / 32);
  return block;
}

void DisplayTable::row(std::span<const std::string_view> cells) {
  if (!started_) {
    started_ = true;
    columns_ = cells.size();
    widths_.assign(columns_, 0);
  }
  size_t textSize = 0;
  for (std::string_view cell : cells) textSize += cell.size();
  Block& block = blockFor(textSize, cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    block.text += cells[i];
    uint32_t width = 0;
    if (i < columns_) {
      width = static_cast<uint32_t>(displayWidth(cells[i]));
      widths_[i] = std::max(widths_[i], width);
    }
    // The end is taken after the append, so a cell starts where the one before it ended. Cells
    // past the aligned columns keep width 0, which print() does not read.
    block.cells.push_back({static_cast<uint32_t>(block.text.size()), width});
  }
  block.rowEnds.push_back(static_cast<uint32_t>(block.cells.size()));
}

void DisplayTable::print(std::ostream& out) const {
  if (!started_) return;
  std::string chunk;
  for (const Block& block : blocks_) {
    size_t cell = 0;
    // Offsets count from the block's own text, so both cursors restart here but run on from row to
    // row within the block.
    uint32_t start = 0;
    for (uint32_t rowEnd : block.rowEnds) {
      for (size_t i = 0; cell < rowEnd; ++i, ++cell) {
        const Cell& c = block.cells[cell];
        chunk.append(block.text, start, c.end - start);
        start = c.end;
        if (i >= columns_) continue;
        if (cell + 1 < rowEnd) {
          // row() made the column at least as wide as this cell, so the unsigned subtraction
          // cannot wrap. A cell of width 3 in a column of 7 gets 4 + 2 = 6 spaces.
          chunk.append(widths_[i] - c.width + 2, ' ');
        } else if (padLast_) {
          chunk.append(widths_[i] - c.width, ' ');
        }
      }
      chunk += '\n';
      if (chunk.size() >= kChunk) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        chunk.clear();
      }
    }
  }
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  out.flush();
}

void printTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out) {
  DisplayTable table;
  std::vector<std::string_view> cells;
  for (const auto& row : rows) {
    // The views point into `rows`, and row() copies the texts, so one vector serves for each row
    // in turn.
    cells.assign(row.begin(), row.end());
    table.row(cells);
  }
  table.print(out);
}

std::string formatBytes(int64_t bytes) {
  constexpr int64_t kKB = int64_t{1} << 10, kMB = int64_t{1} << 20, kGB = int64_t{1} << 30,
                    kTB = int64_t{1} << 40;
  const double b = static_cast<double>(bytes);
  char buf[64];
  // The unit is chosen from the exact count, before rounding: 1048575 is below 1 MB and prints as
  // "1024.00 KB".
  if (bytes >= kTB) {
    std::snprintf(buf, sizeof buf, "%.2f TB", b * (1.0 / static_cast<double>(kTB)));
  } else if (bytes >= kGB) {
    std::snprintf(buf, sizeof buf, "%.2f GB", b * (1.0 / static_cast<double>(kGB)));
  } else if (bytes >= kMB) {
    std::snprintf(buf, sizeof buf, "%.2f MB", b * (1.0 / static_cast<double>(kMB)));
  } else if (bytes < kKB) {
    std::snprintf(buf, sizeof buf, "%" PRId64 " B", bytes);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f KB", b * (1.0 / static_cast<double>(kKB)));
  }
  return buf;
}

void printPageFooter(int64_t rowsShown, int32_t total, int32_t page, int32_t pageSize,
                     std::ostream& out) {
  // The fixed text takes 44 characters, the 64-bit number at most 20 and the three 32-bit ones at
  // most 11 each: 97 in total, so `len` stays within the buffer.
  char buf[160];
  int len = std::snprintf(buf, sizeof buf,
                          "\n  %" PRId64 " row(s) on page %" PRId32 " (page size %" PRId32
                          "), %" PRId32 " in total\n",
                          rowsShown, page, pageSize, total);
  out.write(buf, len);
  out.flush();
}

}  // namespace term
