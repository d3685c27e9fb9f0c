#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <foundation/certificates/signer_usage.hpp>

#include "certificate_impl.hpp"

namespace foundation::certificates {

bool isCertificateAuthority(const X509Certificate& certificate) {
  X509* x509 = detail::requireImpl(certificate, "read the basic constraints").x509.get();
  // The extensions were decoded when the certificate was parsed.
  return (X509_get_extension_flags(x509) & EXFLAG_CA) != 0;
}

bool allowsExtendedKeyUsage(const X509Certificate& certificate, const std::string& dottedOid) {
  static const std::string kAnyExtendedKeyUsage = "2.5.29.37.0";
  X509* x509 = detail::requireImpl(certificate, "read the extended key usages").x509.get();
  // Throws for a malformed or repeated extension.
  const std::vector<std::string> usages = certificate.getExtendedKeyUsages();
  if (usages.empty()) {
    // Absent allows every purpose; present and empty allows none.
    const bool present = X509_get_ext_by_NID(x509, NID_ext_key_usage, -1) >= 0;
    return !present;
  }
  return std::find(usages.begin(), usages.end(), dottedOid) != usages.end() ||
         std::find(usages.begin(), usages.end(), kAnyExtendedKeyUsage) != usages.end();
}

}  // namespace foundation::certificates
