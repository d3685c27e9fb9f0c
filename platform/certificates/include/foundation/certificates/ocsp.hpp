// Revocation evidence beside the trust store's CRLs: OCSP responses
// (RFC 6960), fetched from the responders the certificates name or given
// by the caller, and evidence carried by a signed object.
#pragma once

#include <cstdint>
#include <foundation/certificates/certificates.hpp>
#include <memory>
#include <optional>
#include <vector>

namespace foundation::certificates {

// RevocationSource: what settles the revocation status of a path's
// certificates when a validation checks revocation (CheckCRL::Yes or
// DownloadCRL::Yes).
enum class RevocationSource : std::int32_t {
  // A CRL for every certificate of the path, the trust anchor included.
  Crl = 0,
  // OCSP for every certificate that names a responder in its Authority
  // Information Access, a CRL for the others; the anchor needs nothing
  // (RFC 5280 does not check an anchor's revocation).
  Ocsp = 1,
  // Either kind of evidence settles a certificate; the anchor needs nothing.
  Any = 2,
};

// RevocationEvidence: the evidence a validation uses beside the trust
// store's CRLs. With DownloadCRL::Yes and a source other than Crl, the
// responders that the path's certificates name over plain HTTP are asked
// too, under the same bounds as the CRL downloads.
//
// A response counts only for the certificate its CertID names (issuer name
// hash, issuer key hash, serial), signed by that certificate's issuer or by
// a responder certificate the issuer issued with id-kp-OCSPSigning (one
// without id-pkix-ocsp-nocheck has its own status checked against the
// CRLs), and only when the time it is judged at lies between its
// thisUpdate and nextUpdate, five minutes of skew either side (without
// nextUpdate: up to thisUpdate plus the skew). Where two pieces of
// evidence disagree, revoked wins; certificateHold counts as revoked;
// unknown settles nothing.
struct RevocationEvidence {
  RevocationSource source = RevocationSource::Crl;
  // DER OCSPResponses obtained elsewhere, judged at the current time.
  std::vector<std::vector<unsigned char>> ocspResponses;
  // DER OCSPResponses carried by the signed object itself since it was
  // signed, judged at `carriedJudgedAt` (the verified signing time, seconds
  // since the epoch) so that they settle a certificate long after their
  // window has passed; without a verified time, at the current time, so
  // that stale ones settle nothing. A delegated responder of such a
  // response is checked at that time too.
  std::vector<std::vector<unsigned char>> carriedOcspResponses;
  // DER CRLs carried by the signed object, judged at `carriedJudgedAt` as
  // the carried responses are (with any source, CRLs included), apart from
  // the trust store's and downloaded CRLs, which are judged at the current
  // time; of several from one issuer and scope the newest counts, by the
  // rules of the trust store's CRLs. A revocation one shows counts as any
  // CRL's does.
  std::vector<std::vector<unsigned char>> carriedCrls;
  std::optional<std::int64_t> carriedJudgedAt;
};

// withRevocationEvidence: `options` with `evidence` (null for none, as
// options made by the constructor have).
FOUNDATION_CERTIFICATES_API CertificateValidationOptions withRevocationEvidence(
    CertificateValidationOptions options, std::shared_ptr<const RevocationEvidence> evidence);

FOUNDATION_CERTIFICATES_API std::shared_ptr<const RevocationEvidence> getRevocationEvidence(
    const CertificateValidationOptions& options);

// isOcspResponse: true when `der` is exactly one DER OCSPResponse of at
// most 1 MiB (whatever it says; that is judged per certificate).
FOUNDATION_CERTIFICATES_API bool isOcspResponse(const std::vector<unsigned char>& der) noexcept;

}  // namespace foundation::certificates
