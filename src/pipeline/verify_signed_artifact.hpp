// verifySignedArtifact: the three checks of one verification and the
// decision between them; verifyAndReport: the same with the failure record
// and the exception text of the exported entry points.
#pragma once

#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/status.hpp>
#include <codesigning_verifier/verify.hpp>
#include <foundation/certificates/certificates.hpp>
#include <istream>
#include <vector>

#include "pipeline/signed_digest.hpp"

namespace foundation::codesigning_verifier {

namespace report {
class ReportBuilder;
}
struct CertificateRequirements;  // see certificate_requirements.hpp

// Runs the certificate check, the pinning check (leaf and the validated
// root) and the signature check, always all three, in that order. The
// first failure in the order pinning, signature, certificate decides; within
// a check an exception ranks before a failing status. Returns code 0 with
// neutral results on success. Stored check exceptions are thrown as
// CodesigningException (13 certificate, 21 pinning, 17/18/12 signature);
// CodesigningException from the crypto object selection and any exception
// the checks do not catch leave at once. `data` is never copied. With a
// `report`, each check's outcome and what it found are written into it as
// the check completes.
// Provided for T = std::vector<unsigned char>, T = std::istream and
// T = SignedDigest (data hashed by its reader with the options' method).
template <class T>
CodesigningVerificationStatus verifySignedArtifact(
    T& data, const std::vector<unsigned char>& signature, SigningTime signingTime,
    const foundation::certificates::X509Certificate& leaf,
    const foundation::certificates::X509CertificateChain& chain,
    const PinningVerifier& pinningVerifier, const foundation::certificates::TrustStore& trustStore,
    const CodesigningVerificationOptions& options, report::ReportBuilder* report = nullptr,
    const CertificateRequirements* requirements = nullptr);

// verifySignedArtifact, plus one "Invalid artifact: '<code>'" record per
// failure; a CodesigningException is replaced by one with the message
// "Invalid artifact: <code>", the same code and no entries. Other exceptions
// pass unchanged and unlogged.
template <class T>
CodesigningVerificationStatus verifyAndReport(
    T& data, const std::vector<unsigned char>& signature, SigningTime signingTime,
    const foundation::certificates::X509Certificate& leaf,
    const foundation::certificates::X509CertificateChain& chain,
    const PinningVerifier& pinningVerifier, const foundation::certificates::TrustStore& trustStore,
    const CodesigningVerificationOptions& options, report::ReportBuilder* report = nullptr,
    const CertificateRequirements* requirements = nullptr);

extern template CodesigningVerificationStatus verifySignedArtifact<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const PinningVerifier&,
    const foundation::certificates::TrustStore&, const CodesigningVerificationOptions&,
    report::ReportBuilder*, const CertificateRequirements*);
extern template CodesigningVerificationStatus verifySignedArtifact<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const PinningVerifier&,
    const foundation::certificates::TrustStore&, const CodesigningVerificationOptions&,
    report::ReportBuilder*, const CertificateRequirements*);
extern template CodesigningVerificationStatus verifyAndReport<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const PinningVerifier&,
    const foundation::certificates::TrustStore&, const CodesigningVerificationOptions&,
    report::ReportBuilder*, const CertificateRequirements*);
extern template CodesigningVerificationStatus verifyAndReport<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const PinningVerifier&,
    const foundation::certificates::TrustStore&, const CodesigningVerificationOptions&,
    report::ReportBuilder*, const CertificateRequirements*);

extern template CodesigningVerificationStatus verifySignedArtifact<SignedDigest>(
    SignedDigest&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const PinningVerifier&,
    const foundation::certificates::TrustStore&, const CodesigningVerificationOptions&,
    report::ReportBuilder*, const CertificateRequirements*);
extern template CodesigningVerificationStatus verifyAndReport<SignedDigest>(
    SignedDigest&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const PinningVerifier&,
    const foundation::certificates::TrustStore&, const CodesigningVerificationOptions&,
    report::ReportBuilder*, const CertificateRequirements*);

}  // namespace foundation::codesigning_verifier
