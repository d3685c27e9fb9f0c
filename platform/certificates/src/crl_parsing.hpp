// Reading CRLs handed to a trust store.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <vector>

namespace foundation::certificates::detail {

// The CRLs of `pemOrDer`: exactly one DER CRL filling all of it, or PEM text
// with one or more "X509 CRL" blocks (other text and other blocks between
// them are skipped), every one of which must parse. Throws
// CertificateException otherwise, so a text is taken whole or not at all.
std::vector<std::shared_ptr<X509_CRL>> parseCrls(const std::vector<unsigned char>& pemOrDer);

// True when `crl` carries a cRLNumber that decodes. RFC 5280 5.2.3 makes it
// mandatory; a CRL without one cannot be ordered against others of its
// issuer and is not used: it is dropped when a trust store's X509_STORE is
// filled and before downloaded CRLs reach the verifier, which then finds
// the certificate's CRL missing.
bool hasCrlNumber(X509_CRL* crl);

}  // namespace foundation::certificates::detail
