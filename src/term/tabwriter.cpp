#include "term/tabwriter.h"

#include <algorithm>

#include "utils/text.h"

namespace term {
namespace {

constexpr size_t kPadding = 2;
// Aligned output is handed to the stream in pieces of about this size.
constexpr size_t kChunk = 64 * 1024;

}  // namespace

TabWriter& TabWriter::write(std::string_view text) {
  buf_ += text;
  return *this;
}

void TabWriter::flush() {
  split();
  pos_ = 0;
  format(0, lines_.size());
  emit();
  out_.flush();
  buf_.clear();
  cells_.clear();
  lines_.clear();
}

void TabWriter::emit() {
  out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
  text_.clear();
}

// Cuts buf_ into lines and cells.
void TabWriter::split() {
  size_t cellStart = 0;
  bool ascii = true;  // so far in the current cell; ASCII text is one code point per byte
  Line line{0, 0, true};
  auto addCell = [&](size_t end) {
    std::string_view text(buf_.data() + cellStart, end - cellStart);
    size_t width = ascii ? text.size() : static_cast<size_t>(util::RuneCount(text));
    cells_.push_back({static_cast<uint32_t>(text.size()), static_cast<uint32_t>(width)});
    ++line.cellCount;
  };
  for (size_t i = 0; i < buf_.size(); ++i) {
    const char c = buf_[i];
    if (c != '\t' && c != '\n') {
      ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      continue;
    }
    addCell(i);
    cellStart = i + 1;
    ascii = true;
    if (c == '\n') {
      lines_.push_back(line);
      line = {static_cast<uint32_t>(cells_.size()), 0, true};
    }
  }
  // An unfinished last line keeps its text after the last tab as a cell only when there is
  // some; otherwise the cell before that tab becomes the line's unpadded last text.
  if (cellStart < buf_.size()) addCell(buf_.size());
  if (line.cellCount > 0) {
    line.newline = false;
    lines_.push_back(line);
  }
}

// Lays out lines [line0, line1), all of which lie in one block of each column in widths_, by
// finding the blocks of the next column, recursively.
void TabWriter::format(size_t line0, size_t line1) {
  const size_t column = widths_.size();
  for (size_t current = line0; current < line1; ++current) {
    if (column + 1 >= lines_[current].cellCount) continue;

    // A block of this column starts here; lines before it are complete.
    writeLines(line0, current);
    line0 = current;

    size_t width = 0;
    for (; current < line1; ++current) {
      const Line& line = lines_[current];
      if (column + 1 >= line.cellCount) break;
      width = std::max(width, cells_[line.firstCell + column].width + kPadding);
    }

    widths_.push_back(width);
    format(line0, current);
    widths_.pop_back();
    line0 = current;
  }
  writeLines(line0, line1);
}

void TabWriter::writeLines(size_t line0, size_t line1) {
  for (size_t l = line0; l < line1; ++l) {
    const Line& line = lines_[l];
    for (size_t j = 0; j < line.cellCount; ++j) {
      const Cell& cell = cells_[line.firstCell + j];
      text_.append(buf_, pos_, cell.size);
      pos_ += cell.size + 1;
      if (j < widths_.size()) text_.append(widths_[j] - cell.width, ' ');
    }
    if (line.newline) text_ += '\n';
    if (text_.size() >= kChunk) emit();
  }
}

}  // namespace term
