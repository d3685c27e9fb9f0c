// The exported entry points for signed ELF files.
#include <codesigning_verifier/verify.hpp>
#include <string>

#include "binary/invalid_binary_log.hpp"
#include "binary/signed_bundle_reader.hpp"
#include "pinning/fingerprint_store_adapter.hpp"

namespace foundation::codesigning_verifier {

// Verifies a signed ELF file through verifySignedBundle and logs failures. A failing status is
// logged and returned, while a CodesigningException is logged and rethrown with the same code.
CodesigningVerificationStatus verifyCodesignedBinary(
    const fl::filesystem::path& path, const PinningVerifier& pinningVerifier,
    const foundation::certificates::TrustStore& trustStore) {
  try {
    CodesigningVerificationStatus status =
        binary::verifySignedBundle(path, pinningVerifier, trustStore);
    if (!status.isProperlyCodesigned()) {
      binary::logInvalidBinary(path, status.getErrorCode());
    }
    return status;
  } catch (const CodesigningException& caught) {
    const ErrorCode code = caught.getErrorCode();
    binary::logInvalidBinary(path, code);
    // The original message is replaced by the code: an unsigned file, code 15, gives "Invalid
    // Binary: 15".
    throw CodesigningException("Invalid Binary: " + std::to_string(code.value()), code);
  }
}

CodesigningVerificationStatus verifyCodesignedBinary(
    const fl::filesystem::path& path, const FingerprintStore& fingerprintStore,
    const foundation::certificates::TrustStore& trustStore) {
  const PinningVerifier pinningVerifier = makePinningVerifierFromFingerprintStore(fingerprintStore);
  CodesigningVerificationStatus status = verifyCodesignedBinary(path, pinningVerifier, trustStore);
  // Code 21 becomes 9 for callers using a fingerprint store, keeping the validation results. The
  // inner call has already logged, so the log shows 21. A thrown 21 is not converted.
  if (status.getErrorCode().value() == 21) {
    return CodesigningVerificationStatus(ErrorCode(9), status.getCertificateValidationResults());
  }
  return status;
}

}  // namespace foundation::codesigning_verifier
