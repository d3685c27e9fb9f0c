// The certificates of the path a validation accepted.
#pragma once

#include <foundation/certificates/certificates.hpp>
#include <vector>

namespace foundation::certificates {

// getValidatedPath: the path that X509Certificate::validateCertificate
// accepted, the leaf first, then the intermediates upwards, the trust anchor
// last (one certificate for a leaf that is its own anchor). Empty when the
// status is not Valid, and for results not made by validateCertificate.
// Callers that must know more about the accepted path than the status says
// (for example, whether every certificate of it was valid at some earlier
// time) read it here.
FOUNDATION_CERTIFICATES_API std::vector<X509Certificate> getValidatedPath(
    const CertificateValidationResults& results);

}  // namespace foundation::certificates
