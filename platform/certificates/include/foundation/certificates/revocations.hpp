// The revocations a validation let pass.
#pragma once

#include <cstdint>
#include <foundation/certificates/certificates.hpp>
#include <optional>
#include <vector>

namespace foundation::certificates {

// ToleratedRevocation: a certificate of the path that a CRL lists as
// revoked, found by a validation that checks CRLs and allows revoked
// certificates (CheckCRL::Yes or DownloadCRL::Yes with
// AllowRevokedCertificate::Yes). Such a validation reports the path as
// valid; whether a revocation matters is the caller's to decide, for
// example by when it took effect.
struct ToleratedRevocation {
  int depth = 0;  // 0 the leaf, upwards to the anchor
  X509Certificate certificate;
  // The CRL entry's revocationDate and its invalidityDate extension (RFC
  // 5280 5.3.2, the time from which the key is known or suspected to be
  // compromised), in seconds since the epoch, UTC.
  std::optional<std::int64_t> revocationDate;
  std::optional<std::int64_t> invalidityDate;
  // The entry's reasonCode (RFC 5280 5.3.1); nothing when it carries none.
  std::optional<int> reason;

  // When the revocation took effect: the earlier of the two dates. Nothing
  // when the entry could not be read (then no time is safe to assume).
  std::optional<std::int64_t> effectiveTime() const noexcept {
    if (!revocationDate) {
      return std::nullopt;
    }
    if (invalidityDate && *invalidityDate < *revocationDate) {
      return invalidityDate;
    }
    return revocationDate;
  }
};

// getToleratedRevocations: the revoked certificates of the path that
// validateCertificate accepted, leaf first; empty when the status is not
// Valid, when no CRL was checked or revocation was not allowed (a revoked
// certificate then gives the status Revoked), and for results not made by
// validateCertificate.
FOUNDATION_CERTIFICATES_API std::vector<ToleratedRevocation> getToleratedRevocations(
    const CertificateValidationResults& results);

}  // namespace foundation::certificates
