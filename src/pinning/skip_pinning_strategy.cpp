// SkipPinningStrategy.
#include "pinning/skip_pinning_strategy.hpp"

#include "pinning/pinning_codes.hpp"

namespace foundation::codesigning_verifier {

// Returns the accepting status without reading either certificate, so an absent leaf or root
// passes too; PinningVerifier uses the name only to label rejections.
CodesigningVerificationStatus SkipPinningStrategy::verify(
    std::optional<foundation::certificates::X509Certificate> /*leaf*/,
    std::optional<foundation::certificates::X509Certificate> /*root*/) {
  return acceptingPinningStatus();
}

std::string SkipPinningStrategy::getName() { return "SK"; }

}  // namespace foundation::codesigning_verifier
