// CertificateRequirements: what a verification policy asks of the
// certificate check beyond the chain validation, judged on the results the
// check was decided on (no second validation).
#pragma once

#include <codesigning_verifier/status.hpp>
#include <cstdint>
#include <foundation/certificates/certificates.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/signer_validation.hpp"

namespace foundation::codesigning_verifier {

struct CertificateRequirements {
  // Every RSA key of the accepted path, leaf to anchor, has at least this
  // many bits; 0 asks nothing.
  unsigned minRsaBits = 0;
  // Judge the revocations that the validation let pass (its options allow
  // revoked certificates and check CRLs) by judgeRevocation against
  // `signedAt` (the verified signing time, seconds since the epoch): only a
  // revocation for a reason that keeps earlier signatures, taken effect
  // after `signedAt`, still counts; every other fails the check with code 3.
  bool judgeRevocations = false;
  std::optional<std::int64_t> signedAt;
  // Refuse a path that has expired since the signing time, which the
  // certificate check accepts by validating at that time: code 5.
  bool refuseExpiredSinceSigning = false;
  // Receives the accepted path (leaf first, anchor last) before the pinning
  // check runs; left empty when no path was accepted.
  std::vector<foundation::certificates::X509Certificate>* acceptedPath = nullptr;
};

// What the requirements found, for reports.
struct RequirementsOutcome {
  bool failed = false;
  // "chain.revoked", "signer.expired-not-extended" or "chain.key-too-small"
  // when failed
  std::string reason;
  std::string text;  // what failed, or notes on revocations that still count
};

// applyCertificateRequirements: the certificate check's status and root
// after the requirements. A failing status is returned as it is; otherwise
// a path expired since the signing time that may not be extended gives
// code 5 (the current validation's results), a revocation that voids code 3
// (chain status Revoked) and a key below the minimum code 11
// (PolicyViolation), the last two with the root kept.
CodesigningVerificationStatus applyCertificateRequirements(
    const CertificateRequirements& requirements, CodesigningVerificationStatus status,
    const std::optional<foundation::certificates::X509Certificate>& root,
    const SignerValidationDetail& detail, RequirementsOutcome& outcome);

// decidingResults: the validation results the certificate check was
// decided on (the one at the signing time when it ran), or null when none
// ran.
const foundation::certificates::CertificateValidationResults* decidingResults(
    const SignerValidationDetail& detail) noexcept;

}  // namespace foundation::codesigning_verifier
