/*
 * Builds validation options and carries two settings, the path security level and the revocation
 * evidence, that are not constructor parameters. Free functions set and read them through small
 * access structs. Each setter works on its own copy and returns it, so calls can be nested and the
 * caller's object stays as it was.
 */
#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/ocsp.hpp>
#include <foundation/certificates/security_level.hpp>

namespace foundation::certificates {

namespace detail {

// The non-const overload hands out a reference to write through, the const one a plain value.
struct SecurityLevelAccess {
  static std::int32_t& level(CertificateValidationOptions& options) noexcept {
    return options.securityLevel_;
  }
  static std::int32_t level(const CertificateValidationOptions& options) noexcept {
    return options.securityLevel_;
  }
};

// Both overloads return references into the options, so they are valid only while that object
// lives.
struct RevocationEvidenceAccess {
  static std::shared_ptr<const RevocationEvidence>& evidence(
      CertificateValidationOptions& options) noexcept {
    return options.evidence_;
  }
  static const std::shared_ptr<const RevocationEvidence>& evidence(
      const CertificateValidationOptions& options) noexcept {
    return options.evidence_;
  }
};

}  // namespace detail

CertificateValidationOptions::CertificateValidationOptions(
    AllowSelfSignedCertificate allowSelfSigned, AllowExpiredCertificate allowExpired,
    AllowRevokedCertificate allowRevoked, CheckCRL checkCRL, DownloadCRL downloadCRL)
    : allowSelfSigned_(allowSelfSigned),
      allowExpired_(allowExpired),
      allowRevoked_(allowRevoked),
      checkCRL_(checkCRL),
      downloadCRL_(downloadCRL) {}

CertificateValidationOptions withPathSecurityLevel(CertificateValidationOptions options,
                                                   PathSecurityLevel level) noexcept {
  // Stored as a plain integer without a range check; getPathSecurityLevel casts the same number
  // back.
  detail::SecurityLevelAccess::level(options) = static_cast<std::int32_t>(level);
  return options;
}

PathSecurityLevel getPathSecurityLevel(const CertificateValidationOptions& options) noexcept {
  return static_cast<PathSecurityLevel>(detail::SecurityLevelAccess::level(options));
}

CertificateValidationOptions withRevocationEvidence(
    CertificateValidationOptions options, std::shared_ptr<const RevocationEvidence> evidence) {
  // Replaces evidence set earlier; a null pointer leaves the options without any.
  detail::RevocationEvidenceAccess::evidence(options) = std::move(evidence);
  return options;
}

std::shared_ptr<const RevocationEvidence> getRevocationEvidence(
    const CertificateValidationOptions& options) {
  // The returned pointer shares ownership, so the evidence stays alive after the options are gone.
  return detail::RevocationEvidenceAccess::evidence(options);
}

}  // namespace foundation::certificates
