// The certificates of a trust store that have a given subject, for code that
// builds an X509_STORE of its own from a trust store (the RFC 3161
// time-stamp check, which needs its own validation time).
#pragma once

#include <openssl/x509.h>

#include <foundation/certificates/certificates.hpp>
#include <vector>

namespace foundation::certificates::interop {

// certificatesWithSubject: the certificates of `trustStore` whose subject is
// `subject`: those added to it, in insertion order, then those of the system
// certificate directory that are not among them. A directory file is read on
// the first ask for its subject's hash, once per process, so this is cheap
// where TrustStore::getCertificates() would read the whole directory.
// Throws CertificateException or std::bad_alloc when OpenSSL fails.
FOUNDATION_CERTIFICATES_API std::vector<X509Certificate> certificatesWithSubject(
    const TrustStore& trustStore, const X509_NAME* subject);

}  // namespace foundation::certificates::interop
