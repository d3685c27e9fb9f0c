// FingerprintPinningStrategy: accepts a leaf certificate whose SHA-256
// fingerprint is in the strategy's own FingerprintStore.
#pragma once

#include <codesigning_verifier/fingerprint_store.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/status.hpp>
#include <foundation/certificates/certificates.hpp>
#include <optional>
#include <string>

namespace foundation::codesigning_verifier {

// FingerprintPinningStrategy keeps a copy of a store (its skip flag
// included) and a name ("FPST" for the fingerprint-store adapter, "FP" for
// the built-in fingerprint profile). The root is never examined.
//
// verify:
// - a skip store accepts anything, an absent leaf included;
// - an absent leaf throws CodesigningException "No leaf certificate", code
//   21, entry (SL=FP1, CL=L, PS=name);
// - a leaf fingerprint in the store accepts (code 0, no entries);
// - otherwise code 9 with the entry (SL=FP2, CL=L, PS=name).
// Exceptions of the certificate service pass through unchanged.
class FingerprintPinningStrategy : public IPinningStrategy {
 public:
  FingerprintPinningStrategy(const FingerprintStore& store, const std::string& name);

  // Adds every fingerprint of `other`, in its order, to the own store. Only
  // while a profile is built, before the strategy is shared. Throws
  // SkipVerificationFingerprintStoreException when the own store is a skip
  // store and `other` is not empty; CodesigningException (code 9) when
  // appending fails (fingerprints added before stay).
  void addFingerprints(const FingerprintStore& other);

  CodesigningVerificationStatus verify(
      std::optional<foundation::certificates::X509Certificate> leaf,
      std::optional<foundation::certificates::X509Certificate> root) override;
  std::string getName() override;

 private:
  FingerprintStore store_;
  std::string name_;
};

}  // namespace foundation::codesigning_verifier
