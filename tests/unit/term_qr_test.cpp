#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "term/qr.h"
#include "utils/text.h"

namespace term {
namespace {

const std::string kShortUri = "otpauth://totp/ZORV?secret=JBSWY3DPEHPK3PXP&issuer=ZORV";

std::string longUri() {
  std::string uri = "otpauth://totp/ZORV:administrator@example.com?secret=";
  for (int i = 0; i < 8; ++i) uri += "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  return uri + "&issuer=ZORV&algorithm=SHA1&digits=6&period=30";
}

// The module rows drawn by a QR text: true for light. Each character covers one column of two
// rows; a line of text therefore yields two rows, and the grid is cut back to a square.
std::vector<std::vector<bool>> modules(const std::string& text) {
  std::vector<std::vector<bool>> rows;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::vector<bool> upper, lower;
    util::ForEachRune(std::string_view(text).substr(start, end - start), [&](char32_t c) {
      upper.push_back(c == U'█' || c == U'▀');
      lower.push_back(c == U'█' || c == U'▄');
    });
    rows.push_back(upper);
    rows.push_back(lower);
    start = end + 1;
  }
  if (!rows.empty()) rows.resize(rows.front().size());
  return rows;
}

// Writes the modules as a bitmap, each module `scale` pixels square, and decodes it with zbarimg.
std::string decode(const std::vector<std::vector<bool>>& grid) {
  const int scale = 4;
  char path[] = "/tmp/qr_test_XXXXXX.pbm";
  int fd = mkstemps(path, 4);
  if (fd < 0) return "mkstemps failed";
  ::close(fd);
  {
    std::ofstream pbm(path);
    pbm << "P1\n" << grid.front().size() * scale << " " << grid.size() * scale << "\n";
    for (const auto& row : grid) {
      for (int s = 0; s < scale; ++s) {
        for (bool light : row) {
          for (int t = 0; t < scale; ++t) pbm << (light ? "0 " : "1 ");
        }
        pbm << "\n";
      }
    }
  }
  std::string command = std::string("zbarimg --raw -q ") + path + " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  std::remove(path);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool haveZbarimg() { return std::system("command -v zbarimg >/dev/null 2>&1") == 0; }

TEST(QrTextTest, DecodesBackToTheText) {
  if (!haveZbarimg()) GTEST_SKIP() << "zbarimg is not installed";
  for (const std::string& text : {kShortUri, longUri(), std::string("12345678901234567890"),
                                  std::string("otpauth://totp/ZORV?secret=&issuer=ZORV")}) {
    util::Result<std::string> qr = qrText(text);
    ASSERT_TRUE(qr.ok()) << qr.error().text();
    EXPECT_EQ(decode(modules(*qr)), text);
  }
}

TEST(QrTextTest, DrawsAQuietZoneAndHalfBlockLines) {
  for (const std::string& text : {kShortUri, longUri()}) {
    util::Result<std::string> qr = qrText(text);
    ASSERT_TRUE(qr.ok()) << qr.error().text();
    ASSERT_FALSE(qr->empty());
    EXPECT_EQ(qr->back(), '\n');

    std::vector<std::string> lines;
    for (size_t start = 0, end; start < qr->size(); start = end + 1) {
      end = qr->find('\n', start);
      lines.push_back(qr->substr(start, end - start));
    }
    // Symbols are 21 + 4k modules wide; with the quiet zone the grid is odd-sized, so the last
    // line draws a single row.
    const int size = util::RuneCount(lines.front());
    EXPECT_EQ((size - 8 - 21) % 4, 0) << size;
    EXPECT_EQ(static_cast<int>(lines.size()), (size + 1) / 2);

    std::string full, upper;
    for (int i = 0; i < size; ++i) full += "█", upper += "▀";
    EXPECT_EQ(lines[0], full);
    EXPECT_EQ(lines[1], full);
    EXPECT_EQ(lines.back(), upper);
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
      EXPECT_EQ(util::RuneCount(lines[i]), size);
      EXPECT_EQ(lines[i].substr(0, 4 * 3), "████") << "left quiet zone, line " << i;
      EXPECT_EQ(lines[i].substr(lines[i].size() - 4 * 3), "████") << "right quiet zone, line " << i;
      util::ForEachRune(lines[i], [&](char32_t c) {
        EXPECT_TRUE(c == U'█' || c == U'▀' || c == U'▄' || c == U' ') << static_cast<int>(c);
      });
    }
    // The bottom quiet zone: rows size-4 .. size-1 are light.
    EXPECT_EQ(lines[lines.size() - 2], full);
  }
}

TEST(QrTextTest, UsesTheSmallestVersionAtLevelM) {
  // Byte-mode capacity at level M: 14 bytes in version 1 (21 modules), 26 in version 2, 62 in
  // version 4.
  struct Case {
    std::string text;
    int modulesWide;
  };
  const Case cases[] = {
      {"abcdefghijklmn", 21},     {"abcdefghijklmno", 25}, {std::string(26, 'x'), 25},
      {std::string(27, 'x'), 29}, {kShortUri, 33},
  };
  for (const auto& c : cases) {
    util::Result<std::string> qr = qrText(c.text);
    ASSERT_TRUE(qr.ok()) << qr.error().text();
    EXPECT_EQ(util::RuneCount(qr->substr(0, qr->find('\n'))), c.modulesWide + 8) << c.text;
  }
}

TEST(QrTextTest, FailsWhenTheTextIsTooLong) {
  util::Result<std::string> qr = qrText(std::string(3000, 'x'));
  ASSERT_FALSE(qr.ok());
  EXPECT_EQ(qr.error().text(), "data too long for a QR code");
}

}  // namespace
}  // namespace term
