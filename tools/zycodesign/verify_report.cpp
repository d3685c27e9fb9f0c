#include "verify_report.hpp"

#include "report_text.hpp"

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;

std::string textLines(const FileVerdict& verdict, bool verbose) {
  const bool passed = verdict.properlyCodesigned();
  std::string text = printable(verdict.file) + (passed ? ": properly codesigned\n"
                                                       : ": NOT properly codesigned (" +
                                                             printable(verdict.message()) + ")\n");
  for (const cv::CheckResult& check : verdict.checks()) {
    // An ignored check is shown like a failed one: it tells how long the
    // file will keep verifying.
    if (verbose || check.outcome == cv::CheckOutcome::Failed ||
        check.outcome == cv::CheckOutcome::Ignored) {
      text += checkLine(check);
    }
  }
  return text;
}

}  // namespace zy::codesign
