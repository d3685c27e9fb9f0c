// The error codes and statuses that the pinning checks report.
#pragma once

#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/status.hpp>

namespace foundation::codesigning_verifier {

// Signer pinning failed: every rejection of the pinning verifier, of the
// attribute strategy, and the fingerprint strategy's missing leaf.
inline constexpr int kPinningFailedCode = 21;
// The leaf's fingerprint is not in a fingerprint store (and adding to a
// store failed).
inline constexpr int kFingerprintNotPinnedCode = 9;

// The status of every accepting path of the library's strategies: code 0,
// the neutral validation results, no entries.
CodesigningVerificationStatus acceptingPinningStatus();

// A status with `code`, the neutral validation results and no entries.
CodesigningVerificationStatus failingPinningStatus(int code);

}  // namespace foundation::codesigning_verifier
