#include "crl_entries.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <foundation/openssl/unique_ptr.hpp>
#include <limits>

#include "time_conversion.hpp"

namespace foundation::certificates::detail {

RevocationEntry readRevocationEntry(X509_CRL* crl, X509* certificate, int depth) noexcept {
  RevocationEntry entry;
  entry.depth = depth;
  X509_REVOKED* revoked = nullptr;  // borrowed from the CRL
  // 1: listed; 2: listed as removeFromCRL, which OpenSSL does not report as
  // revoked; 0: not listed (the revocation came from another CRL).
  if (crl == nullptr || certificate == nullptr ||
      X509_CRL_get0_by_cert(crl, &revoked, certificate) != 1 || revoked == nullptr) {
    ERR_clear_error();
    return entry;
  }
  entry.revocationDate = asn1TimeSeconds(X509_REVOKED_get0_revocationDate(revoked));
  int critical = 0;
  const openssl::UniquePtr<ASN1_ENUMERATED> reason(static_cast<ASN1_ENUMERATED*>(
      X509_REVOKED_get_ext_d2i(revoked, NID_crl_reason, &critical, nullptr)));
  if (reason) {
    const long value = ASN1_ENUMERATED_get(reason.get());
    if (value >= 0 && value <= std::numeric_limits<int>::max()) {
      entry.reason = static_cast<int>(value);
    }
  } else if (critical != -1) {
    // Present but unreadable: no reason can be relied on, so none is given
    // and the revocation counts from its earliest possible time.
    entry.revocationDate.reset();
  }
  const openssl::UniquePtr<ASN1_GENERALIZEDTIME> invalidity(static_cast<ASN1_GENERALIZEDTIME*>(
      X509_REVOKED_get_ext_d2i(revoked, NID_invalidity_date, &critical, nullptr)));
  if (invalidity) {
    entry.invalidityDate = asn1TimeSeconds(invalidity.get());
    if (!entry.invalidityDate) {
      entry.revocationDate.reset();
    }
  } else if (critical != -1) {
    entry.revocationDate.reset();
  }
  ERR_clear_error();
  return entry;
}

}  // namespace foundation::certificates::detail
