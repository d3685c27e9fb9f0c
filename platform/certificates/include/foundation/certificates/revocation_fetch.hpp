// Revocation evidence for one certificate at a time, as a signer gathers
// it to carry in the signed object: an OCSP response from a responder the
// certificate names, else a CRL from one of its distribution points, asked
// the way a validation asks them (plain HTTP, a deadline, a size limit,
// redirects to the same host and port only). What the evidence says is not
// judged here: a validation that is given it does that.
#pragma once

#include <chrono>
#include <cstdint>
#include <foundation/certificates/certificates.hpp>
#include <optional>
#include <string>
#include <vector>

namespace foundation::certificates {

enum class RevocationEvidenceKind : std::int32_t { Crl = 0, OcspResponse = 1 };

// FetchedRevocationEvidence: one piece of evidence, or why there is none.
struct FetchedRevocationEvidence {
  std::optional<RevocationEvidenceKind> kind;  // nothing when none was had
  std::vector<unsigned char> der;              // a DER OCSPResponse or CRL
  std::string url;                             // where it came from
  // Why each place asked without result gave nothing ("no OCSP response
  // from URL: reason"), "; "-joined; also when a later place answered.
  std::string failures;
};

// fetchRevocationEvidence asks the "http://" OCSP responders of
// `certificate` (Authority Information Access) in order, with a fresh
// nonce, and takes the first successful response that answers for this
// certificate and echoes the nonce when it carries one; without one, its
// "http://" CRL distribution points, taking the first DER CRL with a
// cRLNumber. `issuer` is the certificate that issued `certificate`. Every
// exchange ends before `deadline`. Throws std::bad_alloc only.
FOUNDATION_CERTIFICATES_API FetchedRevocationEvidence
fetchRevocationEvidence(const X509Certificate& certificate, const X509Certificate& issuer,
                        std::chrono::steady_clock::time_point deadline);

// revocationEvidenceConcerns: whether `der` is evidence of its kind about
// `certificate` issued by `issuer`: an OCSP response with a single response
// for the certificate's CertID (whatever its hash algorithm), or a CRL with
// the certificate's issuer name whose signature verifies with `issuer`'s
// key. Whether it is current or says good is not looked at.
FOUNDATION_CERTIFICATES_API bool revocationEvidenceConcerns(RevocationEvidenceKind kind,
                                                            const std::vector<unsigned char>& der,
                                                            const X509Certificate& certificate,
                                                            const X509Certificate& issuer) noexcept;

}  // namespace foundation::certificates
