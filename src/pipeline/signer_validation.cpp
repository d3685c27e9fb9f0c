#include "pipeline/signer_validation.hpp"

#include <cstdint>
#include <vector>

#include <foundation/certificates/code_signing_fitness.hpp>
#include <foundation/certificates/ocsp.hpp>
#include <foundation/certificates/security_level.hpp>
#include <foundation/certificates/validated_path.hpp>

#include "core/codes.hpp"
#include "core/neutral_results.hpp"

namespace foundation::codesigning_verifier {

namespace {

namespace certs = foundation::certificates;

using ValidationOutcome =
    std::pair<CodesigningVerificationStatus, std::optional<certs::X509Certificate>>;

// The caller's options with expiry allowed and CRL downloads off, for the
// second validation at the signing time; the path security level stays.
certs::CertificateValidationOptions optionsAllowingExpiry(
    const certs::CertificateValidationOptions& caller) {
  return certs::withRevocationEvidence(
      certs::withPathSecurityLevel(
          certs::CertificateValidationOptions(
              caller.getAllowSelfSignedCertificate(), certs::AllowExpiredCertificate::Yes,
              caller.getAllowRevokedCertificate(), caller.getCheckCRL(), certs::DownloadCRL::No),
          certs::getPathSecurityLevel(caller)),
      certs::getRevocationEvidence(caller));
}

// Both bounds belong to a window; compared as signed nanosecond counts.
bool validAt(const certs::X509Certificate& certificate, std::int64_t at) {
  return at >= certificate.getValidNotBeforeTimePoint().time_since_epoch().count() &&
         at <= certificate.getValidNotAfterTimePoint().time_since_epoch().count();
}

// True when every certificate of the accepted path, leaf to anchor, was
// valid at `at`. Tolerating expiry at the current time is only sound for a
// path that was whole when the file was signed: a CA that had expired, or
// had not yet begun, vouched for nothing then. An empty path (no path was
// accepted) fails.
bool wholePathValidAt(const certs::CertificateValidationResults& results, std::int64_t at) {
  const std::vector<certs::X509Certificate> path = certs::getValidatedPath(results);
  if (path.empty()) {
    return false;
  }
  for (const certs::X509Certificate& certificate : path) {
    if (!validAt(certificate, at)) {
      return false;
    }
  }
  return true;
}

}  // namespace

ValidationOutcome validateSignerCertificate(SigningTime signingTime,
                                            const certs::X509Certificate& leaf,
                                            const certs::X509CertificateChain& chain,
                                            const certs::TrustStore& trustStore,
                                            const CodesigningVerificationOptions& options,
                                            SignerValidationDetail* detail) {
  SignerValidationDetail ignored;
  SignerValidationDetail& how = detail != nullptr ? *detail : ignored;
  // The same rule the signing tool applies before it signs: a certificate
  // may only be used for the purposes it lists, and a CA key signs
  // certificates, not files.
  if (certs::codeSigningFitness(leaf) != certs::CodeSigningFitness::Fit) {
    how.decision = SignerValidationDetail::Decision::NotForSigning;
    return {
        CodesigningVerificationStatus(code(Code::NotForCodeSigning), neutralValidationResults()),
        std::nullopt};
  }

  const certs::CertificateValidationOptions callerOptions =
      options.getCertificateValidationOptions();
  certs::CertificateValidationResults results =
      leaf.validateCertificate(chain, callerOptions, trustStore);
  if (detail != nullptr) {
    detail->current = results;
  }

  if (results.getCertificateChainStatus() == certs::CertificateChainStatus::Expired) {
    if (!signingTime) {
      how.decision = SignerValidationDetail::Decision::ExpiredWithoutSigningTime;
      return {CodesigningVerificationStatus(code(Code::Expired), results), std::nullopt};
    }
    const std::int64_t at = signingTime->time_since_epoch().count();
    if (!validAt(leaf, at)) {
      how.decision = SignerValidationDetail::Decision::SigningTimeOutsideLeaf;
      return {CodesigningVerificationStatus(code(Code::SignedOutsideSignerValidity), results),
              std::nullopt};
    }
    // The leaf was valid when it signed: validate again with expiry allowed.
    // A failure of this second run is the answer; its success counts only
    // when the whole accepted path was valid at the signing time, otherwise
    // the expiry of the first run stands.
    certs::CertificateValidationResults atSigningTime =
        leaf.validateCertificate(chain, optionsAllowingExpiry(callerOptions), trustStore);
    if (detail != nullptr) {
      detail->atSigningTime = atSigningTime;
    }
    if (atSigningTime.getCertificateChainStatus() == certs::CertificateChainStatus::Valid &&
        !wholePathValidAt(atSigningTime, at)) {
      how.decision = SignerValidationDetail::Decision::PathNotValidAtSigningTime;
      return {CodesigningVerificationStatus(code(Code::Expired), results), std::nullopt};
    }
    how.decision = SignerValidationDetail::Decision::RevalidatedAtSigningTime;
    results = std::move(atSigningTime);
  }

  std::optional<certs::X509Certificate> root = results.getRootCertificate();
  if (results.getCertificateChainStatus() == certs::CertificateChainStatus::Valid) {
    return {CodesigningVerificationStatus(code(Code::Ok), neutralValidationResults()),
            std::move(root)};
  }
  return {CodesigningVerificationStatus(results), std::move(root)};
}

}  // namespace foundation::codesigning_verifier
