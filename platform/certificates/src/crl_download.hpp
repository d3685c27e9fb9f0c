// Fetching CRLs from the HTTP distribution points of certificates.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "openssl_ptr.hpp"

namespace foundation::certificates::detail {

// The "http://" full-name URIs of the certificate's CRL distribution points,
// in certificate order.
std::vector<std::string> httpCrlDistributionPoints(X509* certificate);

// The CRLs that could be fetched from the distribution points of
// `certificates` (each URL once). A point that does not answer in time or
// answers with something that is not a DER CRL adds nothing; the verifier
// then reports the CRL as missing. Never null.
OwnedCrlStackPtr downloadCrls(const std::vector<X509*>& certificates);

}  // namespace foundation::certificates::detail
