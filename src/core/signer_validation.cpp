#include "core/signer_validation.hpp"

#include "core/neutral_results.hpp"

namespace foundation::codesigning_verifier {

namespace {

namespace certs = foundation::certificates;

using ValidationOutcome =
    std::pair<CodesigningVerificationStatus, std::optional<certs::X509Certificate>>;

// The caller's options with expiry allowed and CRL downloads off, for the
// second validation at the signing time.
certs::CertificateValidationOptions optionsAllowingExpiry(
    const certs::CertificateValidationOptions& caller) {
  return certs::CertificateValidationOptions(
      caller.getAllowSelfSignedCertificate(), certs::AllowExpiredCertificate::Yes,
      caller.getAllowRevokedCertificate(), caller.getCheckCRL(), certs::DownloadCRL::No);
}

}  // namespace

ValidationOutcome validateSignerCertificate(SigningTime signingTime,
                                            const certs::X509Certificate& leaf,
                                            const certs::X509CertificateChain& chain,
                                            const certs::TrustStore& trustStore,
                                            const CodesigningVerificationOptions& options) {
  if (!leaf.isValidForDigitalSigning()) {
    return {CodesigningVerificationStatus(ErrorCode(8), neutralValidationResults()), std::nullopt};
  }

  const certs::CertificateValidationOptions callerOptions =
      options.getCertificateValidationOptions();
  certs::CertificateValidationResults results =
      leaf.validateCertificate(chain, callerOptions, trustStore);

  if (results.getCertificateChainStatus() == certs::CertificateChainStatus::Expired) {
    if (!signingTime) {
      return {CodesigningVerificationStatus(ErrorCode(5), results), std::nullopt};
    }
    // Both bounds belong to the window; compared as signed nanosecond counts.
    const auto at = signingTime->time_since_epoch().count();
    if (at < leaf.getValidNotBeforeTimePoint().time_since_epoch().count() ||
        at > leaf.getValidNotAfterTimePoint().time_since_epoch().count()) {
      return {CodesigningVerificationStatus(ErrorCode(2), results), std::nullopt};
    }
    // The leaf was valid when it signed: validate again with expiry allowed.
    // Whatever this second run reports is the answer.
    results = leaf.validateCertificate(chain, optionsAllowingExpiry(callerOptions), trustStore);
  }

  std::optional<certs::X509Certificate> root = results.getRootCertificate();
  if (results.getCertificateChainStatus() == certs::CertificateChainStatus::Valid) {
    return {CodesigningVerificationStatus(ErrorCode(0), neutralValidationResults()),
            std::move(root)};
  }
  return {CodesigningVerificationStatus(results), std::move(root)};
}

}  // namespace foundation::codesigning_verifier
