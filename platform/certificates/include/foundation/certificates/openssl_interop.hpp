// Access to the OpenSSL objects behind certificates and trust stores, for the
// code that drives OpenSSL APIs this service does not wrap (RFC 3161
// time-stamp verification, benchmarks that compare against plain OpenSSL).
#pragma once

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <foundation/certificates/certificates.hpp>
#include <memory>

namespace foundation::certificates::interop {

// The certificate's X509 object, borrowed: valid while `certificate` or a
// copy of it lives; never free it. Null for an empty certificate.
FOUNDATION_CERTIFICATES_API X509* borrowX509(const X509Certificate& certificate) noexcept;

// A certificate sharing `x509` (its reference count is raised; the caller
// keeps its own reference). Throws X509CertificateException for null.
FOUNDATION_CERTIFICATES_API X509Certificate fromX509(X509* x509);

// An X509_STORE holding the trust store's certificates. Its CRLs are not in
// it and it looks none up: validateCertificate hands each validation the
// newest CRL of each issuer itself. It may be shared with the trust store
// and its copies: treat it as read-only.
FOUNDATION_CERTIFICATES_API std::shared_ptr<X509_STORE> x509Store(const TrustStore& trustStore);

}  // namespace foundation::certificates::interop
