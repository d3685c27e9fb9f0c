// verifySignedBundle: takes a signed ELF file apart and verifies it with the
// stream form of verify, pinning overload.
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

// verifySignedBundle returns the status of verify over the whole file with
// the ".signature" contents read as zeros. An empty `trustStore` selects the
// default binary roots plus the system certificates. The reader's own
// failures (file access, malformed ELF, missing sections, signature method)
// throw CodesigningException; exceptions of the certificate service while
// reading the certificate text, of getSignatureMethod for unsupported keys,
// and of verify pass through. The file is read in blocks, never held whole.
// With a `report`, every check's outcome and what it found are written into
// it on the way, failures included.
CodesigningVerificationStatus verifySignedBundle(
    const fl::filesystem::path& path, const PinningVerifier& pinningVerifier,
    const foundation::certificates::TrustStore& trustStore,
    report::ReportBuilder* report = nullptr);

// verifySignedBundle under a verification policy: the session gives the
// trust store, the validation options, the time-stamping authority's
// revocation, and, once the signing time is known, the pinning verifier and
// the certificate requirements. A required time-stamp that is absent or
// does not verify fails the pinning check.
CodesigningVerificationStatus verifySignedBundle(
    const fl::filesystem::path& path, policy::PolicySession& session,
    const foundation::certificates::TrustStore& trustStore,
    report::ReportBuilder* report = nullptr);

// The same, for the file open at `fd`: it is fstat'ed instead of the name
// stat'ed, and a descriptor that is not open for reading (O_PATH, write-only)
// fails as a file that cannot be opened. The descriptor stays the caller's:
// the reader reads a duplicate by offset, and neither closes nor moves it.
CodesigningVerificationStatus verifySignedBundle(
    int fd, const PinningVerifier& pinningVerifier,
    const foundation::certificates::TrustStore& trustStore,
    report::ReportBuilder* report = nullptr);
CodesigningVerificationStatus verifySignedBundle(
    int fd, policy::PolicySession& session, const foundation::certificates::TrustStore& trustStore,
    report::ReportBuilder* report = nullptr);

}  // namespace foundation::codesigning_verifier::binary
