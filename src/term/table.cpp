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

void printTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out) {
  if (rows.empty()) return;
  const size_t columns = rows.front().size();

  // Each measured cell's width is kept for the print pass, row r at cellWidths[r * columns].
  std::vector<int> cellWidths(rows.size() * columns);
  std::vector<int> columnWidths(columns, 0);
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    for (size_t i = 0; i < std::min(row.size(), columns); ++i) {
      const int w = displayWidth(row[i]);
      cellWidths[r * columns + i] = w;
      columnWidths[i] = std::max(columnWidths[i], w);
    }
  }

  std::string text;
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    for (size_t i = 0; i < row.size(); ++i) {
      text += row[i];
      if (i < columns && i + 1 < row.size()) {
        text.append(columnWidths[i] - cellWidths[r * columns + i] + 2, ' ');
      }
    }
    text += '\n';
    if (text.size() >= kChunk || r + 1 == rows.size()) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      text.clear();
    }
  }
  out.flush();
}

std::string formatRow(const std::vector<std::string>& cells, const std::vector<int>& widths) {
  std::string line;
  appendRow(line, std::vector<std::string_view>(cells.begin(), cells.end()), widths);
  line.pop_back();
  return line;
}

void appendRow(std::string& out, std::span<const std::string_view> cells,
               const std::vector<int>& widths) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += "  ";
    out += cells[i];
    const int pad = (i < widths.size() ? widths[i] : 0) - displayWidth(cells[i]);
    if (pad > 0) out.append(static_cast<size_t>(pad), ' ');
  }
  out += '\n';
}

std::string formatBytes(int64_t bytes) {
  constexpr int64_t kKB = int64_t{1} << 10, kMB = int64_t{1} << 20, kGB = int64_t{1} << 30,
                    kTB = int64_t{1} << 40;
  const double b = static_cast<double>(bytes);
  char buf[64];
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
  char buf[160];
  int len = std::snprintf(buf, sizeof buf,
                          "\n  %" PRId64 " row(s) on page %" PRId32 " (page size %" PRId32
                          "), %" PRId32 " in total\n",
                          rowsShown, page, pageSize, total);
  out.write(buf, len);
  out.flush();
}

}  // namespace term
