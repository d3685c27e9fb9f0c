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

}  // namespace foundation::certificates::detail
