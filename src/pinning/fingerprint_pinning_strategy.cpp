// FingerprintPinningStrategy.
#include "pinning/fingerprint_pinning_strategy.hpp"

#include "core/error_descriptor.hpp"
#include "core/pinning_mismatch_record.hpp"
#include "pinning/pinning_codes.hpp"

namespace foundation::codesigning_verifier {

using FieldType = ErrorDescriptor::FieldType;

FingerprintPinningStrategy::FingerprintPinningStrategy(const FingerprintStore& store,
                                                       const std::string& name)
    : store_(store), name_(name) {}

void FingerprintPinningStrategy::addFingerprints(const FingerprintStore& other) {
  // A skip store iterates as an empty range, so merging one adds nothing.
  for (const std::string& fingerprint : other) {
    // When store_ is itself a skip store, the exception comes from this call, so an empty `other`
    // passes without one.
    store_.addFingerprint(fingerprint);
  }
}

CodesigningVerificationStatus FingerprintPinningStrategy::verify(
    std::optional<foundation::certificates::X509Certificate> leaf,
    std::optional<foundation::certificates::X509Certificate> /*root*/) {
  if (store_.isSkippingVerification()) {
    return acceptingPinningStatus();
  }
  if (!leaf) {
    CodesigningException exception("No leaf certificate", ErrorCode(kPinningFailedCode));
    ErrorDescriptor entry(FieldType::CheckLabel, "FP1");
    entry.add(FieldType::CertificateLabel, "L").add(FieldType::StrategyName, getName());
    ErrorDescriptorTarget(exception).addEntry(entry);
    recordMismatch([&] {
      PinningMismatch mismatch;
      mismatch.signer = getName();
      mismatch.certificate = "leaf";
      mismatch.attribute = "certificate";
      return mismatch;
    });
    throw exception;
  }
  // The certificate service's exceptions (an empty certificate, say) pass on.
  if (store_.containsFingerprint(leaf->getSHA256Fingerprint())) {
    return acceptingPinningStatus();
  }
  recordMismatch([&] {
    // The store's fingerprints are not listed: a store holds many.
    PinningMismatch mismatch;
    mismatch.signer = getName();
    mismatch.certificate = "leaf";
    mismatch.subject = leaf->getSubjectName();
    mismatch.attribute = "sha256";
    mismatch.found.push_back(leaf->getSHA256Fingerprint());
    mismatch.match = "any";
    return mismatch;
  });
  CodesigningVerificationStatus status = failingPinningStatus(kFingerprintNotPinnedCode);
  ErrorDescriptor entry(FieldType::CheckLabel, "FP2");
  entry.add(FieldType::CertificateLabel, "L").add(FieldType::StrategyName, getName());
  ErrorDescriptorTarget(status).addEntry(entry);
  return status;
}

std::string FingerprintPinningStrategy::getName() { return name_; }

}  // namespace foundation::codesigning_verifier
