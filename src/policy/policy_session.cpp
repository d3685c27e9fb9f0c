/*
 * Turns a policy model into the inputs of one verification: a trust store, certificate validation
 * options, and pinning strategies with certificate requirements tied to a signing time. The
 * strategies and the requirements share one signing context; the requirements hold a pointer to
 * its path, so a path written there by the certificate check is what the strategies read. The
 * verifier does not exist until begin has run, so begin comes before pinningVerifier. The
 * time-stamping authority's revocation is judged separately, on a path validated here, and can
 * turn a verified time-stamp into an unverified one.
 */
#include "policy/policy_session.hpp"

#include <algorithm>
#include <chrono>
#include <foundation/certificates/revocations.hpp>
#include <foundation/certificates/security_level.hpp>
#include <new>

#include "pipeline/revocation_judgement.hpp"

namespace foundation::codesigning_verifier::policy {

namespace certs = foundation::certificates;

namespace {

// Integer nanoseconds, the unit in which signer windows are compared with the signing time.
std::int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Keeps a reference to the model, so the model must outlive the session.
PolicySession::PolicySession(const PolicyModel& model)
    : model_(model), context_(std::make_shared<SigningContext>()) {}

certs::TrustStore PolicySession::trustStore(const certs::TrustStore& selected) const {
  certs::TrustStore store;
  if (hasOwnRoots()) {
    for (const certs::X509Certificate& root : model_.roots) {
      store.addCertificate(root);
    }
  } else {
    // A copy, so CRLs added below do not reach the caller's store.
    store = selected;
  }
  if (checksRevocation()) {
    for (const CrlFile& crl : model_.crls) {
      store.addCRL(crl.bytes);
    }
  }
  return store;
}

certs::CertificateValidationOptions PolicySession::validationOptions(
    const certs::CertificateValidationOptions& base) const {
  if (!checksRevocation()) {
    return base;
  }
  // The constructor is not given the path security level of base, so it is carried over
  // separately. The revocation settings of base are replaced, its self-signed and expiry settings
  // kept.
  return certs::withPathSecurityLevel(
      certs::CertificateValidationOptions(
          base.getAllowSelfSignedCertificate(), base.getAllowExpiredCertificate(),
          certs::AllowRevokedCertificate::Yes, certs::CheckCRL::Yes,
          model_.requirements.download ? certs::DownloadCRL::Yes : certs::DownloadCRL::No),
      certs::getPathSecurityLevel(base));
}

void PolicySession::checkTimestampAuthority(const timestamp::TimestampToken& token,
                                            const certs::TrustStore& store,
                                            timestamp::TimestampCheck& check) const {
  // Without a genTime there is nothing to compare a revocation date with, and a check that already
  // failed keeps its first reason.
  if (!checksRevocation() || !check.verified || !check.genTime) {
    return;
  }
  const auto unverified = [&check](const char* reason, const std::string& why) {
    check.verified = false;
    check.reason = reason;
    check.failure = why;
  };
  const std::optional<timestamp::TimestampCertificates> certificates = token.certificates();
  if (!certificates) {
    unverified("timestamp.tsa-revocation-unknown",
               "the time-stamping authority's certificate cannot be checked for revocation");
    return;
  }
  // The authority's path now, expiry let pass (its certificate may have
  // expired since it stamped), revocations let pass to be judged here.
  const certs::CertificateValidationOptions options(
      certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::Yes,
      certs::AllowRevokedCertificate::Yes, certs::CheckCRL::Yes,
      model_.requirements.download ? certs::DownloadCRL::Yes : certs::DownloadCRL::No);
  std::optional<certs::CertificateValidationResults> results;
  try {
    results = certificates->signer.validateCertificate(certificates->others, options, store);
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about revocation, so it must not become an "unknown"
    // verdict.
    throw;
  } catch (const std::exception& e) {
    unverified(
        "timestamp.tsa-revocation-unknown",
        std::string("the time-stamping authority's revocation cannot be checked: ") + e.what());
    return;
  }
  // With expiry and revocation let pass, another status means that the path or its CRLs could not
  // be established, so there is no complete list of revocations to judge.
  if (results->getCertificateChainStatus() != certs::CertificateChainStatus::Valid) {
    unverified(
        "timestamp.tsa-revocation-unknown",
        "the time-stamping authority's revocation cannot be established: " + results->getMessage());
    return;
  }
  // Tolerated revocations are judged against the genTime, not the current time. The first that
  // does not let the time-stamp stand settles the result.
  for (const certs::ToleratedRevocation& revocation : certs::getToleratedRevocations(*results)) {
    if (judgeRevocation(RevocationStatus::Revoked, revocation.reason, revocation.revocationDate,
                        revocation.invalidityDate, check.genTime,
                        RevokedPath::TimestampAuthority) == RevocationVerdict::Stands) {
      continue;
    }
    std::string subject;
    // The subject is wanted just for the message; if it cannot be read, the name stays empty and
    // the revocation still counts.
    try {
      subject = revocation.certificate.getSubjectName();
    } catch (const std::exception&) {
    }
    unverified("timestamp.tsa-revoked",
               "\"" + subject + "\" of the time-stamping authority's path is revoked" +
                   (keepsEarlierSignatures(revocation.reason, RevokedPath::TimestampAuthority)
                        ? std::string(" since before the genTime")
                        : std::string(" for a reason that voids all its time-stamps")));
    return;
  }
}

SigningTime PolicySession::boundedSigningTime(SigningTime verified) {
  if (!verified) {
    return verified;
  }
  // Cast to nanoseconds so that both arguments of std::min have the same type. With the clock at
  // 12:00:00, a time of 12:00:05 becomes 12:00:00 and one of 11:59:00 stays.
  const auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return std::min(*verified, now);
}

void PolicySession::begin(SigningTime signingTime) {
  const std::int64_t now = nowNanoseconds();
  context_->verifiedSigningTime = signingTime.has_value();
  context_->signingTime = signingTime ? signingTime->time_since_epoch().count() : now;
  context_->timestampRequired = requiresTimestamp();
  // When a time-stamp does not extend validity, a signer's window must also still be open now, so
  // the strategies get the current time beside the signing time.
  if (!model_.requirements.timestampExtendsValidity) {
    context_->windowOpenAt = now;
  }
  std::vector<std::shared_ptr<IPinningStrategy>> strategies;
  for (const SignerRule& signer : model_.signers) {
    strategies.push_back(std::make_shared<PolicySignerStrategy>(signer, context_));
  }
  verifier_.emplace(std::move(strategies), std::nullopt);

  requirements_.minRsaBits = model_.requirements.minRsaBits;
  requirements_.judgeRevocations = checksRevocation();
  requirements_.refuseExpiredSinceSigning = !model_.requirements.timestampExtendsValidity;
  // Without a verified time signedAt stays as it was, although the context falls back to the
  // current time. The cast drops the fraction: 1000.9 s becomes 1000.
  if (signingTime) {
    requirements_.signedAt =
        std::chrono::duration_cast<std::chrono::seconds>(signingTime->time_since_epoch()).count();
  }
  requirements_.acceptedPath = &context_->path;
}

}  // namespace foundation::codesigning_verifier::policy
