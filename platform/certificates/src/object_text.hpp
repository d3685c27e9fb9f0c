// Text forms of ASN.1 object identifiers.
#pragma once

#include <openssl/asn1.h>

#include <string>

namespace foundation::certificates::detail {

// The dotted form of `object` ("2.5.4.3"). Throws X509CertificateException
// when it cannot be written.
std::string dottedOid(const ASN1_OBJECT* object);

}  // namespace foundation::certificates::detail
