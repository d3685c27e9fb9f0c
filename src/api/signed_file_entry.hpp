// The body of verifyCodesignedBinary, shared with its report form: the
// reader, the "Invalid binary" record of every failure and the exception
// text "Invalid Binary: <code>".
#pragma once

#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/status.hpp>
#include <fl/filesystem/path.hpp>
#include <foundation/certificates/certificates.hpp>

namespace foundation::codesigning_verifier::report {
class ReportBuilder;
}
namespace foundation::codesigning_verifier::policy {
class PolicySession;
}

namespace foundation::codesigning_verifier::binary {

CodesigningVerificationStatus verifyBinaryEntry(
    const fl::filesystem::path& path, const PinningVerifier& pinningVerifier,
    const foundation::certificates::TrustStore& trustStore, report::ReportBuilder* report);
CodesigningVerificationStatus verifyBinaryEntry(
    const fl::filesystem::path& path, policy::PolicySession& session,
    const foundation::certificates::TrustStore& trustStore, report::ReportBuilder* report);

// The same for the file open at `fd` (the descriptor stays the caller's).
CodesigningVerificationStatus verifyBinaryEntry(
    int fd, const PinningVerifier& pinningVerifier,
    const foundation::certificates::TrustStore& trustStore, report::ReportBuilder* report);
CodesigningVerificationStatus verifyBinaryEntry(
    int fd, policy::PolicySession& session, const foundation::certificates::TrustStore& trustStore,
    report::ReportBuilder* report);

}  // namespace foundation::codesigning_verifier::binary
