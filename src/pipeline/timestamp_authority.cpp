/*
 * Takes back a time-stamp's verified state when its authority's path is revoked or the revocation
 * state cannot be settled. The path is validated with revocations tolerated, so that each one can
 * afterwards be weighed against the genTime instead of failing the path outright. The verdict goes
 * into the caller's check, changed in place; the returned findings only serve the report, so an
 * empty result does not mean failure.
 */
#include "pipeline/timestamp_authority.hpp"

#include "pipeline/revocation_judgement.hpp"

#include <foundation/certificates/revocations.hpp>
#include <new>
#include <optional>
#include <string>

#include "core/reasons.hpp"

namespace foundation::codesigning_verifier::pipeline {

namespace certs = foundation::certificates;

std::vector<certs::RevocationFinding> judgeTimestampAuthority(
    const timestamp::TimestampToken& token, const certs::TrustStore& store, bool downloadCrls,
    const std::shared_ptr<const certs::RevocationEvidence>& evidence,
    timestamp::TimestampCheck& check) {
  // A token that failed earlier keeps its own reason, and without a genTime there is no moment to
  // weigh a revocation against.
  if (!check.verified || !check.genTime) {
    return {};
  }
  const auto unverified = [&check](const char* reason, const std::string& why) {
    check.verified = false;
    check.reason = reason;
    check.failure = why;
  };
  const std::optional<timestamp::TimestampCertificates> certificates = token.certificates();
  if (!certificates) {
    unverified(reasons::kTimestampTsaRevocationUnknown.id,
               "the time-stamping authority's certificate cannot be checked for revocation");
    return {};
  }
  // The authority's path now, expiry let pass (its certificate may have
  // expired since it stamped), revocations let pass to be judged here.
  const certs::CertificateValidationOptions options = certs::withRevocationEvidence(
      certs::CertificateValidationOptions(
          certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::Yes,
          certs::AllowRevokedCertificate::Yes, certs::CheckCRL::Yes,
          downloadCrls ? certs::DownloadCRL::Yes : certs::DownloadCRL::No),
      evidence);
  std::optional<certs::CertificateValidationResults> results;
  try {
    results = certificates->signer.validateCertificate(certificates->others, options, store);
  } catch (const std::bad_alloc&) {
    // bad_alloc is also a std::exception, so this handler must come first; running out of memory
    // must not pass for an unknown revocation state.
    throw;
  } catch (const std::exception& e) {
    unverified(
        reasons::kTimestampTsaRevocationUnknown.id,
        std::string("the time-stamping authority's revocation cannot be checked: ") + e.what());
    return {};
  }
  // Taken before the status is looked at, so a failed validation still hands its findings to the
  // report.
  std::vector<certs::RevocationFinding> findings = certs::getRevocationFindings(*results);
  if (results->getCertificateChainStatus() != certs::CertificateChainStatus::Valid) {
    unverified(
        reasons::kTimestampTsaRevocationUnknown.id,
        "the time-stamping authority's revocation cannot be established: " + results->getMessage());
    return findings;
  }
  // The first revocation that does not stand settles the outcome, and the rest of the path is not
  // judged.
  for (const certs::ToleratedRevocation& revocation : certs::getToleratedRevocations(*results)) {
    if (judgeRevocation(RevocationStatus::Revoked, revocation.reason, revocation.revocationDate,
                        revocation.invalidityDate, check.genTime,
                        RevokedPath::TimestampAuthority) == RevocationVerdict::Stands) {
      continue;
    }
    // A subject that cannot be read leaves empty quotes in the text; the revocation still counts.
    std::string subject;
    try {
      subject = revocation.certificate.getSubjectName();
    } catch (const std::exception&) {
    }
    unverified(reasons::kTimestampTsaRevoked.id,
               "\"" + subject + "\" of the time-stamping authority's path is revoked" +
                   (keepsEarlierSignatures(revocation.reason, RevokedPath::TimestampAuthority)
                        ? std::string(" since before the genTime")
                        : std::string(" for a reason that voids all its time-stamps")));
    return findings;
  }
  return findings;
}

}  // namespace foundation::codesigning_verifier::pipeline
