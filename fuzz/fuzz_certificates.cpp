// Fuzz target: the certificate service's PEM and DER parsing and chain
// building. The first byte picks the form of the rest: 0 one PEM
// certificate, 1 one DER certificate, 2 a PEM chain (leaf first) that is
// validated against the seeds' root.
// Invariants: a parsed certificate re-parses to itself from its DER and its
// PEM; DER input is exactly the certificate's encoding; the fingerprint is
// the SHA-256 of that encoding; a chain validates only up to the trusted root
// and only when it reaches it; only CertificateException leaves the service.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <foundation/certificates/certificates.hpp>
#include <string>
#include <vector>

#include "digest.hpp"
#include "fuzz_material.hpp"

namespace certs = foundation::certificates;

namespace {

struct Harness {
  Harness() : root(zy::fuzz::readMaterial("root.pem")) { trustStore.addCertificate(root); }
  certs::X509Certificate root;
  certs::TrustStore trustStore;
};

Harness* harness = nullptr;
std::size_t validated = 0;  // chains that reached the root, printed at exit

// Every query of a parsed certificate; each may refuse with a
// CertificateException, none may do anything else.
void query(const certs::X509Certificate& c) {
  const std::vector<unsigned char> der = c.getDER();
  const std::string fingerprint = c.getSHA256Fingerprint();
  if (fingerprint != zy::fuzz::sha256Hex(der.data(), der.size())) {
    zy::fuzz::violated("fingerprint is not the SHA-256 of the DER encoding");
  }
  if (certs::X509Certificate(der) != c || certs::X509Certificate(c.getPEM()) != c) {
    zy::fuzz::violated("certificate does not re-parse to itself");
  }
  for (auto call : {+[](const certs::X509Certificate& x) { (void)x.getSubjectNameAsRDNs(); },
                    +[](const certs::X509Certificate& x) { (void)x.getSubjectName(); },
                    +[](const certs::X509Certificate& x) { (void)x.getIssuerName(); },
                    +[](const certs::X509Certificate& x) { (void)x.getPolicies(); },
                    +[](const certs::X509Certificate& x) { (void)x.getExtendedKeyUsages(); },
                    +[](const certs::X509Certificate& x) { (void)x.isSelfSigned(); },
                    +[](const certs::X509Certificate& x) { (void)x.isValidForDigitalSigning(); },
                    +[](const certs::X509Certificate& x) {
                      if (x.getValidNotBeforeTimePoint() > x.getValidNotAfterTimePoint()) {
                        // Allowed: the certificate simply is never valid.
                      }
                    },
                    +[](const certs::X509Certificate& x) { (void)x.getPublicKeyInfo(); }}) {
    try {
      call(c);
    } catch (const certs::CertificateException&) {
    }
  }
}

void validate(const certs::X509Certificate& leaf, const certs::X509CertificateChain& chain) {
  const certs::CertificateValidationOptions options(
      certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::No,
      certs::AllowRevokedCertificate::Yes, certs::CheckCRL::No, certs::DownloadCRL::No);
  const certs::CertificateValidationResults results =
      leaf.validateCertificate(chain, options, harness->trustStore);
  if (results.getCertificateChainStatus() == certs::CertificateChainStatus::Valid) {
    const auto reached = results.getRootCertificate();
    if (!reached || *reached != harness->root) {
      zy::fuzz::violated("a chain validated without reaching the trusted root");
    }
    ++validated;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness = new Harness();
  std::atexit([] { std::fprintf(stderr, "fuzz_certificates: %zu chains validated\n", validated); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::uint8_t form = data[0] % 3;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    if (form == 0) {
      const certs::X509Certificate c(text);
      query(c);
      validate(c, {});
    } else if (form == 1) {
      const std::vector<unsigned char> der(data + 1, data + size);
      const certs::X509Certificate c(der);
      if (c.getDER() != der) {
        zy::fuzz::violated("DER input is not the certificate's encoding");
      }
      query(c);
    } else {
      const certs::X509CertificateChain all(text);
      if (all.empty()) {
        return 0;
      }
      certs::X509CertificateChain rest;
      for (std::size_t i = 1; i < all.size(); ++i) {
        rest.add(all[i]);
      }
      for (const auto& c : all) {
        query(c);
      }
      validate(all[0], rest);
    }
  } catch (const certs::CertificateException&) {
    // Refused input: the documented failure.
  }
  return 0;
}
