// The single pass of one verification: every stage runs in turn and leaves
// what it found in the record, which decide() and describe() read. No stage
// throws out of the pass; what one would raise is in the record.
#pragma once

#include <codesigning_verifier/status.hpp>
#include <codesigning_verifier/verify.hpp>
#include <fl/filesystem/path.hpp>
#include <foundation/certificates/certificates.hpp>
#include <istream>
#include <vector>

#include "pipeline/signed_digest.hpp"
#include "pipeline/verification_record.hpp"
#include "pipeline/verification_setup.hpp"

namespace foundation::codesigning_verifier::pipeline {

// Data with a detached signature: the certificate check (with the
// requirements), the pinning check (leaf, the validated root, the accepted
// path) and the signature check, always all three, in that order. The
// crypto object selection's CodesigningException (12, 17) stops the
// verification in the signature check. `data` is never copied. Provided
// for T = std::vector<unsigned char>, std::istream and SignedDigest (data
// hashed by its reader with the options' method).
template <class T>
VerificationRecord verifyData(T& data, const std::vector<unsigned char>& signature,
                              SigningTime signingTime,
                              const foundation::certificates::X509Certificate& leaf,
                              const foundation::certificates::X509CertificateChain& chain,
                              const CodesigningVerificationOptions& options,
                              const VerificationSetup& setup);

// A signed ELF file: reading it (one pass over its bytes), its time-stamp
// (a verified genTime is the signing time), the signature method from the
// signer's key (RSA-1024 refused), then the three checks over the signed
// digest with SHA-512, PKCS #1 v1.5 padding and path security level 2.
VerificationRecord verifySignedFile(const fl::filesystem::path& path,
                                    const VerificationSetup& setup);
// The same for the file open at `fd` (the descriptor stays the caller's).
VerificationRecord verifySignedFile(int fd, const VerificationSetup& setup);

extern template VerificationRecord verifyData<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const CodesigningVerificationOptions&,
    const VerificationSetup&);
extern template VerificationRecord verifyData<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const CodesigningVerificationOptions&,
    const VerificationSetup&);
extern template VerificationRecord verifyData<SignedDigest>(
    SignedDigest&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const CodesigningVerificationOptions&,
    const VerificationSetup&);

}  // namespace foundation::codesigning_verifier::pipeline
