#pragma once

// The one updating line a long transfer shows on standard error when that is a terminal: the
// transfer's name, the bytes so far, the average rate and the elapsed time, redrawn at most four
// times a second and erased before the command's last word. When standard error is not a
// terminal it writes nothing at all.

#include <chrono>
#include <cstddef>
#include <string>

namespace term {

class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool enabled() const { return enabled_; }

  // The transfer has a name: the line appears. The name may come from a peer; its terminal
  // controls are shown escaped, never obeyed.
  void begin(const std::string& name);
  // `bytes` more arrived.
  void received(size_t bytes);
  // Time passes without data: the elapsed time and the rate still move.
  void tick();
  // Erases the line, if it is shown.
  void clear();

  // The shortest time between two redraws.
  static constexpr auto kRedraw = std::chrono::milliseconds(250);

 private:
  using Clock = std::chrono::steady_clock;

  void draw();
  // The name, cut so that the whole line stays within one terminal row.
  std::string fitName(int statsWidth) const;

  bool enabled_;
  bool drawn_ = false;
  std::string name_;
  size_t bytes_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawnAt_;
};

}  // namespace term
