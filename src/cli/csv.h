#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace cli {

// Reads the first record of `text` with the rules comma-list flags use: fields separated by
// commas, a field in double quotes may hold commas, line feeds and doubled quotes (""), and
// a quote anywhere else is an error. Empty lines before the record are skipped; "\r\n" counts
// as "\n"; anything after the record's end of line is ignored.
//
// Errors carry the reader's texts, positions counted in bytes from 1:
//   `parse error on line L, column C: bare " in non-quoted-field`
//   `parse error on line L, column C: extraneous or missing " in quoted-field`
//   `record on line S; parse error on line L, column C: …` when the record began on an earlier
//   line, and `EOF` when there is no record at all.
util::Result<std::vector<std::string>> ReadCsvRecord(std::string_view text);

}  // namespace cli
