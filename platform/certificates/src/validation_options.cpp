#include <foundation/certificates/certificates.hpp>

namespace foundation::certificates {

CertificateValidationOptions::CertificateValidationOptions(
    AllowSelfSignedCertificate allowSelfSigned, AllowExpiredCertificate allowExpired,
    AllowRevokedCertificate allowRevoked, CheckCRL checkCRL, DownloadCRL downloadCRL)
    : allowSelfSigned_(allowSelfSigned),
      allowExpired_(allowExpired),
      allowRevoked_(allowRevoked),
      checkCRL_(checkCRL),
      downloadCRL_(downloadCRL) {}

}  // namespace foundation::certificates
