/*
 * Turns a FileVerdict into text or JSON without verifying anything itself. Both forms take the
 * result, message and checks from the verdict's own methods, so a file that has no report is still
 * printed as a failure.
 */
#include "verify_report.hpp"

#include "json_text.hpp"
#include "report_json.hpp"
#include "report_text.hpp"

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;
using Json = nlohmann::ordered_json;

namespace {

template <typename T>
Json orNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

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

Json verdictJson(const FileVerdict& verdict) {
  // These pointers look into the verdict and own nothing. Each is null when the one before it is,
  // so the lines below need only test the pointer they use.
  const cv::VerificationReport* report = verdict.report ? &*verdict.report : nullptr;
  const cv::CertificateInfo* signer =
      report != nullptr && report->signer ? &*report->signer : nullptr;
  const cv::TimestampInfo* timestamp =
      report != nullptr && report->timestamp ? &*report->timestamp : nullptr;
  const bool timestampVerified = timestamp != nullptr && timestamp->verified;
  // A time from an unverified time-stamp is left out, since nothing vouches for it. An empty
  // result from rfc3339Utc also becomes null, not an empty string.
  std::optional<std::string> signingTime;
  if (timestampVerified && timestamp->genTime) {
    signingTime = rfc3339Utc(*timestamp->genTime);
    if (signingTime->empty()) {
      signingTime.reset();
    }
  }
  const bool passed = verdict.properlyCodesigned();
  Json line;
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // printed members.
  line["file"] = verdict.file;
  line["properlyCodesigned"] = passed;
  line["code"] = orNull(verdict.code());
  line["errorMessage"] = passed ? Json(nullptr) : Json(verdict.message());
  line["signerSubject"] = signer != nullptr ? Json(signer->subject) : Json(nullptr);
  line["signerSha256Fingerprint"] = signer != nullptr ? Json(signer->sha256) : Json(nullptr);
  line["signingTime"] = orNull(signingTime);
  line["timestampVerified"] = timestampVerified;
  line["schemaVersion"] = kJsonSchemaVersion;
  // Added last, so these members follow schemaVersion.
  addReportMembers(line, verdict);
  return line;
}

std::string jsonLine(const FileVerdict& verdict) { return jsonLineText(verdictJson(verdict)); }

}  // namespace zy::codesign
