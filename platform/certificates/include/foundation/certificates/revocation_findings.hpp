// What a validation that checks revocation found for each certificate of
// the path: the evidence that settled it, or what is missing.
#pragma once

#include <cstdint>
#include <foundation/certificates/certificates.hpp>
#include <optional>
#include <string>
#include <vector>

namespace foundation::certificates {

// Where the evidence that settled a certificate came from.
enum class RevocationEvidenceOrigin : std::int32_t {
  None = 0,            // nothing settled it
  CarriedCrl = 1,      // a CRL carried by the signed object
  CarriedOcsp = 2,     // an OCSP response carried by the signed object
  FileCrl = 3,         // a CRL of the trust store (the caller's CRL files)
  DownloadedCrl = 4,   // a CRL fetched from the certificate's distribution point
  GivenOcsp = 5,       // an OCSP response the caller gave (a file)
  DownloadedOcsp = 6,  // an OCSP response fetched from the certificate's responder
  NotNeeded = 7,       // the trust anchor, whose revocation is not checked
};

enum class RevocationFindingStatus : std::int32_t {
  Good = 0,
  Revoked = 1,
  // Revocation was asked for and no evidence settles it: `missing` says why.
  Unknown = 2,
  // Not looked at: the anchor where it needs nothing, or a certificate above
  // the one that stopped the validation.
  NotChecked = 3,
};

// RevocationFinding: one certificate of the path, 0 the leaf, upwards to
// the anchor. Times in seconds since the epoch, UTC.
struct RevocationFinding {
  int depth = 0;
  std::string subject;
  std::string issuer;
  RevocationFindingStatus status = RevocationFindingStatus::NotChecked;
  RevocationEvidenceOrigin evidence = RevocationEvidenceOrigin::None;
  // Which one: the URL of a download or responder, "OCSP response 2" for
  // the second response given or carried; empty for CRLs of the trust store
  // and carried CRLs, which the issuer names.
  std::string source;
  // The deciding CRL's or response's window (for OCSP, its SingleResponse's).
  std::optional<std::int64_t> thisUpdate;
  std::optional<std::int64_t> nextUpdate;
  // With Revoked: the revocation time (a CRL entry's revocationDate or the
  // response's revocationTime), the CRL entry's invalidityDate and the
  // reason code (RFC 5280 5.3.1), when given.
  std::optional<std::int64_t> revocationTime;
  std::optional<std::int64_t> invalidityDate;
  std::optional<int> reason;
  // With Unknown: what is missing, naming the certificate and its depth,
  // for example "no CRL from the issuer of "CN=Leaf" (depth 0)", then why
  // each piece of evidence at hand did not settle it.
  std::string missing;
};

// getRevocationFindings: the findings of a validation by validateCertificate
// that checked revocation (CheckCRL::Yes or DownloadCRL::Yes), leaf first,
// one per certificate of the path it built; for a path that failed on a
// certificate's revocation (status Revoked or RevocationUnknown) up to and
// including that certificate, with the ones above NotChecked. Empty when
// revocation was not checked, when the validation failed for another
// reason, and for results not made by validateCertificate.
FOUNDATION_CERTIFICATES_API std::vector<RevocationFinding> getRevocationFindings(
    const CertificateValidationResults& results);

}  // namespace foundation::certificates
