/*
 * Weighs a revocation by its reason first and its time second, and puts reasons into words for
 * messages.
 */
#include "pipeline/revocation_judgement.hpp"

namespace foundation::codesigning_verifier {

std::string revocationReasonText(const std::optional<int>& reason) {
  static const char* const kNames[] = {
      "unspecified",   "keyCompromise",        "cACompromise",    "affiliationChanged",
      "superseded",    "cessationOfOperation", "certificateHold", "",
      "removeFromCRL", "privilegeWithdrawn",   "aACompromise"};
  if (!reason) {
    return "no reason given";
  }
  // The range is tested before the table is indexed. Code 7 has an empty slot, so it is printed as
  // a number, just like 11 or -1.
  if (*reason >= 0 && *reason <= 10 && kNames[*reason][0] != '\0') {
    return std::string("reason ") + kNames[*reason];
  }
  return "reason " + std::to_string(*reason);
}

bool keepsEarlierSignatures(const std::optional<int>& reason, RevokedPath path) noexcept {
  if (!reason) {
    return false;
  }
  switch (*reason) {
    case kReasonAffiliationChanged:
    case kReasonSuperseded:
    case kReasonCessationOfOperation:
      return true;
    case kReasonUnspecified:
      return path == RevokedPath::TimestampAuthority;
    // Holds, compromises and unlisted codes all end here, so a new code voids until it is added
    // above.
    default:
      return false;
  }
}

RevocationVerdict judgeRevocation(RevocationStatus status, const std::optional<int>& reason,
                                  const std::optional<std::int64_t>& revocationTime,
                                  const std::optional<std::int64_t>& invalidityDate,
                                  const std::optional<std::int64_t>& signedAt,
                                  RevokedPath path) noexcept {
  switch (status) {
    case RevocationStatus::Good:
      return RevocationVerdict::Stands;
    case RevocationStatus::Unknown:
      return RevocationVerdict::Unknown;
    case RevocationStatus::Revoked:
      break;
  }
  if (!keepsEarlierSignatures(reason, path) || !revocationTime || !signedAt) {
    return RevocationVerdict::Void;
  }
  // An invalidity date can only move the effect earlier. Revoked at 200 but invalid from 100, a
  // signature made at 150 is void and one at 99 stands; one at exactly 100 is void.
  const std::int64_t effective =
      invalidityDate && *invalidityDate < *revocationTime ? *invalidityDate : *revocationTime;
  return effective > *signedAt ? RevocationVerdict::Stands : RevocationVerdict::Void;
}

}  // namespace foundation::codesigning_verifier
