/*
 * Parses one comma-separated record out of a text. The record parser pulls lines from a small
 * reader, skips empty ones, then consumes the line field by field, fetching further lines only
 * while a quoted field is open. Line and column are tracked alongside, so that an error can name
 * the byte where parsing stopped.
 */
#include "cli/csv.h"

namespace cli {
namespace {

constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kQuote = "extraneous or missing \" in quoted-field";

// Hands out the input one line at a time, each with its line feed (if any), counting lines as
// it goes; a lone "\r" before the end of input is dropped and "\r\n" becomes "\n".
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  // The next line; `atEnd` is set when nothing was left to read.
  std::string readLine(bool& atEnd) {
    // Counted even when nothing is left, so after a read at the end the number is one past the
    // last line.
    ++lineNumber_;
    if (rest_.empty()) {
      atEnd = true;
      return {};
    }
    atEnd = false;
    const size_t nl = rest_.find('\n');
    std::string line(rest_.substr(0, nl == std::string_view::npos ? rest_.size() : nl + 1));
    rest_.remove_prefix(line.size());
    if (nl == std::string_view::npos) {
      if (line.back() == '\r') line.pop_back();
    } else if (line.size() >= 2 && line[line.size() - 2] == '\r') {
      // Removes only the "\r", so the line still ends in "\n".
      line.erase(line.size() - 2, 1);
    }
    return line;
  }

  int lineNumber() const { return lineNumber_; }

 private:
  std::string_view rest_;
  int lineNumber_ = 0;
};

size_t lengthNL(std::string_view b) { return !b.empty() && b.back() == '\n' ? 1 : 0; }

util::Error parseError(int startLine, int line, size_t column, std::string_view what) {
  std::string text;
  if (startLine != line) text = "record on line " + std::to_string(startLine) + "; ";
  text += "parse error on line " + std::to_string(line) + ", column " + std::to_string(column) +
          ": " + std::string(what);
  return util::Error::New(std::move(text));
}

}  // namespace

util::Result<std::vector<std::string>> ReadCsvRecord(std::string_view text) {
  LineReader reader(text);
  std::string buffer;
  // A view into `buffer`, so it must be set again after each read into `buffer`.
  std::string_view line;
  bool atEnd = false;
  do {
    buffer = reader.readLine(atEnd);
    line = buffer;
  } while (!atEnd && line.size() == lengthNL(line));
  if (atEnd) return util::Error::New("EOF");

  const int recordLine = reader.lineNumber();
  int posLine = recordLine;
  size_t posCol = 1;
  std::vector<std::string> fields;
  while (true) {
    // An empty rest lands here too, which is how `a,` yields a second, empty field.
    if (line.empty() || line[0] != '"') {
      const size_t comma = line.find(',');
      std::string_view field = line;
      if (comma != std::string_view::npos) {
        field = field.substr(0, comma);
      } else {
        field = field.substr(0, field.size() - lengthNL(field));
      }
      if (const size_t quote = field.find('"'); quote != std::string_view::npos) {
        // For `a,b"c` the second field starts at column 3 and the quote is at offset 1, giving
        // column 4.
        return parseError(recordLine, reader.lineNumber(), posCol + quote, kBareQuote);
      }
      fields.emplace_back(field);
      if (comma == std::string_view::npos) break;
      line.remove_prefix(comma + 1);
      posCol += comma + 1;
      continue;
    }

    // A quoted field, possibly running over several lines.
    line.remove_prefix(1);
    posCol += 1;
    std::string field;
    bool fieldDone = false;
    while (!fieldDone) {
      const size_t quote = line.find('"');
      if (quote != std::string_view::npos) {
        field.append(line.substr(0, quote));
        line.remove_prefix(quote + 1);
        posCol += quote + 1;
        // A doubled quote stands for one quote, and the field goes on.
        if (!line.empty() && line[0] == '"') {
          field += '"';
          line.remove_prefix(1);
          posCol += 1;
        } else if (!line.empty() && line[0] == ',') {
          line.remove_prefix(1);
          posCol += 1;
          fieldDone = true;
        } else if (lengthNL(line) == line.size()) {
          fields.push_back(std::move(field));
          return fields;
        } else {
          // `posCol` is already past the quote, hence the minus one: `"a"b` reports column 3.
          return parseError(recordLine, reader.lineNumber(), posCol - 1, kQuote);
        }
      } else if (!line.empty()) {
        field.append(line);
        posCol += line.size();
        buffer = reader.readLine(atEnd);
        line = buffer;
        if (!line.empty()) {
          ++posLine;
          posCol = 1;
        }
      } else {
        return parseError(recordLine, posLine, posCol, kQuote);
      }
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

}  // namespace cli
