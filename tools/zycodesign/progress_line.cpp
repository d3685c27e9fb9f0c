/*
 * Shows progress on the given stream, redrawn in place on a terminal or printed as separate lines.
 * update() limits itself by time, so a caller can report each file. beforeOutput() and update()
 * share drawn_: the first clears it when it erases the line, and the second then redraws without
 * waiting for the interval. finish() comes last, since updates after it show nothing.
 */
#include "progress_line.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "report_text.hpp"

namespace zy::codesign {

namespace {

constexpr auto kQuietStart = std::chrono::seconds(1);  // short runs show nothing
constexpr auto kTerminalInterval = std::chrono::milliseconds(200);
constexpr auto kLineInterval = std::chrono::seconds(1);
constexpr const char* kEraseLine = "\r\x1b[K";

// A failed ioctl or a reported width of 0 falls back to 80 columns, so the result is at least 1
// and update() can subtract 1 from it.
std::size_t terminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

}  // namespace

ProgressLine::ProgressLine(std::ostream& err, bool terminal, bool forced, bool sharesTerminal)
    : err_(err),
      redrawn_(terminal),
      shown_(terminal || forced),
      sharesTerminal_(terminal && sharesTerminal) {
  // Backdating the start by the quiet second lets the very first update() pass the elapsed test.
  if (forced) {
    start_ -= kQuietStart;
  }
}

void ProgressLine::beforeOutput() {
  if (drawn_ && sharesTerminal_) {
    err_ << kEraseLine << std::flush;
    drawn_ = false;
  }
}

void ProgressLine::update(std::uint64_t done, const std::string& file) {
  if (!shown_) {
    return;
  }
  const Clock::time_point now = Clock::now();
  const auto elapsed = now - start_;
  if (elapsed < kQuietStart) {
    return;
  }
  const bool erased = redrawn_ && !drawn_;  // taken away for a result: put back at once
  if (!erased && now - lastDrawn_ < (redrawn_ ? kTerminalInterval : kLineInterval)) {
    return;
  }
  lastDrawn_ = now;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  char head[64];
  std::snprintf(head, sizeof head, "%llu %s done, %.0f/s: ", static_cast<unsigned long long>(done),
                done == 1 ? "file" : "files", seconds > 0 ? done / seconds : 0.0);
  std::string line = head;
  std::string name = printable(file);
  if (redrawn_) {
    // One row of the terminal: the end of a long name, which tells most.
    const std::size_t width = terminalWidth() - 1;
    // The second test keeps the subtraction below from wrapping on a narrow terminal. With a width
    // of 79, a head of 30 and a name of 100, the last 46 characters stay: 30 + 3 + 46 = 79.
    if (line.size() + name.size() > width && width > line.size() + 3) {
      name = "..." + name.substr(name.size() - (width - line.size() - 3));
    }
    err_ << kEraseLine << line << name << std::flush;
    drawn_ = true;
  } else {
    err_ << "progress: " << line << name << "\n" << std::flush;
  }
}

void ProgressLine::finish() {
  if (drawn_) {
    err_ << kEraseLine << std::flush;
    drawn_ = false;
  }
  shown_ = false;
}

}  // namespace zy::codesign
