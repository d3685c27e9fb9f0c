/*
 * Writes one error record for each failed check of a file that is not properly codesigned, through
 * a single logger for the whole process. Passed files and a disabled log return before any text is
 * built.
 */
#include "verdict_log.hpp"

#include <foundation/log/diagnostic_logger.hpp>

#include "error_entries.hpp"
#include "report_text.hpp"

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;

namespace {

foundation::log::diagnostic_logger& toolLogger() {
  // Created at the first call; C++ makes that initialization happen once even when threads race
  // for it.
  static foundation::log::diagnostic_logger logger("zycodesign");
  return logger;
}

}  // namespace

void logVerdict(const std::string& command, const FileVerdict& verdict) {
  foundation::log::diagnostic_logger& logger = toolLogger();
  if (verdict.properlyCodesigned() || !logger.isEnabled(foundation::log::kSeverityError)) {
    return;
  }
  const std::string prefix = "zycodesign " + command + ": " + printable(verdict.file) + ": ";
  for (const cv::CheckResult& check : verdict.checks()) {
    if (check.outcome != cv::CheckOutcome::Failed) {
      continue;
    }
    // An unknown reason has an empty title, and the parentheses are then left out.
    const std::string_view title = errorEntryTitle(check.reason);
    logger.write(foundation::log::kSeverityError,
                 prefix + printable(check.id) + " failed: " + printable(check.reason) +
                     (title.empty() ? std::string() : " (" + std::string(title) + ")") + ": " +
                     printable(check.text));
  }
}

}  // namespace zy::codesign
