/*
 * Turns the revocation findings of the certificate check into one "revocation" check and a list of
 * evidence entries in the report. The signer's findings are read from the deciding validation
 * results, the time-stamping authority's are handed in, and each finding goes through infoOf for
 * the list and findingText for the check's text. The outcome rests on the signer's side alone,
 * with missing evidence tested before revocation.
 */
#include "report/revocation_check.hpp"

#include <foundation/certificates/revocation_findings.hpp>
#include <string>
#include <vector>

#include "core/reasons.hpp"
#include "core/utc_text.hpp"
#include "pipeline/certificate_requirements.hpp"
#include "pipeline/revocation_judgement.hpp"

namespace foundation::codesigning_verifier::report {

namespace {

namespace certs = foundation::certificates;
using Found = certs::RevocationFindingStatus;
using Kind = certs::RevocationEvidenceOrigin;

// The names the report and its JSON give the statuses and kinds of evidence.
const char* statusName(Found status) noexcept {
  // There is no default, so a compiler that warns about unhandled enumerators can point out a new
  // one; a value outside the cases reads as "not-checked".
  switch (status) {
    case Found::Good:
      return "good";
    case Found::Revoked:
      return "revoked";
    case Found::Unknown:
      return "unknown";
    case Found::NotChecked:
      break;
  }
  return "not-checked";
}

// These strings reach the JSON output as the member "evidence", so changing one changes what
// readers of the output see. "not-needed" and "none" stay apart here, though evidenceWords gives
// both the same words.
const char* evidenceName(Kind kind) noexcept {
  switch (kind) {
    case Kind::CarriedCrl:
      return "embedded-crl";
    case Kind::CarriedOcsp:
      return "embedded-ocsp";
    case Kind::FileCrl:
      return "file-crl";
    case Kind::DownloadedCrl:
      return "download-crl";
    case Kind::GivenOcsp:
      return "file-ocsp";
    case Kind::DownloadedOcsp:
      return "download-ocsp";
    case Kind::NotNeeded:
      return "not-needed";
    case Kind::None:
      break;
  }
  return "none";
}

// The evidence in words: "a CRL file", "the embedded OCSP response 1", ...
std::string evidenceWords(const certs::RevocationFinding& finding) {
  // The source completes the phrase for embedded, given and downloaded OCSP and for a downloaded
  // CRL: "OCSP response 1" becomes "the embedded OCSP response 1". For embedded and file CRLs it
  // is left out of the words and appears only in the evidence entry.
  switch (finding.evidence) {
    case Kind::CarriedCrl:
      return "an embedded CRL";
    case Kind::CarriedOcsp:
      return "the embedded " + finding.source;
    case Kind::FileCrl:
      return "a CRL file";
    case Kind::DownloadedCrl:
      return "the CRL from " + finding.source;
    case Kind::GivenOcsp:
      return "the given " + finding.source;
    case Kind::DownloadedOcsp:
      return "OCSP from " + finding.source;
    case Kind::NotNeeded:
    case Kind::None:
      break;
  }
  return "no evidence";
}

// Each part starts with a comma because the result is put straight after evidenceWords inside the
// parentheses. A time that is absent is left out, and without both the text is empty.
std::string windowWords(const certs::RevocationFinding& finding) {
  std::string text;
  if (finding.thisUpdate) {
    text += ", thisUpdate " + utcText(*finding.thisUpdate);
  }
  if (finding.nextUpdate) {
    text += ", nextUpdate " + utcText(*finding.nextUpdate);
  }
  return text;
}

// One certificate in words, for the check's line.
std::string findingText(const certs::RevocationFinding& finding) {
  const std::string who = "depth " + std::to_string(finding.depth) + " \"" + finding.subject + "\"";
  switch (finding.status) {
    case Found::Good:
      return who + ": good (" + evidenceWords(finding) + windowWords(finding) + ")";
    case Found::Revoked: {
      // Picks the earlier of the two dates: revocation at 2000 with invalidity at 1500 gives 1500,
      // with invalidity at 2500 it gives 2000. If only one is present it is used; with neither,
      // the text says "at an unreadable time".
      const std::optional<std::int64_t> at =
          finding.invalidityDate &&
                  (!finding.revocationTime || *finding.invalidityDate < *finding.revocationTime)
              ? finding.invalidityDate
              : finding.revocationTime;
      return who + ": revoked " +
             (at ? "on " + utcText(*at) : std::string("at an unreadable time")) + ", " +
             revocationReasonText(finding.reason) + " (" + evidenceWords(finding) +
             windowWords(finding) + ")";
    }
    case Found::Unknown:
      return who + ": unknown, " + finding.missing;
    case Found::NotChecked:
      break;
  }
  return who + (finding.evidence == Kind::NotNeeded ? ": not checked (the trust anchor)"
                                                    : ": not checked");
}

// The names the report gives the two paths, and the prefix of the
// authority's lines in the check's text.
constexpr const char* kSignerPath = "signer";
constexpr const char* kAuthorityPath = "timestamp authority";

// The `path` label tells the signer's entries from the authority's, whose depths can be the same
// numbers.
RevocationEvidenceInfo infoOf(const certs::RevocationFinding& finding, const char* path) {
  RevocationEvidenceInfo info;
  info.depth = finding.depth;
  info.subject = finding.subject;
  info.issuer = finding.issuer;
  info.status = statusName(finding.status);
  info.evidence = evidenceName(finding.evidence);
  info.source = finding.source;
  info.thisUpdate = finding.thisUpdate;
  info.nextUpdate = finding.nextUpdate;
  info.revocationTime = finding.revocationTime;
  info.invalidityDate = finding.invalidityDate;
  info.reason = finding.reason;
  info.missing = finding.missing;
  info.path = path;
  return info;
}

}  // namespace

void describeRevocationCheck(ReportBuilder& report, const pipeline::CertificateFinding& found,
                             const std::vector<certs::RevocationFinding>& authority) {
  if (!found.revocationChecked) {
    return;
  }
  // Has to come before passed, failed or notRun below, since these ignore an id that is not in the
  // list.
  report.addCheckAfter(kRevocationCheck, kCertificateCheck);
  const certs::CertificateValidationResults* results = decidingResults(found.detail);
  const std::vector<certs::RevocationFinding> findings =
      results != nullptr ? certs::getRevocationFindings(*results)
                         : std::vector<certs::RevocationFinding>{};
  // Appends the authority's findings to the report's list and to `text`. It leaves `missing`
  // alone, so an unknown status on the authority's path does not fail the check.
  const auto listAuthority = [&report, &authority](std::string& text) {
    for (const certs::RevocationFinding& finding : authority) {
      report.report().revocation.push_back(infoOf(finding, kAuthorityPath));
      text += (text.empty() ? "" : "; ") + std::string(kAuthorityPath) + " " + findingText(finding);
    }
  };
  if (findings.empty()) {
    // The authority's entries still belong in the report's list, but their words are dropped
    // because the check gets a fixed text here.
    std::string unused;
    listAuthority(unused);
    report.notRun(kRevocationCheck, reasons::kNotRun.id,
                  "not judged: the certificate check failed before the path's revocation");
    return;
  }
  std::string text;
  bool missing = false;
  for (const certs::RevocationFinding& finding : findings) {
    report.report().revocation.push_back(infoOf(finding, kSignerPath));
    text += (text.empty() ? "" : "; ") + findingText(finding);
    // Only Unknown counts as missing; a NotChecked certificate, such as the trust anchor, does
    // not.
    missing = missing || finding.status == Found::Unknown;
  }
  listAuthority(text);
  // `results` is not null here, because findings that are not empty can only have come from it.
  // Revocation shows either in the chain status or as the reason the required validation failed.
  const bool revoked =
      results->getCertificateChainStatus() == certs::CertificateChainStatus::Revoked ||
      (found.required.failed && found.required.reason == reasons::kChainRevoked.id);
  // Missing evidence takes precedence: with depth 0 revoked and depth 1 unknown, the reason is
  // kRevocationMissing, while the text still names both findings.
  if (missing) {
    report.failed(kRevocationCheck, reasons::kRevocationMissing.id, std::move(text));
  } else if (revoked) {
    report.failed(kRevocationCheck, reasons::kRevocationRevoked.id, std::move(text));
  } else {
    report.passed(kRevocationCheck, std::move(text));
  }
}

}  // namespace foundation::codesigning_verifier::report
