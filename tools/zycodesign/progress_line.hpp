// ProgressLine: one line on standard error that tells how far a long run
// has come: files done, the rate, the file just done.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace zy::codesign {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Shown on a terminal (`terminal`: standard error is one) once the run
  // has gone on for a second, redrawn in place; or, when `forced`, from the
  // first file on, on a terminal or as a line of its own at most once a
  // second elsewhere. Otherwise never. `sharesTerminal`: standard output is
  // the same terminal, so the line is taken away before results are written.
  ProgressLine(std::ostream& err, bool terminal, bool forced, bool sharesTerminal);

  // Before results are written to standard output.
  void beforeOutput();
  // After each file; `file` is its name as shown.
  void update(std::uint64_t done, const std::string& file);
  // Takes the line away for good (before the summary).
  void finish();

 private:
  std::ostream& err_;
  bool redrawn_;  // in place, on a terminal
  bool shown_;    // at all
  bool sharesTerminal_;
  bool drawn_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDrawn_{};
};

}  // namespace zy::codesign
