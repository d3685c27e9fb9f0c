// What a certificate may be used for beyond its key usage: the questions a
// signer check asks of a leaf.
#pragma once

#include <foundation/certificates/certificates.hpp>
#include <string>

namespace foundation::certificates {

// isCertificateAuthority: the certificate carries basicConstraints with
// cA=TRUE. Throws X509CertificateException for an empty certificate.
FOUNDATION_CERTIFICATES_API bool isCertificateAuthority(const X509Certificate& certificate);

// allowsExtendedKeyUsage: RFC 5280 4.2.1.12 for one purpose: true when the
// certificate has no extKeyUsage, or its extKeyUsage lists `dottedOid` or
// anyExtendedKeyUsage (2.5.29.37.0). A present extension that lists nothing
// allows nothing. Throws X509CertificateException for an empty certificate
// and for an extKeyUsage that does not decode or appears twice.
FOUNDATION_CERTIFICATES_API bool allowsExtendedKeyUsage(const X509Certificate& certificate,
                                                        const std::string& dottedOid);

}  // namespace foundation::certificates
