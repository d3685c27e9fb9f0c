// SkipPinningStrategy: accepts every certificate pair.
#pragma once

#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/status.hpp>
#include <foundation/certificates/certificates.hpp>
#include <optional>
#include <string>

namespace foundation::codesigning_verifier {

// SkipPinningStrategy ignores both certificates and accepts (code 0, no
// entries); it never fails. Its name is "SK". Note that PinningVerifier's
// root self-signature pre-check still runs before it.
class SkipPinningStrategy : public IPinningStrategy {
 public:
  SkipPinningStrategy() = default;

  CodesigningVerificationStatus verify(
      std::optional<foundation::certificates::X509Certificate> leaf,
      std::optional<foundation::certificates::X509Certificate> root) override;
  std::string getName() override;
};

}  // namespace foundation::codesigning_verifier
