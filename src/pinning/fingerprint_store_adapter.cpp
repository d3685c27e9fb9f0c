// makePinningVerifierFromFingerprintStore.
#include "pinning/fingerprint_store_adapter.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "pinning/fingerprint_pinning_strategy.hpp"
#include "pinning/skip_pinning_strategy.hpp"

namespace foundation::codesigning_verifier {

// The first function builds a verifier around exactly one strategy, and the second translates a
// finished status for callers that work with fingerprint stores. Neither calls the other, so the
// translation applies only where a caller passes the verifier's status through it.
PinningVerifier makePinningVerifierFromFingerprintStore(FingerprintStore store) {
  std::vector<std::shared_ptr<IPinningStrategy>> strategies;
  if (usingFingerprintEscapeHatch()) {
    strategies.push_back(std::make_shared<SkipPinningStrategy>());
  } else {
    strategies.push_back(std::make_shared<FingerprintPinningStrategy>(store, "FPST"));
  }
  return PinningVerifier(std::move(strategies), std::nullopt);
}

CodesigningVerificationStatus asFingerprintStoreStatus(CodesigningVerificationStatus status) {
  // PinningVerifier::verify starts its failure status at 21 whatever code the strategy reported,
  // so the change to 9 has to be made on the finished status.
  if (status.getErrorCode() == ErrorCode(21)) {
    return CodesigningVerificationStatus(ErrorCode(9), status.getCertificateValidationResults());
  }
  return status;
}

}  // namespace foundation::codesigning_verifier
