// The verifications under a policy, shared by the exported functions and
// their report forms.
#pragma once

#include <codesigning_verifier/policy.hpp>
#include <foundation/certificates/certificates.hpp>
#include <istream>
#include <vector>

namespace foundation::codesigning_verifier::report {
class ReportBuilder;
}

namespace foundation::codesigning_verifier::policy {

// verifyCodesignedBinary under `policy`, with the "Invalid binary" record
// and the "Invalid Binary: N" exception; the report, when given, also gets
// the policy's digest and the accepting signer.
CodesigningVerificationStatus verifyBinaryUnder(
    const fl::filesystem::path& path, const VerificationPolicy& policy,
    const foundation::certificates::TrustStore& trustStore, report::ReportBuilder* report);
// The same for the file open at `fd` (the descriptor stays the caller's).
CodesigningVerificationStatus verifyBinaryUnder(
    int fd, const VerificationPolicy& policy,
    const foundation::certificates::TrustStore& trustStore, report::ReportBuilder* report);

// verify under `policy`, for T = std::vector<unsigned char> and std::istream.
template <class T>
CodesigningVerificationStatus verifyDataUnder(
    T& data, const std::vector<unsigned char>& signature, SigningTime signingTime,
    const foundation::certificates::X509Certificate& leaf,
    const foundation::certificates::X509CertificateChain& chain, const VerificationPolicy& policy,
    const foundation::certificates::TrustStore& trustStore,
    const CodesigningVerificationOptions& options, report::ReportBuilder* report);

extern template CodesigningVerificationStatus verifyDataUnder<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const VerificationPolicy&,
    const foundation::certificates::TrustStore&, const CodesigningVerificationOptions&,
    report::ReportBuilder*);
extern template CodesigningVerificationStatus verifyDataUnder<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const VerificationPolicy&,
    const foundation::certificates::TrustStore&, const CodesigningVerificationOptions&,
    report::ReportBuilder*);

}  // namespace foundation::codesigning_verifier::policy
