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
  // revoked certificates and check CRLs): a certificate whose revocation
  // took effect after `signedAt` (the verified signing time, seconds since
  // the epoch) still counts; any other revocation, and every revocation
  // without a verified signing time, fails the check with code 3.
  bool judgeRevocations = false;
  std::optional<std::int64_t> signedAt;
  // Receives the accepted path (leaf first, anchor last) before the pinning
  // check runs; left empty when no path was accepted.
  std::vector<foundation::certificates::X509Certificate>* acceptedPath = nullptr;
};

// What the requirements found, for reports.
struct RequirementsOutcome {
  bool failed = false;
  std::string reason;  // "chain.revoked" or "chain.key-too-small" when failed
  std::string text;    // what failed, or notes on revocations that still count
};

// applyCertificateRequirements: the certificate check's status and root
// after the requirements. A failing status is returned as it is; otherwise
// a revocation that counts gives code 3 (chain status Revoked) and a key
// below the minimum code 11 (PolicyViolation), each with the root kept.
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
