// VerificationSetup: everything one verification is checked against, built
// before it starts, by the plain entry points or from a verification policy.
// Nothing in it is written during the verification.
#pragma once

#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/status.hpp>
#include <codesigning_verifier/verify.hpp>
#include <foundation/certificates/certificates.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/certificate_requirements.hpp"

namespace foundation::codesigning_verifier::pipeline {

// What the pinning check is asked: the signer, the root of the path the
// certificate check validated (when it has one), the whole accepted path
// (leaf first, anchor last; empty when none was accepted) and the signing
// time the certificate check used.
struct PinningQuestion {
  const foundation::certificates::X509Certificate& leaf;
  const std::optional<foundation::certificates::X509Certificate>& root;
  const std::vector<foundation::certificates::X509Certificate>& acceptedPath;
  SigningTime signingTime;
};

struct PinningAnswer {
  CodesigningVerificationStatus status;
  std::string acceptedBy;  // the name of the policy signer that accepted, if any
};

// SignerPinning: decides whether the signer is the expected publisher. A
// CodesigningException it throws is the pinning check's exception.
class SignerPinning {
 public:
  virtual ~SignerPinning() = default;
  virtual PinningAnswer check(const PinningQuestion& question) const = 0;
};

// The caller's PinningVerifier, asked about leaf and root.
class VerifierPinning final : public SignerPinning {
 public:
  explicit VerifierPinning(const PinningVerifier& verifier) noexcept : verifier_(verifier) {}
  PinningAnswer check(const PinningQuestion& question) const override;

 private:
  const PinningVerifier& verifier_;
};

// The trust anchors: the caller's store, or (for a signed file, when the
// caller's is empty) the built-in binary roots plus the system
// certificates; a policy's own roots instead of either; a policy's CRLs
// added when revocation is judged.
struct TrustAnchors {
  const foundation::certificates::TrustStore& caller;
  std::vector<foundation::certificates::X509Certificate> policyRoots;
  std::vector<std::vector<unsigned char>> crls;
};

struct VerificationSetup {
  TrustAnchors anchors;
  std::shared_ptr<const SignerPinning> pinning;
  CertificateRequirements requirements;
  // A verified time-stamp is required (a verification policy's
  // `timestamp = "required"`); the report says so of a file without one.
  bool timestampRequired = false;
  // The signing time goes by a verified time, but never later than now (a
  // verification policy's rule): a time-stamp's genTime may run ahead of the
  // clock by the skew the time-stamp check tolerates, yet a signature cannot
  // have been made in the future, so such a time must not open a signer
  // window, or judge a revocation, early.
  bool signingTimeNotAfterNow = false;
  // The digest of the verification policy, empty without one.
  std::string policyDigest;
};

// The set-up of a verification without a policy.
VerificationSetup plainSetup(const foundation::certificates::TrustStore& trustStore,
                             const PinningVerifier& pinningVerifier);

// Which trust store a verification of `signedFile` (or data) used, in the
// words of a report: "policy", "built-in and system" or "caller".
const char* trustStoreSource(const VerificationSetup& setup, bool signedFile) noexcept;

// The trust store itself, or nothing when it is the caller's as given.
std::optional<foundation::certificates::TrustStore> ownTrustStore(const VerificationSetup& setup,
                                                                  bool signedFile);

}  // namespace foundation::codesigning_verifier::pipeline
