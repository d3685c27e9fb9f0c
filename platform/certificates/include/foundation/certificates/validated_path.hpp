// The certificates of the path a validation accepted.
#pragma once

#include <foundation/certificates/certificates.hpp>
#include <optional>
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

// getErrorDepth: the depth of the certificate a failed validation stopped at
// (0 the leaf, upwards to the anchor), as OpenSSL's verifier reports it;
// nothing for a success and for results not made by validateCertificate.
FOUNDATION_CERTIFICATES_API std::optional<int> getErrorDepth(
    const CertificateValidationResults& results);

}  // namespace foundation::certificates
