// Whether a certificate may sign code: the one rule that the verifier
// applies to a file's signer and that the signing tool applies before it
// signs, so that neither accepts what the other refuses.
#pragma once

#include <foundation/certificates/certificates.hpp>

namespace foundation::certificates {

// The first reason, in this order, why a certificate may not sign code, or
// Fit.
enum class CodeSigningFitness {
  Fit,
  // Its key usage does not allow digital signatures.
  NoDigitalSignature,
  // It has an extKeyUsage that allows neither code signing nor any purpose.
  NoCodeSigningUsage,
  // basicConstraints cA=TRUE: a CA key signs certificates, not files.
  CertificateAuthority,
};

// The code-signing purpose of extKeyUsage (RFC 5280 4.2.1.12).
inline constexpr const char* kCodeSigningUsage = "1.3.6.1.5.5.7.3.3";

// codeSigningFitness: the key usage allows digital signatures (or is
// absent), the extKeyUsage, when present, allows code signing
// (allowsExtendedKeyUsage), and the certificate is no CA. Throws
// X509CertificateException for an empty certificate, and for an extKeyUsage
// that does not decode or appears twice unless the certificate is a CA
// (then CertificateAuthority: it is unfit whatever its usages say).
FOUNDATION_CERTIFICATES_API CodeSigningFitness codeSigningFitness(const X509Certificate& leaf);

}  // namespace foundation::certificates
