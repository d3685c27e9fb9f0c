/*
 * Passes a certificate failure's message up to std::runtime_error, whose what() returns it.
 */
#include <foundation/certificates/certificates.hpp>

namespace foundation::certificates {

CertificateException::CertificateException(const std::string& message)
    : std::runtime_error(message) {}

// A handler for CertificateException catches this too.
X509CertificateException::X509CertificateException(const std::string& message)
    : CertificateException(message) {}

}  // namespace foundation::certificates
