// The validation results that every status without certificate information
// carries: chain status 0 and the empty text.
#pragma once

#include <foundation/certificates/certificates.hpp>

namespace foundation::codesigning_verifier {

foundation::certificates::CertificateValidationResults neutralValidationResults();

}  // namespace foundation::codesigning_verifier
