#pragma once

// Reading back a QR code the program drew as text, the way a phone's camera would: the drawn
// modules become a bitmap that zbarimg decodes.

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "utils/text.h"

namespace e2e {

inline constexpr const char* kZbarimg = "/usr/bin/zbarimg";

// Whether zbarimg is there to read codes back; tests that need it skip without it.
inline bool haveZbarimg() { return ::access(kZbarimg, X_OK) == 0; }

// The module rows drawn by a QR text: true for light. Each character covers one column of two
// rows; the grid is cut back to a square (the last line covers a single row).
inline std::vector<std::vector<bool>> qrModules(const std::string& text) {
  std::vector<std::vector<bool>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<bool> upper, lower;
    util::ForEachRune(line, [&](char32_t c) {
      upper.push_back(c == U'█' || c == U'▀');
      lower.push_back(c == U'█' || c == U'▄');
    });
    rows.push_back(upper);
    rows.push_back(lower);
  }
  if (!rows.empty()) rows.resize(rows.front().size());
  return rows;
}

// What zbarimg reads from the modules drawn as a bitmap, 4 pixels per module.
inline std::string decodeQr(const std::string& text) {
  const auto grid = qrModules(text);
  if (grid.empty()) return "<no modules>";
  TempDir dir;
  const std::string path = dir.file("qr.pbm");
  {
    std::ofstream pbm(path);
    const int scale = 4;
    pbm << "P1\n" << grid.front().size() * scale << " " << grid.size() * scale << "\n";
    for (const auto& row : grid)
      for (int s = 0; s < scale; ++s) {
        for (bool light : row)
          for (int t = 0; t < scale; ++t) pbm << (light ? "0 " : "1 ");
        pbm << "\n";
      }
  }
  ProcessOptions o;
  o.args = {"--raw", "-q", path};
  ProcessResult r = Run(o, kZbarimg);
  std::string out = r.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace e2e
