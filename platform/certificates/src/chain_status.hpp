// How OpenSSL's verification errors map to CertificateChainStatus.
#pragma once

#include <foundation/certificates/certificates.hpp>

namespace foundation::certificates::detail {

// The status for an X509_V_ERR_* code (X509_V_OK gives Valid).
CertificateChainStatus chainStatusForVerifyError(int error) noexcept;

}  // namespace foundation::certificates::detail
