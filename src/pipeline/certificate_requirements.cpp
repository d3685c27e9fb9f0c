/*
 * Holds a certificate check that has already passed to a policy's further demands, without
 * validating again. validationOptionsFor must shape the options before the validation, so that
 * revoked certificates are let through to be judged here. Afterwards acceptedPath extracts the
 * path, and applyCertificateRequirements judges expiry, revocations and RSA key sizes in that
 * order, stopping at the first failure. Both read the same results through decidingResults.
 */
#include "pipeline/certificate_requirements.hpp"

#include <foundation/certificates/revocations.hpp>
#include <foundation/certificates/validated_path.hpp>

#include <chrono>
#include <foundation/certificates/security_level.hpp>

#include "core/codes.hpp"
#include "core/reasons.hpp"
#include "core/utc_text.hpp"
#include "pipeline/revocation_judgement.hpp"

namespace foundation::codesigning_verifier {

namespace {

namespace certs = foundation::certificates;

// The name only decorates a message, so a subject that cannot be read becomes empty quotes instead
// of an exception that would replace the verdict.
std::string certificateText(const certs::X509Certificate& certificate, int depth) {
  std::string subject;
  try {
    subject = certificate.getSubjectName();
  } catch (const std::exception&) {
  }
  return "\"" + subject + "\" (depth " + std::to_string(depth) +
         (depth == 0 ? ", the signer)" : ")");
}

std::string revocationText(const certs::ToleratedRevocation& revocation) {
  const auto effective = revocation.effectiveTime();
  return certificateText(revocation.certificate, revocation.depth) + " was revoked " +
         (effective ? "on " + utcText(*effective) : std::string("at an unreadable time")) + " (" +
         revocationReasonText(revocation.reason) + ")";
}

CodesigningVerificationStatus failing(certs::CertificateChainStatus chainStatus,
                                      const std::string& text,
                                      const std::optional<certs::X509Certificate>& root) {
  return CodesigningVerificationStatus(
      certs::CertificateValidationResults(chainStatus, text, root));
}

}  // namespace

// Behind a passing status, a validation at the signing time is the one that gave the answer, so it
// comes first. The pointer aims into `detail` and is valid only while `detail` keeps that result.
const certs::CertificateValidationResults* decidingResults(
    const SignerValidationDetail& detail) noexcept {
  if (detail.atSigningTime) {
    return &*detail.atSigningTime;
  }
  return detail.current ? &*detail.current : nullptr;
}

certs::CertificateValidationOptions validationOptionsFor(
    const CertificateRequirements& requirements, const certs::CertificateValidationOptions& base) {
  if (!requirements.judgeRevocations) {
    return base;
  }
  // The options are built anew from their flags, so the path security level has to be carried over
  // from `base` explicitly. The evidence is the requirements' own, not what `base` may hold.
  return certs::withRevocationEvidence(
      certs::withPathSecurityLevel(
          certs::CertificateValidationOptions(
              base.getAllowSelfSignedCertificate(), base.getAllowExpiredCertificate(),
              certs::AllowRevokedCertificate::Yes, certs::CheckCRL::Yes,
              requirements.downloadCrls ? certs::DownloadCRL::Yes : certs::DownloadCRL::No),
          certs::getPathSecurityLevel(base)),
      requirements.evidence);
}

std::vector<certs::X509Certificate> acceptedPath(const CodesigningVerificationStatus& status,
                                                 const SignerValidationDetail& detail) {
  const certs::CertificateValidationResults* results = decidingResults(detail);
  // A passing status carries neutral results, so the path has to come from the validation kept in
  // `detail`.
  if (!status.isProperlyCodesigned() || results == nullptr) {
    return {};
  }
  return certs::getValidatedPath(*results);
}

CodesigningVerificationStatus applyCertificateRequirements(
    const CertificateRequirements& requirements, SigningTime signingTime,
    CodesigningVerificationStatus status, const std::optional<certs::X509Certificate>& root,
    const std::vector<certs::X509Certificate>& path, const SignerValidationDetail& detail,
    RequirementsOutcome& outcome) {
  const certs::CertificateValidationResults* results = decidingResults(detail);
  if (!status.isProperlyCodesigned() || results == nullptr) {
    return status;
  }
  std::optional<std::int64_t> signedAt;
  if (signingTime) {
    // Whole seconds, the unit judgeRevocation compares in: a signing time of 100.9 s becomes 100,
    // so a revocation at 101 is later and one at 100 is not.
    signedAt =
        std::chrono::duration_cast<std::chrono::seconds>(signingTime->time_since_epoch()).count();
  }
  // Failing statuses have left above, so this decision means the path passed only through the
  // second validation. `detail.current` is then the first one, which found the path expired.
  if (requirements.refuseExpiredSinceSigning &&
      detail.decision == SignerValidationDetail::Decision::RevalidatedAtSigningTime &&
      detail.current) {
    outcome.failed = true;
    outcome.reason = reasons::kSignerExpiredNotExtended.id;
    outcome.text = detail.current->getMessage() +
                   "; the path was valid at the signing time, but the policy lets no time-stamp "
                   "extend a path that has expired since (timestamp_extends_validity = false)";
    // As for an expired path without a signing time.
    return CodesigningVerificationStatus(code(Code::Expired), *detail.current);
  }

  if (requirements.judgeRevocations) {
    std::string notes;
    for (const certs::ToleratedRevocation& revocation : certs::getToleratedRevocations(*results)) {
      const RevocationVerdict verdict =
          judgeRevocation(RevocationStatus::Revoked, revocation.reason, revocation.revocationDate,
                          revocation.invalidityDate, signedAt);
      if (verdict == RevocationVerdict::Stands) {
        // For a revoked certificate, Stands implies a signing time, so `signedAt` can be
        // dereferenced.
        notes += (notes.empty() ? "" : "; ") + revocationText(revocation) +
                 ", after the signing time " + utcText(*signedAt);
        continue;
      }
      outcome.failed = true;
      outcome.reason = reasons::kChainRevoked.id;
      outcome.text = revocationText(revocation);
      // The reason is tested before the time because such a revocation voids with or without a
      // signing time. The path kind must match judgeRevocation's default, or text and verdict
      // could disagree.
      if (!keepsEarlierSignatures(revocation.reason, RevokedPath::Signer)) {
        outcome.text +=
            ", a reason that voids every signature of the key, whatever the signing time";
      } else if (signedAt) {
        outcome.text += ", not after the signing time " + utcText(*signedAt);
      } else {
        outcome.text += "; no verified time-stamp says the file was signed before";
      }
      return failing(certs::CertificateChainStatus::Revoked, outcome.text, root);
    }
    outcome.text = notes;
  }

  if (requirements.minRsaBits != 0) {
    for (std::size_t depth = 0; depth < path.size(); ++depth) {
      const certs::PublicKeyInfo key = path[depth].getPublicKeyInfo();
      // With a minimum of 3072, a 2048-bit RSA key fails at any depth and a 3072-bit one passes;
      // keys of other types are not measured.
      if (key.getType() == certs::PublicKeyInfo::KeyType::RSA &&
          key.getKeySize() < requirements.minRsaBits) {
        outcome.failed = true;
        outcome.reason = reasons::kChainKeyTooSmall.id;
        outcome.text = "the RSA key of " + certificateText(path[depth], static_cast<int>(depth)) +
                       " has " + std::to_string(key.getKeySize()) +
                       " bits, fewer than the policy's minimum of " +
                       std::to_string(requirements.minRsaBits);
        return failing(certs::CertificateChainStatus::PolicyViolation, outcome.text, root);
      }
    }
  }
  return status;
}

}  // namespace foundation::codesigning_verifier
