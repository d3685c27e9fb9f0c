// CodesigningVerificationOptions: stored as given, never validated here.
#include <codesigning_verifier/status.hpp>

namespace foundation::codesigning_verifier {

CodesigningVerificationOptions::CodesigningVerificationOptions(
    foundation::crypto::utils::SignatureMethod signatureMethod,
    foundation::crypto::utils::DigestMethod digestMethod,
    foundation::crypto::utils::RSAPaddingMode rsaPaddingMode,
    const foundation::certificates::CertificateValidationOptions& certificateValidationOptions)
    : signatureMethod_(signatureMethod),
      digestMethod_(digestMethod),
      rsaPaddingMode_(rsaPaddingMode),
      certificateValidationOptions_(certificateValidationOptions) {}

foundation::crypto::utils::SignatureMethod CodesigningVerificationOptions::getSignatureMethod()
    const {
  return signatureMethod_;
}

// This value picks the digest engine of the signature check, and a SignedDigest must have been
// hashed with the same method, otherwise that check fails with code 18.
foundation::crypto::utils::DigestMethod CodesigningVerificationOptions::getDigestMethod() const {
  return digestMethod_;
}

// Goes to createVerifier together with the leaf certificate.
foundation::crypto::utils::RSAPaddingMode CodesigningVerificationOptions::getRSAPaddingMode()
    const {
  return rsaPaddingMode_;
}

// validateSignerCertificate uses the returned object for its first validation and derives the
// expiry-tolerant options of the second one from it.
foundation::certificates::CertificateValidationOptions
CodesigningVerificationOptions::getCertificateValidationOptions() const {
  return certificateValidationOptions_;
}

}  // namespace foundation::codesigning_verifier
