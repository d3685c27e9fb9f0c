// Verification entry points: detached signatures over data and streams,
// signed ELF files, and the signature method a certificate implies.
#pragma once

#include <chrono>
#include <codesigning_verifier/export.hpp>
#include <codesigning_verifier/fingerprint_store.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/status.hpp>
#include <fl/filesystem/path.hpp>
#include <foundation/certificates/certificates.hpp>
#include <foundation/crypto/utils.hpp>
#include <istream>
#include <optional>
#include <vector>

namespace foundation::codesigning_verifier {

// The signing time: empty when none is given.
using SigningTime =
    std::optional<std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>>;

// verify: is `data` properly codesigned by `signature`? Runs the certificate
// check (the leaf chains through `chain` to `trustStore`, at `signingTime` if
// the leaf has expired since), the pinning check and the signature check, and
// reports the first failure in the order pinning, signature, certificate.
// A failure is returned as a status or thrown as CodesigningException with
// the message "Invalid artifact: <code>"; each is logged once.
//
// Provided for T = std::vector<unsigned char> and T = std::istream. The data
// is not copied; a stream is read through to its end by the signature check.
template <class T>
ZY_CODESIGNING_VERIFIER_API CodesigningVerificationStatus verify(
    T& data, const std::vector<unsigned char>& signature, SigningTime signingTime,
    const foundation::certificates::X509Certificate& leaf,
    const foundation::certificates::X509CertificateChain& chain,
    const PinningVerifier& pinningVerifier, const foundation::certificates::TrustStore& trustStore,
    const CodesigningVerificationOptions& options);

// As above, pinning the leaf by `fingerprintStore`; note the argument order.
// A pinning failure (code 21) is reported as code 9.
template <class T>
ZY_CODESIGNING_VERIFIER_API CodesigningVerificationStatus
verify(T& data, const std::vector<unsigned char>& signature, SigningTime signingTime,
       const foundation::certificates::X509Certificate& leaf,
       const foundation::certificates::X509CertificateChain& chain,
       const foundation::certificates::TrustStore& trustStore,
       const FingerprintStore& fingerprintStore, const CodesigningVerificationOptions& options);

extern template CodesigningVerificationStatus verify<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const PinningVerifier&,
    const foundation::certificates::TrustStore&, const CodesigningVerificationOptions&);
extern template CodesigningVerificationStatus verify<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&,
    const foundation::certificates::TrustStore&, const FingerprintStore&,
    const CodesigningVerificationOptions&);
extern template CodesigningVerificationStatus verify<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const PinningVerifier&,
    const foundation::certificates::TrustStore&, const CodesigningVerificationOptions&);
extern template CodesigningVerificationStatus verify<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&,
    const foundation::certificates::TrustStore&, const FingerprintStore&,
    const CodesigningVerificationOptions&);

// verifyCodesignedBinary: is the signed ELF file at `path` properly
// codesigned? An empty `trustStore` selects the default binary roots plus the
// system certificates. A CodesigningException leaves as "Invalid Binary: <code>".
ZY_CODESIGNING_VERIFIER_API CodesigningVerificationStatus verifyCodesignedBinary(
    const fl::filesystem::basic_path<char, char16_t,
                                     fl::filesystem::detail::path_traits<char, char16_t>>& path,
    const PinningVerifier& pinningVerifier, const foundation::certificates::TrustStore& trustStore);
ZY_CODESIGNING_VERIFIER_API CodesigningVerificationStatus verifyCodesignedBinary(
    const fl::filesystem::basic_path<char, char16_t,
                                     fl::filesystem::detail::path_traits<char, char16_t>>& path,
    const FingerprintStore& fingerprintStore,
    const foundation::certificates::TrustStore& trustStore);

// getSignatureMethod: the signature method the certificate's key implies.
// Throws X509CertificateException or crypto::utils::Exception.
ZY_CODESIGNING_VERIFIER_API foundation::crypto::utils::SignatureMethod getSignatureMethod(
    const foundation::certificates::X509Certificate& certificate);

}  // namespace foundation::codesigning_verifier
