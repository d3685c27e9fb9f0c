// PolicySession: a verification policy applied to one verification: the
// trust store and validation options it asks for, the time-stamping
// authority's revocation, and the pinning verifier and certificate
// requirements bound to this verification's signing time and path.
#pragma once

#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/verify.hpp>
#include <foundation/certificates/certificates.hpp>
#include <memory>
#include <optional>
#include <string>

#include "pipeline/certificate_requirements.hpp"
#include "policy/policy_model.hpp"
#include "policy/signer_strategy.hpp"
#include "timestamp/timestamp_check.hpp"

namespace foundation::codesigning_verifier::policy {

class PolicySession {
 public:
  explicit PolicySession(const PolicyModel& model);
  PolicySession(const PolicySession&) = delete;
  PolicySession& operator=(const PolicySession&) = delete;

  bool hasOwnRoots() const noexcept { return !model_.roots.empty(); }
  bool checksRevocation() const noexcept {
    return model_.requirements.revocation == RevocationCheck::Crl;
  }
  bool requiresTimestamp() const noexcept {
    return model_.requirements.timestamp == TimestampRequirement::Required;
  }

  // The policy's roots instead of `selected` when it has them; with
  // revocation checks, the policy's CRLs added.
  foundation::certificates::TrustStore trustStore(
      const foundation::certificates::TrustStore& selected) const;

  // `base` with revocation checked when the policy asks for it: CRLs
  // checked (and downloaded when it says so), revoked certificates let pass
  // so that the requirements judge them by their time.
  foundation::certificates::CertificateValidationOptions validationOptions(
      const foundation::certificates::CertificateValidationOptions& base) const;

  // With revocation checks, a verified time-stamp stands only when no
  // certificate of its authority's path is revoked, except one revoked
  // after the genTime for a reason that says the key was not compromised
  // (unspecified, affiliationChanged, superseded, cessationOfOperation; RFC
  // 3161 section 4). Otherwise, and when revocation cannot be established,
  // `check` is made unverified with its reason and text.
  void checkTimestampAuthority(const timestamp::TimestampToken& token,
                               const foundation::certificates::TrustStore& store,
                               timestamp::TimestampCheck& check) const;

  // The signing time a verification under the policy goes by: a verified
  // one, but never later than now. A time-stamp's genTime may run ahead of
  // the clock by the skew the time-stamp check tolerates; a signature
  // cannot have been made in the future, so such a time must not open a
  // signer window, or judge a revocation, early.
  static SigningTime boundedSigningTime(SigningTime verified);

  // Binds the session to the signing time (a verified one, bounded as
  // above, or nothing for the current time). Call once, before the two
  // below.
  void begin(SigningTime signingTime);
  const PinningVerifier& pinningVerifier() const { return *verifier_; }
  const CertificateRequirements& requirements() const { return requirements_; }
  // The signer that accepted; empty until one has.
  const std::string& acceptedSigner() const { return context_->acceptedSigner; }

 private:
  const PolicyModel& model_;
  std::shared_ptr<SigningContext> context_;
  std::optional<PinningVerifier> verifier_;
  CertificateRequirements requirements_;
};

}  // namespace foundation::codesigning_verifier::policy
