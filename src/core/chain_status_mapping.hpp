// errorCodeForChainStatus: the ErrorCode a certificate chain status stands for.
#pragma once

#include <codesigning_verifier/errors.hpp>
#include <foundation/certificates/certificates.hpp>

namespace foundation::codesigning_verifier {

// 0->0, 1->6, 2->7, 3->3, 4->4, 6->10, 7->11; 5 (expired) and every other
// value, negative ones included, give -1.
ErrorCode errorCodeForChainStatus(foundation::certificates::CertificateChainStatus status);

}  // namespace foundation::codesigning_verifier
