// Choosing the CRLs a validation checks against: from every source at once
// (the trust store's, downloaded ones), the newest of each issuer.
#pragma once

#include <openssl/x509.h>

#include <vector>

#include "openssl_ptr.hpp"

namespace foundation::certificates::detail {

// The newest CRL of each scope among `candidates`, in the order of first
// appearance of the scopes. A scope is the CRL's issuer name, the key
// identifier of its authorityKeyIdentifier and its issuingDistributionPoint
// (a CA may split its revocations over several CRLs, and a renewed CA key
// may share the name). The newest has the highest cRLNumber, and of equal
// numbers the latest thisUpdate; so an older CRL, however valid, never
// stands in for a newer one of its issuer, whichever source either came
// from. CRLs without a cRLNumber (they cannot be ordered) and delta CRLs
// (not used by the verifier) are left out. The stack borrows the CRLs:
// `candidates` must outlive it. Throws std::bad_alloc.
BorrowedCrlStackPtr newestCrlPerIssuer(const std::vector<X509_CRL*>& candidates);

}  // namespace foundation::certificates::detail
