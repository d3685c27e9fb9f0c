/*
 * Translates a policy into the set-up that the verification pipeline runs with: anchors, CRLs,
 * certificate requirements, revocation evidence and a pinning check. The set-up is built once,
 * while the pinning check builds a new signing context and new signer strategies for each
 * question, so no acceptance carries over from one question to the next. The pinning check refers
 * to the policy's model without owning it, so the policy must outlive the set-up.
 */
#include "policy/policy_setup.hpp"

#include <chrono>
#include <foundation/certificates/ocsp.hpp>
#include <memory>
#include <vector>

#include "policy/policy_content.hpp"
#include "policy/signer_strategy.hpp"

namespace foundation::codesigning_verifier::policy {

namespace {

namespace certs = foundation::certificates;

std::int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The policy's signers, asked with what this verification knows: the
// signing time (a verified one, else the current time) and the accepted
// path.
class PolicySigners final : public pipeline::SignerPinning {
 public:
  explicit PolicySigners(const PolicyModel& model) noexcept : model_(model) {}

  // Runs the signers through a PinningVerifier, then asks the strategies which of them accepted,
  // since the name is read from the strategy and not from the status.
  pipeline::PinningAnswer check(const pipeline::PinningQuestion& question) const override {
    // Read once, so that the fallback signing time and the window's current time are the same
    // instant.
    const std::int64_t now = nowNanoseconds();
    SigningContext context;
    context.verifiedSigningTime = question.signingTime.has_value();
    context.signingTime =
        question.signingTime ? question.signingTime->time_since_epoch().count() : now;
    context.timestampRequired = model_.requirements.timestamp == TimestampRequirement::Required;
    if (!model_.requirements.timestampExtendsValidity) {
      context.windowOpenAt = now;
    }
    // Intermediate pins are matched against this path, so it must be set before the context is
    // shared as const below.
    context.path = question.acceptedPath;
    const auto shared = std::make_shared<const SigningContext>(std::move(context));
    // The same objects are held twice: by their own type, to call accepted() afterwards, and by
    // their interface for the verifier, which takes that vector over.
    std::vector<std::shared_ptr<PolicySignerStrategy>> signers;
    std::vector<std::shared_ptr<IPinningStrategy>> strategies;
    for (const SignerRule& signer : model_.signers) {
      signers.push_back(std::make_shared<PolicySignerStrategy>(signer, shared));
      strategies.push_back(signers.back());
    }
    const PinningVerifier verifier(std::move(strategies), std::nullopt);
    pipeline::PinningAnswer answer{
        verifier.verify(std::optional<certs::X509Certificate>(question.leaf), question.root), {}};
    // In policy order; acceptedBy stays empty when no signer accepted.
    for (const auto& signer : signers) {
      if (signer->accepted()) {
        answer.acceptedBy = signer->getName();
        break;
      }
    }
    return answer;
  }

 private:
  const PolicyModel& model_;
};

// What settles revocation beside CRLs: with "ocsp" and "any", OCSP and the
// policy's responses; nothing for "crl" and "off".
std::shared_ptr<const certs::RevocationEvidence> evidenceOf(const PolicyModel& model) {
  const RevocationCheck check = model.requirements.revocation;
  if (check != RevocationCheck::Ocsp && check != RevocationCheck::Any) {
    return nullptr;
  }
  // The responses are put into the evidence object, whose shared ownership lets the set-up keep it
  // after this function returns.
  auto evidence = std::make_shared<certs::RevocationEvidence>();
  evidence->source =
      check == RevocationCheck::Ocsp ? certs::RevocationSource::Ocsp : certs::RevocationSource::Any;
  for (const OcspFile& response : model.ocspResponses) {
    evidence->ocspResponses.push_back(response.bytes);
  }
  return evidence;
}

}  // namespace

pipeline::VerificationSetup policySetup(const VerificationPolicy& policy,
                                        const certs::TrustStore& trustStore) {
  const VerificationPolicy::Impl& content = policyContent(policy);
  const PolicyModel& model = content.model;
  // True for CRL, OCSP and "any" alike; just "off" leaves revocations unjudged.
  const bool judgeRevocations = model.requirements.revocation != RevocationCheck::Off;
  pipeline::VerificationSetup setup{pipeline::TrustAnchors{trustStore, model.roots, {}},
                                    std::make_shared<PolicySigners>(model),
                                    CertificateRequirements{},
                                    model.requirements.timestamp == TimestampRequirement::Required,
                                    false,
                                    content.digest};
  // The limits are copied by value; the signers, by contrast, go on reading the policy's model.
  setup.requirements.minRsaBits = model.requirements.minRsaBits;
  setup.requirements.judgeRevocations = judgeRevocations;
  setup.requirements.downloadCrls = model.requirements.download;
  setup.requirements.evidence = evidenceOf(model);
  setup.requirements.refuseExpiredSinceSigning = !model.requirements.timestampExtendsValidity;
  setup.signingTimeNotAfterNow = true;
  // With revocation off the policy's CRLs are left out, so they cannot influence path validation.
  if (judgeRevocations) {
    for (const CrlFile& crl : model.crls) {
      setup.anchors.crls.push_back(crl.bytes);
    }
  }
  return setup;
}

}  // namespace foundation::codesigning_verifier::policy
