#include "report_json/file_verdict.hpp"

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;

std::optional<int> FileVerdict::code() const {
  // A verification that ended with an exception other than a
  // CodesigningException has code -1 in its report; no CodesigningException
  // carries -1.
  if (!report || (report->exception && report->code == cv::ErrorCode(-1))) {
    return std::nullopt;
  }
  return report->code.value();
}

std::string FileVerdict::message() const {
  if (!report) {
    return failure;
  }
  if (report->exception) {
    return *report->exception;
  }
  if (report->isProperlyCodesigned() || !report->status) {
    return "";
  }
  return report->status->getErrorMessage();
}

std::vector<cv::CheckResult> FileVerdict::checks() const {
  if (report) {
    return report->checks;
  }
  return {cv::CheckResult{"file", cv::CheckOutcome::Failed, "file.unreadable", failure}};
}

}  // namespace zy::codesign
