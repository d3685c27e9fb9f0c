// The exported entry points for signed ELF files.
#include <codesigning_verifier/verify.hpp>
#include <string>

#include "api/signed_file_entry.hpp"
#include "api/invalid_binary_log.hpp"
#include "elf/signed_file_reader.hpp"
#include "pinning/fingerprint_store_adapter.hpp"

namespace foundation::codesigning_verifier {

namespace binary {

namespace {

// `source` is a path or a descriptor.
template <class Source, class Pinning>
CodesigningVerificationStatus loggedBundle(const Source& path, Pinning& pinning,
                                           const foundation::certificates::TrustStore& trustStore,
                                           report::ReportBuilder* report) {
  try {
    CodesigningVerificationStatus status = verifySignedBundle(path, pinning, trustStore, report);
    if (!status.isProperlyCodesigned()) {
      logInvalidBinary(path, status.getErrorCode());
    }
    return status;
  } catch (const CodesigningException& caught) {
    const ErrorCode code = caught.getErrorCode();
    logInvalidBinary(path, code);
    throw CodesigningException("Invalid Binary: " + std::to_string(code.value()), code);
  }
}

}  // namespace

CodesigningVerificationStatus verifyBinaryEntry(
    const fl::filesystem::path& path, const PinningVerifier& pinningVerifier,
    const foundation::certificates::TrustStore& trustStore, report::ReportBuilder* report) {
  return loggedBundle(path, pinningVerifier, trustStore, report);
}

CodesigningVerificationStatus verifyBinaryEntry(
    const fl::filesystem::path& path, policy::PolicySession& session,
    const foundation::certificates::TrustStore& trustStore, report::ReportBuilder* report) {
  return loggedBundle(path, session, trustStore, report);
}

CodesigningVerificationStatus verifyBinaryEntry(
    int fd, const PinningVerifier& pinningVerifier,
    const foundation::certificates::TrustStore& trustStore, report::ReportBuilder* report) {
  return loggedBundle(fd, pinningVerifier, trustStore, report);
}

CodesigningVerificationStatus verifyBinaryEntry(
    int fd, policy::PolicySession& session, const foundation::certificates::TrustStore& trustStore,
    report::ReportBuilder* report) {
  return loggedBundle(fd, session, trustStore, report);
}

}  // namespace binary

CodesigningVerificationStatus verifyCodesignedBinary(
    const fl::filesystem::path& path, const PinningVerifier& pinningVerifier,
    const foundation::certificates::TrustStore& trustStore) {
  return binary::verifyBinaryEntry(path, pinningVerifier, trustStore, nullptr);
}

CodesigningVerificationStatus verifyCodesignedBinary(
    const fl::filesystem::path& path, const FingerprintStore& fingerprintStore,
    const foundation::certificates::TrustStore& trustStore) {
  const PinningVerifier pinningVerifier = makePinningVerifierFromFingerprintStore(fingerprintStore);
  return asFingerprintStoreStatus(verifyCodesignedBinary(path, pinningVerifier, trustStore));
}

}  // namespace foundation::codesigning_verifier
