// The issuer name of a certificate as attributes.
#pragma once

#include <foundation/certificates/certificates.hpp>
#include <string>
#include <unordered_map>

namespace foundation::certificates {

// getIssuerNameAsRDNs: the issuer's attributes as getSubjectNameAsRDNs
// gives the subject's (short name, or dotted OID for a type OpenSSL has no
// name for, to UTF-8 value; an attribute that occurs more than once is left
// out). Throws X509CertificateException for an empty certificate or a value
// that does not convert to UTF-8.
FOUNDATION_CERTIFICATES_API std::unordered_map<std::string, std::string> getIssuerNameAsRDNs(
    const X509Certificate& certificate);

}  // namespace foundation::certificates
