// PolicySignerStrategy: one [[signer]] of a verification policy as a
// pinning strategy, for one verification: it is made with what that
// verification knows (the signing time and the accepted path).
#pragma once

#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/pinning_mismatch.hpp>
#include <cstdint>
#include <foundation/certificates/certificates.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "policy/policy_model.hpp"

namespace foundation::codesigning_verifier::policy {

// What one verification knows of the file beyond leaf and root.
struct SigningContext {
  // The signing time in nanoseconds since the epoch: the verified
  // time-stamp's (for data, the caller's signing time), else the current time.
  std::int64_t signingTime = 0;
  bool verifiedSigningTime = false;
  bool timestampRequired = false;
  // When the policy lets no time-stamp extend a signer window, the current
  // time (nanoseconds since the epoch) must lie in the window too.
  std::optional<std::int64_t> windowOpenAt;
  // The path the certificate check accepted, leaf first and anchor last;
  // empty when none was accepted.
  std::vector<foundation::certificates::X509Certificate> path;
};

// Check labels of the entries ("SL"), with "CL" = "L", "I" or "R" for the
// position where one applies, in the order they are checked:
//   PT1  a time-stamp is required and none was verified
//   PC0  the position has no certificate (no root, no intermediate)
//   PC1  sha256 not matched       PC2  subject not matched
//   PC3  issuer not matched       PC4  an extended key usage missing
//   PC5  no policy matched
//   PW1  the signing time is before the signer's not_before
//   PW2  the signing time is after the signer's not_after
//   PW3  the window has closed since the signing time, and the policy lets
//        no time-stamp extend it
// Rejections are statuses with code 21; the strategy throws nothing of its
// own (certificate service exceptions pass, as for every strategy). Each
// rejection also records what was compared (core/pinning_mismatch_record.hpp).
class PolicySignerStrategy : public IPinningStrategy {
 public:
  PolicySignerStrategy(SignerRule rule, std::shared_ptr<const SigningContext> context);

  CodesigningVerificationStatus verify(
      std::optional<foundation::certificates::X509Certificate> leaf,
      std::optional<foundation::certificates::X509Certificate> root) override;
  std::string getName() override { return rule_.name; }
  // True once this signer has accepted a signer certificate.
  bool accepted() const noexcept { return accepted_; }

 private:
  // A mismatch of this signer on `attribute`; `ofTheTime` adds the signing
  // time it was judged at.
  PinningMismatch mismatch(std::string attribute, bool ofTheTime) const;
  // The rejection with `label`; for PT1 and the PW labels it records the
  // time compared with the window.
  CodesigningVerificationStatus rejected(const std::string& label, const char* position) const;
  // The rejection of the certificate at `position` ("L", "I", "R") by
  // `pins`; `certificate` is null when the position has none (PC0).
  CodesigningVerificationStatus rejectedCertificate(
      const std::string& label, const char* position, const CertificatePins& pins,
      const foundation::certificates::X509Certificate* certificate) const;

  SignerRule rule_;
  std::shared_ptr<const SigningContext> context_;
  bool accepted_ = false;
};

// The failed key's check label ("PC1" to "PC5") of `certificate` against
// `pins`, or nothing when every key given matches.
std::optional<std::string> pinMismatch(
    const CertificatePins& pins, const foundation::certificates::X509Certificate& certificate);

}  // namespace foundation::codesigning_verifier::policy
