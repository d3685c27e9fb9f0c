// CertificateRequirements: what a verification policy asks of the
// certificate check beyond the chain validation, judged on the results the
// check was decided on (no second validation).
#pragma once

#include <codesigning_verifier/status.hpp>
#include <codesigning_verifier/verify.hpp>
#include <cstdint>
#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/ocsp.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/signer_validation.hpp"

namespace foundation::codesigning_verifier {

struct CertificateRequirements {
  // Every RSA key of the accepted path, leaf to anchor, has at least this
  // many bits; 0 asks nothing.
  unsigned minRsaBits = 0;
  // Check revocation and judge the revocations that the validation let
  // pass (validationOptionsFor makes it check CRLs and allow revoked
  // certificates) by judgeRevocation against the verified signing time:
  // only a revocation for a reason that keeps earlier signatures, taken
  // effect after it, still counts; every other fails the check with code 3.
  // A time-stamp stands only when its authority is not revoked either.
  bool judgeRevocations = false;
  // Download CRLs named by the certificates when revocation is judged (and,
  // with `evidence`, ask the OCSP responders they name).
  bool downloadCrls = false;
  // OCSP and what else settles revocation beside CRLs, when revocation is
  // judged; null for CRLs alone.
  std::shared_ptr<const foundation::certificates::RevocationEvidence> evidence;
  // Refuse a path that has expired since the signing time, which the
  // certificate check accepts by validating at that time: code 5.
  bool refuseExpiredSinceSigning = false;
};

// `base` with revocation checked when the requirements judge it: CRLs
// checked (and downloaded when they say so), revoked certificates let pass
// so that the requirements judge them by their time.
foundation::certificates::CertificateValidationOptions validationOptionsFor(
    const CertificateRequirements& requirements,
    const foundation::certificates::CertificateValidationOptions& base);

// What the requirements found, for reports.
struct RequirementsOutcome {
  bool failed = false;
  // "chain.revoked", "signer.expired-not-extended" or "chain.key-too-small"
  // when failed
  std::string reason;
  std::string text;  // what failed, or notes on revocations that still count
};

// acceptedPath: the path the certificate check accepted, leaf first and
// anchor last, for a passing status; empty otherwise.
std::vector<foundation::certificates::X509Certificate> acceptedPath(
    const CodesigningVerificationStatus& status, const SignerValidationDetail& detail);

// applyCertificateRequirements: the certificate check's status after the
// requirements, judged on its accepted `path`. A failing status is returned
// as it is; otherwise a path expired since the signing time that may not be
// extended gives code 5 (the current validation's results), a revocation
// that voids code 3 (chain status Revoked) and a key below the minimum code
// 11 (PolicyViolation), the last two with the root kept. `signingTime` is the verified signing
// time, if any.
CodesigningVerificationStatus applyCertificateRequirements(
    const CertificateRequirements& requirements, SigningTime signingTime,
    CodesigningVerificationStatus status,
    const std::optional<foundation::certificates::X509Certificate>& root,
    const std::vector<foundation::certificates::X509Certificate>& path,
    const SignerValidationDetail& detail, RequirementsOutcome& outcome);

// decidingResults: the validation results the certificate check was
// decided on (the one at the signing time when it ran), or null when none
// ran.
const foundation::certificates::CertificateValidationResults* decidingResults(
    const SignerValidationDetail& detail) noexcept;

}  // namespace foundation::codesigning_verifier
