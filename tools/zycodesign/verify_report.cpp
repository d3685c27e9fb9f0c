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
    if (verbose || check.outcome == cv::CheckOutcome::Failed) {
      text += checkLine(check);
    }
  }
  return text;
}

}  // namespace zy::codesign
