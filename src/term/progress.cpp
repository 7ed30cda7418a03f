/*
 * Draws a transfer's status over itself on one terminal row of standard error. Data arrivals and
 * idle ticks both lead to the same drawing step, but only after a name is set and the redraw
 * interval has passed. Each drawing starts at the row's first column and must not wrap, since
 * erasing reaches just the current row.
 */
#include "term/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "term/guard.h"
#include "term/table.h"
#include "term/width.h"
#include "utils/quote.h"
#include "utils/text.h"

namespace term {
namespace {

// Best effort: a line that cannot be written is not worth failing a transfer for.
void writeAll(std::string_view text) {
  while (!text.empty()) {
    // A write may take only part of the text, so the loop continues with what is left.
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

ProgressLine::ProgressLine() : enabled_(::isatty(STDERR_FILENO) == 1) {}

void ProgressLine::begin(const std::string& name) {
  if (!enabled_) return;
  // Escaping comes first so that fitName measures and cuts the text actually shown.
  name_ = escapeTerminalControls(name);
  draw();
}

void ProgressLine::received(size_t bytes) {
  // Counted even while nothing is drawn, so the first drawing includes earlier bytes.
  bytes_ += bytes;
  if (enabled_ && !name_.empty() && Clock::now() - drawnAt_ >= kRedraw) draw();
}

void ProgressLine::tick() {
  if (enabled_ && !name_.empty() && Clock::now() - drawnAt_ >= kRedraw) draw();
}

void ProgressLine::clear() {
  if (!drawn_) return;
  writeAll("\r\x1b[K");
  drawn_ = false;
}

void ProgressLine::draw() {
  drawnAt_ = Clock::now();
  const double seconds = std::chrono::duration<double>(drawnAt_ - start_).count();
  const auto rate = static_cast<int64_t>(seconds > 0 ? static_cast<double>(bytes_) / seconds : 0);
  const auto whole = static_cast<int64_t>(seconds);
  char elapsed[32];
  // 125 seconds are shown as "2:05".
  std::snprintf(elapsed, sizeof elapsed, "%lld:%02lld", static_cast<long long>(whole / 60),
                static_cast<long long>(whole % 60));
  const std::string stats = "  " + formatBytes(static_cast<int64_t>(bytes_)) + "  " +
                            formatBytes(rate) + "/s  " + elapsed;
  // The closing erase sequence removes what a longer previous line left behind.
  writeAll("\r" + fitName(static_cast<int>(stats.size())) + stats + "\x1b[K");
  drawn_ = true;
}

std::string ProgressLine::fitName(int statsWidth) const {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return name_;
  // One column stays free so that the cursor does not wrap to the next row.
  const int room = static_cast<int>(ws.ws_col) - 1 - statsWidth;
  if (displayWidth(name_) <= room) return name_;
  if (room <= 1) return std::string();
  std::string cut;
  int width = 0;
  // Once a character does not fit, later narrower ones are dropped too, so the result stays a
  // prefix of the name.
  bool full = false;
  util::ForEachRune(name_, [&](char32_t r) {
    const int w = runeWidth(r);
    // One column is reserved for the "~": with room 10, the kept characters take at most 9.
    if (full || width + w > room - 1) {
      full = true;
      return;
    }
    width += w;
    util::AppendRune(cut, r);
  });
  return cut + "~";
}

}  // namespace term
