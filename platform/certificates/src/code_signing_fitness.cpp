#include <foundation/certificates/code_signing_fitness.hpp>
#include <foundation/certificates/signer_usage.hpp>

namespace foundation::certificates {

CodeSigningFitness codeSigningFitness(const X509Certificate& leaf) {
  if (!leaf.isValidForDigitalSigning()) {
    return CodeSigningFitness::NoDigitalSignature;
  }
  const bool authority = isCertificateAuthority(leaf);
  try {
    if (!allowsExtendedKeyUsage(leaf, kCodeSigningUsage)) {
      return CodeSigningFitness::NoCodeSigningUsage;
    }
  } catch (const X509CertificateException&) {
    if (!authority) {
      throw;
    }
    // A CA is unfit whatever its usages say.
    return CodeSigningFitness::CertificateAuthority;
  }
  return authority ? CodeSigningFitness::CertificateAuthority : CodeSigningFitness::Fit;
}

}  // namespace foundation::certificates
