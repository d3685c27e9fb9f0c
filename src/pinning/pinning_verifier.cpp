// PinningVerifier.
#include <codesigning_verifier/pinning.hpp>
#include <utility>

#include "core/error_descriptor.hpp"
#include "core/pinning_mismatch_record.hpp"
#include "pinning/pinning_codes.hpp"

namespace foundation::codesigning_verifier {

namespace {

using foundation::certificates::X509Certificate;
using FieldType = ErrorDescriptor::FieldType;

// The first 20 hex digits of SHA-256 over empty input: the thumbprint of an
// absent certificate.
constexpr const char* kAbsentThumbprint = "E3B0C44298FC1C149AFB";
constexpr std::size_t kThumbprintLength = 20;

// Check label of an empty strategy pointer in the list: a strategy that is
// not there accepts nothing.
constexpr const char* kNoStrategyLabel = "NS";

std::string thumbprintPrefix(const std::optional<X509Certificate>& certificate) {
  if (!certificate) {
    return kAbsentThumbprint;
  }
  std::string fingerprint;
  try {
    fingerprint = certificate->getSHA256Fingerprint();
  } catch (...) {
    // The thumbprint only annotates a failure; a certificate the service
    // cannot digest must not turn the failure into another outcome.
    return std::string();
  }
  if (fingerprint.size() < kThumbprintLength) {
    return std::string();
  }
  return fingerprint.substr(0, kThumbprintLength);
}

std::string pinningIDText(const std::optional<PinningID>& pinningID) {
  if (!pinningID) {
    return "NA";
  }
  return std::to_string(static_cast<std::int32_t>(*pinningID));
}

// The root self-signature pre-check, then the strategy itself.
CodesigningVerificationStatus runStrategy(IPinningStrategy& strategy,
                                          const std::optional<X509Certificate>& leaf,
                                          const std::optional<X509Certificate>& root) {
  if (root && !root->isSelfSigned()) {
    CodesigningException exception("", ErrorCode(kPinningFailedCode));
    ErrorDescriptor entry(FieldType::CheckLabel, "IP1");
    entry.add(FieldType::CertificateLabel, "R").add(FieldType::StrategyName, strategy.getName());
    ErrorDescriptorTarget(exception).addEntry(entry);
    recordMismatch([&] {
      PinningMismatch mismatch;
      mismatch.signer = strategy.getName();
      mismatch.certificate = "root";
      mismatch.subject = root->getSubjectName();
      mismatch.attribute = "selfSigned";
      return mismatch;
    });
    throw exception;
  }
  return strategy.verify(leaf, root);  // copies: each strategy gets its own
}

}  // namespace

PinningVerifier::PinningVerifier(std::vector<std::shared_ptr<IPinningStrategy>> strategies,
                                 std::optional<PinningID> pinningID)
    : strategies_(std::move(strategies)), pinningID_(pinningID) {}

CodesigningVerificationStatus PinningVerifier::verify(std::optional<X509Certificate> leaf,
                                                      std::optional<X509Certificate> root) const {
  CodesigningVerificationStatus overall = failingPinningStatus(kPinningFailedCode);
  ErrorDescriptorTarget gathered(overall);

  for (const std::shared_ptr<IPinningStrategy>& strategy : strategies_) {
    if (!strategy) {
      gathered.addEntry(ErrorDescriptor(FieldType::CheckLabel, kNoStrategyLabel));
      continue;
    }
    try {
      CodesigningVerificationStatus status = runStrategy(*strategy, leaf, root);
      if (status.isProperlyCodesigned()) {
        return status;
      }
      ErrorDescriptorTarget rejection(status);
      rejection.addField(FieldType::StrategyName, strategy->getName());
      gathered.append(rejection);
    } catch (CodesigningException& exception) {
      ErrorDescriptorTarget rejection(exception);
      rejection.addField(FieldType::StrategyName, strategy->getName());
      gathered.append(rejection);
    }
  }

  gathered.addField(FieldType::LeafThumbprint, thumbprintPrefix(leaf))
      .addField(FieldType::RootThumbprint, thumbprintPrefix(root))
      .addField(FieldType::PinningIdentifier, pinningIDText(pinningID_));
  return overall;
}

}  // namespace foundation::codesigning_verifier
