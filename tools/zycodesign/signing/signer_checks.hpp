// checkSigner: refuses, before anything is written, a signer whose files
// the verifier would refuse, with the reason in the user's terms.
#pragma once

#include <openssl/evp.h>

#include <ctime>
#include <foundation/certificates/certificates.hpp>

#include "signing/elf_signer.hpp"
#include "signing/signer_material.hpp"

namespace zy::codesign {

// The checks, in this order, each throwing SignerRefused with its reason:
// the key belongs to the leaf certificate (when `key` is given: prepare has
// none); the leaf's key is RSA with 2048 or 4096 bits; the leaf is fit to
// sign code by the verifier's own rule (codeSigningFitness: the
// digitalSignature key usage or none, an extended key usage that allows
// code signing, and no CA); leaf and intermediates are valid at `now`; and the
// leaf chains, through the intermediates, to `trustStore` with the
// verifier's own validation (no self-signed leaf, no expired certificate).
// Throws SignerRootUnknown when only the root is missing from `trustStore`.
void checkSigner(EVP_PKEY* key, const SignerCertificates& certificates,
                 const foundation::certificates::TrustStore& trustStore, std::time_t now);

// SignerRootUnknown: the chain is whole but ends at a root that the trust
// store does not hold; the caller knows which option gives one.
class SignerRootUnknown : public SignerRefused {
 public:
  using SignerRefused::SignerRefused;
};

// The store the signed file is verified against when no --trust-store is
// given: the chain's own self-signed root when it carries one, else the
// verifier's defaults (the default binary roots and the system
// certificates).
foundation::certificates::TrustStore chainOrDefaultTrust(const SignerCertificates& certificates);

}  // namespace zy::codesign
