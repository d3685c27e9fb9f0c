#include "verify_report.hpp"

#include "json_text.hpp"

namespace zy::codesign {

namespace {

template <typename T>
nlohmann::ordered_json orNull(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string textLine(const VerifyOutcome& outcome) {
  if (outcome.properlyCodesigned) {
    return outcome.file + ": properly codesigned\n";
  }
  return outcome.file + ": NOT properly codesigned (" + outcome.message + ")\n";
}

std::string jsonLine(const VerifyOutcome& outcome) {
  const SignedFileSummary& summary = outcome.summary;
  std::optional<std::string> signingTime;
  if (summary.signingTime) {
    signingTime = rfc3339Utc(*summary.signingTime);
    if (signingTime->empty()) {
      signingTime.reset();
    }
  }
  nlohmann::ordered_json line;
  line["file"] = outcome.file;
  line["properlyCodesigned"] = outcome.properlyCodesigned;
  line["code"] = orNull(outcome.code);
  line["errorMessage"] = outcome.properlyCodesigned ? nlohmann::ordered_json(nullptr)
                                                    : nlohmann::ordered_json(outcome.message);
  line["signerSubject"] = orNull(summary.signerSubject);
  line["signerSha256Fingerprint"] = orNull(summary.signerSha256Fingerprint);
  line["signingTime"] = orNull(signingTime);
  line["timestampVerified"] = summary.timestampVerified;
  return jsonLineText(line);
}

}  // namespace zy::codesign
