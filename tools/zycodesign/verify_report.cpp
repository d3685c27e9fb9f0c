/*
 * Builds the text result of one file: a verdict line, which on failure carries the error's title,
 * then a line for each check worth showing. File names and messages pass through printable on
 * their way into the verdict line.
 */
#include "verify_report.hpp"

#include "error_entries.hpp"
#include "report_text.hpp"

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;

std::string verdictMeaning(const FileVerdict& verdict) {
  const std::string specified = verdict.message();
  const std::optional<int> code = verdict.code();
  const std::string_view title = code ? errorEntryTitle(std::to_string(*code)) : std::string_view();
  if (title.empty()) {
    return specified;
  }
  // The title goes between the code and the detail: "Error 21: bad hash" becomes "Error 21: TITLE:
  // bad hash", and a bare "Error 21: " becomes "Error 21: TITLE". A message without this prefix
  // gets the title at its end.
  const std::string prefix = "Error " + std::to_string(*code) + ": ";
  if (specified.rfind(prefix, 0) == 0) {
    const std::string rest = specified.substr(prefix.size());
    return prefix + std::string(title) + (rest.empty() ? "" : ": " + rest);
  }
  return specified + ": " + std::string(title);
}

std::string textLines(const FileVerdict& verdict, bool verbose) {
  const bool passed = verdict.properlyCodesigned();
  std::string text =
      printable(verdict.file) +
      (passed ? ": properly codesigned\n"
              : ": NOT properly codesigned (" + printable(verdictMeaning(verdict)) + ")\n");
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
