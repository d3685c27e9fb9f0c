/*
 * Turns check results into lines for people. checkLine() passes the texts it takes from a result
 * through printable(), so that each check stays on one line.
 */
#include "report_text.hpp"

#include <cstdio>

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;

std::string printable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    // Plain char may be signed; without the cast, bytes from 0x80 up, as in UTF-8 names, could
    // compare below 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

const char* outcomeText(cv::CheckOutcome outcome) {
  switch (outcome) {
    case cv::CheckOutcome::Passed:
      return "passed";
    case cv::CheckOutcome::Failed:
      return "failed";
    case cv::CheckOutcome::Ignored:
      return "ignored";
    case cv::CheckOutcome::NotRun:
      break;
  }
  return "not run";
}

std::string checkLine(const cv::CheckResult& check) {
  std::string line = "  " + printable(check.id) + ": " + outcomeText(check.outcome);
  // A check that never began has nothing more to tell; with another reason, NotRun goes on to show
  // the reason and the text.
  if (check.outcome == cv::CheckOutcome::NotRun && check.reason == "not-run") {
    return line + "\n";
  }
  if (check.outcome != cv::CheckOutcome::Passed) {
    line += " (" + printable(check.reason) + ")";
  }
  return line + ": " + printable(check.text) + "\n";
}

}  // namespace zy::codesign
