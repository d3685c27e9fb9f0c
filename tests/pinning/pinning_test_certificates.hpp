// Certificates for the pinning tests, made once per test program by the
// run-time test PKI and handed out as certificate-service objects.
#pragma once

#include <foundation/certificates/certificates.hpp>
#include <string>

#include "test_pki.hpp"

namespace zy::pinning_tests {

using foundation::certificates::X509Certificate;

inline X509Certificate toCertificate(const zy::testing::Cert& cert) {
  return X509Certificate(cert.der());
}

// SHA-256 fingerprint as the test PKI computes it (not the service under test).
inline std::string fingerprintOf(const zy::testing::Cert& cert) {
  return zy::testing::toHex(cert.fingerprint(zy::testing::Digest::Sha256));
}

// One root -> intermediate -> leaf hierarchy and a second, unrelated leaf.
struct PinningCertificates {
  zy::testing::Hierarchy hierarchy = zy::testing::makeHierarchy();
  zy::testing::Cert otherLeaf = zy::testing::makeCert(
      zy::testing::CertOptions::codeSigningLeaf("Other signer"), &hierarchy.intermediates.back());

  X509Certificate leaf() const { return toCertificate(hierarchy.leaf); }
  X509Certificate other() const { return toCertificate(otherLeaf); }
  X509Certificate root() const { return toCertificate(hierarchy.root); }
  // Issued by the root, so not self-signed: fails the verifier's pre-check.
  X509Certificate notSelfSigned() const { return toCertificate(hierarchy.intermediates.back()); }

  static const PinningCertificates& get() {
    static const PinningCertificates certificates;
    return certificates;
  }
};

}  // namespace zy::pinning_tests
