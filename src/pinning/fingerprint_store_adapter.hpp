// makePinningVerifierFromFingerprintStore: the pinning verifier behind every
// entry point that takes a FingerprintStore.
#pragma once

#include <codesigning_verifier/fingerprint_store.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/status.hpp>

namespace foundation::codesigning_verifier {

// makePinningVerifierFromFingerprintStore returns a verifier with one
// strategy and no PinningID: a SkipPinningStrategy when
// usingFingerprintEscapeHatch() is true (the store is then not looked at),
// otherwise a FingerprintPinningStrategy named "FPST" over the store (a skip
// store keeps its skip flag). Exceptions of the escape-hatch probe reach the
// caller unchanged.
PinningVerifier makePinningVerifierFromFingerprintStore(FingerprintStore store);

// asFingerprintStoreStatus: fingerprint-store callers know pinning failures
// (code 21) as code 9, with the same validation results and no entries;
// every other status is returned unchanged.
CodesigningVerificationStatus asFingerprintStoreStatus(CodesigningVerificationStatus status);

}  // namespace foundation::codesigning_verifier
