// Signer pinning: strategies, the pinning verifier and the built-in profiles.
#pragma once

#include <codesigning_verifier/export.hpp>
#include <codesigning_verifier/status.hpp>
#include <cstdint>
#include <foundation/certificates/certificates.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace foundation::codesigning_verifier {

// IPinningStrategy: one rule that accepts or rejects a signer (leaf) and the
// root of its validated chain. Accept by returning code 0; reject by returning
// another code or throwing CodesigningException.
class ZY_CODESIGNING_VERIFIER_API IPinningStrategy {
 public:
  virtual ~IPinningStrategy();
  virtual CodesigningVerificationStatus verify(
      std::optional<foundation::certificates::X509Certificate> leaf,
      std::optional<foundation::certificates::X509Certificate> root) = 0;
  // The short name that error entries carry in the "PS" field.
  virtual std::string getName() = 0;
};

// PinningID: the built-in pinning profiles.
enum class PinningID : std::int32_t {
  SkipPinning = -1,
  FingerprintPinning = 1,
  AttributePinning = 101,
};

// PinningVerifier: tries its strategies in order; the first that accepts
// decides. When none does, the result is code 21 with the entries of every
// strategy. Copies share the strategies.
//
// An empty pointer in the list is a strategy that accepts nothing: it adds
// the entry "SL=NS" (no strategy, so no "PS") and the next strategy is
// tried. The constructor does not check the list.
class ZY_CODESIGNING_VERIFIER_API PinningVerifier {
 public:
  PinningVerifier(std::vector<std::shared_ptr<IPinningStrategy>> strategies,
                  std::optional<PinningID> pinningID);

  CodesigningVerificationStatus verify(
      std::optional<foundation::certificates::X509Certificate> leaf,
      std::optional<foundation::certificates::X509Certificate> root) const;

 private:
  std::vector<std::shared_ptr<IPinningStrategy>> strategies_;
  std::optional<PinningID> pinningID_;
};

// createPinningVerifier builds the verifier of a built-in profile. Any other
// value throws CodesigningException (code 21, "No function associated with: N").
ZY_CODESIGNING_VERIFIER_API PinningVerifier createPinningVerifier(PinningID pinningID);

// usingFingerprintEscapeHatch: true when the installation carries the marker
// bin/linux64/VerificationEscapeHatch.txt. Probed once per process.
ZY_CODESIGNING_VERIFIER_API bool usingFingerprintEscapeHatch();

}  // namespace foundation::codesigning_verifier
