// What a CRL says of one revoked certificate.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <foundation/certificates/revocation_findings.hpp>
#include <optional>
#include <string>

namespace foundation::certificates::detail {

// RevocationEntry: a revoked certificate at `depth` of a path, as the CRL
// entry that lists it states it; the dates are nothing when the CRL holds
// no readable entry for it.
struct RevocationEntry {
  int depth = 0;
  std::optional<std::int64_t> revocationDate;
  std::optional<std::int64_t> invalidityDate;
  std::optional<int> reason;
  // Where it came from: the verifier's CRL (borrowed from the validation's
  // selection), or, for OCSP and carried CRLs, the kind and window given
  // where the revocation was found.
  X509_CRL* crl = nullptr;
  RevocationEvidenceOrigin kind = RevocationEvidenceOrigin::None;
  std::string source;
  std::optional<std::int64_t> thisUpdate;
  std::optional<std::int64_t> nextUpdate;
};

// readRevocationEntry: the entry of `crl` for `certificate` (both
// borrowed; either may be null). Never throws: an entry or an extension
// that cannot be read leaves its fields empty.
RevocationEntry readRevocationEntry(X509_CRL* crl, X509* certificate, int depth) noexcept;

}  // namespace foundation::certificates::detail
