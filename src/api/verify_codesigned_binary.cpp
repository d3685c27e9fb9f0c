// The exported entry points for signed ELF files.
#include <codesigning_verifier/verify.hpp>

#include "api/verdicts.hpp"
#include "pinning/fingerprint_store_adapter.hpp"
#include "pipeline/decide.hpp"
#include "pipeline/verification_pass.hpp"

namespace foundation::codesigning_verifier {

// Verifies a signed ELF file given only its path and the stores to check it against. The
// PinningVerifier overload runs verifySignedFile, then decide, then signedFileVerdict; the
// FingerprintStore overload builds a pinning verifier, delegates to the first and adapts the
// returned status.
CodesigningVerificationStatus verifyCodesignedBinary(
    const fl::filesystem::path& path, const PinningVerifier& pinningVerifier,
    const foundation::certificates::TrustStore& trustStore) {
  const pipeline::VerificationSetup setup = pipeline::plainSetup(trustStore, pinningVerifier);
  return api::signedFileVerdict(path, pipeline::decide(pipeline::verifySignedFile(path, setup)));
}

CodesigningVerificationStatus verifyCodesignedBinary(
    const fl::filesystem::path& path, const FingerprintStore& fingerprintStore,
    const foundation::certificates::TrustStore& trustStore) {
  const PinningVerifier pinningVerifier = makePinningVerifierFromFingerprintStore(fingerprintStore);
  // The second argument's type selects the overload above; an exception from it bypasses the
  // status conversion.
  return asFingerprintStoreStatus(verifyCodesignedBinary(path, pinningVerifier, trustStore));
}

}  // namespace foundation::codesigning_verifier
