/*
 * Pins the exact text that the table printers, the byte-size formatter and the page footer
 * produce. The tests walk local arrays of cases and compare whole strings, so one space too many
 * fails. printTable takes all rows in one call, while DisplayTable collects rows through row() and
 * writes them on print(). A new stream is used for each table or footer, so no output carries over
 * between cases.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "term/table.h"

namespace term {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(PrintTableTest, AlignsColumnsByDisplayWidth) {
  struct Case {
    const char* name;
    Rows rows;
    std::string want;
  };
  // Columns stand two spaces apart and are as wide as their widest cell, measured in display
  // cells. In the middle-column case three ideographs take 6 cells, so "NAME" gets 2 spaces of
  // padding and 2 of gap. The last cell of a row is not padded: an empty one still leaves the gap
  // before it, but a row that stops early ends right after its last cell.
  const Case cases[] = {
      {"empty", {}, ""},
      {"header alone", {{"ID", "NAME"}}, "ID  NAME\n"},
      {"wide characters",
       {{"ID", "NAME"}, {"1", "\u4E2D\u6587"}, {"22", "x"}},
       "ID  NAME\n1   \u4E2D\u6587\n22  x\n"},
      {"wide characters in a middle column",
       {{"A", "NAME", "B"}, {"1", "\u4E2D\u6587\u5B57", "x"}},
       "A  NAME    B\n1  \u4E2D\u6587\u5B57  x\n"},
      {"combining mark", {{"e\u0301", "N"}, {"ab", "x"}}, "e\u0301   N\nab  x\n"},
      {"invalid byte", {{"\xFF", "N"}, {"ab", "x"}}, "\xFF   N\nab  x\n"},
      {"empty middle cell", {{"A", "B", "C"}, {"x", "", "z"}}, "A  B  C\nx     z\n"},
      {"empty last cell", {{"A", "B"}, {"x", ""}}, "A  B\nx  \n"},
      {"underline row",
       {{"ID", "NAME"}, {"--", "----"}, {"7", "seven"}},
       "ID  NAME\n--  ----\n7   seven\n"},
      {"short row", {{"A", "B", "C"}, {"x"}}, "A  B  C\nx\n"},
      {"long row: cells past the header are not padded",
       {{"A", "B"}, {"xx", "y", "zzz", "w"}},
       "A   B\nxx  y  zzzw\n"},
      {"single column", {{"ID"}, {"12345"}}, "ID\n12345\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    printTable(c.rows, out);
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

TEST(DisplayTableTest, PadsTheLastCellWhenAsked) {
  struct Case {
    const char* name;
    Rows rows;
    std::string want;
  };
  // With padLast the final cell is filled as well: "x" under NAME gets three spaces, and two empty
  // cells give 1 + 2 + 1 = 4 spaces. A short row is padded only up to its own last cell, so "y"
  // fills the width of "BB" and nothing stands for column C.
  const Case cases[] = {
      {"wide characters",
       {{"ID", "NAME"}, {"1", "\u4E2D\u6587"}, {"22", "x"}},
       "ID  NAME\n1   \u4E2D\u6587\n22  x   \n"},
      {"empty cells", {{"A", "B"}, {"", ""}}, "A  B\n    \n"},
      {"short row", {{"A", "BB", "C"}, {"x", "y"}}, "A  BB  C\nx  y \n"},
  };
  for (const auto& c : cases) {
    DisplayTable table(/*padLast=*/true);
    for (const auto& row : c.rows) {
      // This vector of views is gone at the end of each pass, before print() runs, so the table
      // must not hold on to it; the strings behind the views live on in c.rows.
      const std::vector<std::string_view> cells(row.begin(), row.end());
      table.row(cells);
    }
    std::ostringstream out;
    table.print(out);
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

TEST(DisplayTableTest, KeepsItsOwnCopyOfEachCell) {
  DisplayTable table;
  std::string cell = "first";
  table.row({"ID", "NAME"});
  table.row({"1", cell});
  // Reusing one string object shows whether row() copies: a table holding only a view of it could
  // not be relied on to print "first" here.
  cell = "later";
  table.row({"2", cell});
  std::ostringstream out;
  table.print(out);
  EXPECT_EQ(out.str(), "ID  NAME\n1   first\n2   later\n");
}

TEST(FormatBytesTest, UsesBinaryMultiplesWithTwoDecimals) {
  // Counts below 1024 and the negative ones are printed as plain bytes. The unit is picked before
  // rounding: 1048575 / 1024 is about 1023.999, so it reads "1024.00 KB" and not "1.00 MB". TB is
  // the largest unit expected, which gives 2^63 / 2^40 = 8388608 for the largest input.
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {-5, "-5 B"},
      {-2000000, "-2000000 B"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1152, "1.12 KB"},  // 1.125: a tie rounds to even
      {1664, "1.62 KB"},  // 1.625
      {1408, "1.38 KB"},  // 1.375
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"},
      {2684354560, "2.50 GB"},
      {1099511627775, "1024.00 GB"},
      {1099511627776, "1.00 TB"},
      {std::numeric_limits<int64_t>::max(), "8388608.00 TB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(formatBytes(bytes), want) << bytes;
}

TEST(PrintPageFooterTest, PrintsAnEmptyLineThenTheIndentedSummary) {
  struct Case {
    int64_t shown;
    int32_t total, page, pageSize;
    std::string want;
  };
  // The arguments come as shown, total, page and page size, but the text puts the total last.
  // Numbers are printed as given, with no check that they fit together: a total of -1 and a
  // negative page size pass through.
  const Case cases[] = {
      {3, 3, 1, 20, "\n  3 row(s) on page 1 (page size 20), 3 in total\n"},
      {0, 0, 0, 0, "\n  0 row(s) on page 0 (page size 0), 0 in total\n"},
      {20, 45, 2, 20, "\n  20 row(s) on page 2 (page size 20), 45 in total\n"},
      {std::numeric_limits<int64_t>::max(), -1, std::numeric_limits<int32_t>::max(),
       std::numeric_limits<int32_t>::min(),
       "\n  9223372036854775807 row(s) on page 2147483647 (page size -2147483648), -1 in total\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    printPageFooter(c.shown, c.total, c.page, c.pageSize, out);
    EXPECT_EQ(out.str(), c.want);
  }
}

}  // namespace
}  // namespace term
