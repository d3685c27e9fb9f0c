#include "verify_report.hpp"

#include "json_text.hpp"

namespace zy::codesign {

namespace {

std::string jsonOrNull(const std::optional<std::string>& text) {
  return text ? jsonString(*text) : "null";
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
  std::string line = "{\"file\":" + jsonString(outcome.file);
  line += ",\"properlyCodesigned\":";
  line += outcome.properlyCodesigned ? "true" : "false";
  line += ",\"code\":" + (outcome.code ? std::to_string(*outcome.code) : std::string("null"));
  line += ",\"errorMessage\":" +
          (outcome.properlyCodesigned ? std::string("null") : jsonString(outcome.message));
  line += ",\"signerSubject\":" + jsonOrNull(summary.signerSubject);
  line += ",\"signerSha256Fingerprint\":" + jsonOrNull(summary.signerSha256Fingerprint);
  line += ",\"signingTime\":" + jsonOrNull(signingTime);
  line += ",\"timestampVerified\":";
  line += summary.timestampVerified ? "true" : "false";
  line += "}\n";
  return line;
}

}  // namespace zy::codesign
