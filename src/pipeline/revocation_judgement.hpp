// judgeRevocation: what a certificate's revocation status means for a
// signature made at a given time. One rule for every source of revocation
// status (CRL entries, OCSP answers) and every certificate of a path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace foundation::codesigning_verifier {

// What a revocation source says of one certificate.
enum class RevocationStatus { Good, Revoked, Unknown };

// Whose certificate it is: a time-stamping authority's path, whose
// revocation for an unspecified reason leaves its earlier tokens standing
// (RFC 3161 section 4), or the signer's path, where it does not.
enum class RevokedPath { Signer, TimestampAuthority };

enum class RevocationVerdict {
  Stands,   // not revoked, or revoked after the signing time for a reason that
            // leaves earlier signatures standing
  Void,     // the signature does not stand
  Unknown,  // the status could not be established
};

// RFC 5280 5.3.1 reason codes.
inline constexpr int kReasonUnspecified = 0;
inline constexpr int kReasonAffiliationChanged = 3;
inline constexpr int kReasonSuperseded = 4;
inline constexpr int kReasonCessationOfOperation = 5;

// True for the reasons that say the key stayed its holder's, so that what
// it signed before the revocation still stands: superseded,
// affiliationChanged and cessationOfOperation, and for a time-stamping
// authority also unspecified. Every other reason and no reason at all say
// nothing of when the key was lost: a revocation for them voids all the
// key's signatures, whatever time a time-stamp gives them, since a
// time-stamp bounds when the content existed, not when it was signed.
bool keepsEarlierSignatures(const std::optional<int>& reason, RevokedPath path) noexcept;

// revocationReasonText: "reason keyCompromise" (the RFC 5280 5.3.1 name),
// "reason 7" for a code without one, "no reason given" for none.
std::string revocationReasonText(const std::optional<int>& reason);

// The verdict on a signature made at `signedAt` (seconds since the epoch;
// nothing when no verified time says when it was signed) by a certificate
// with this status. A revocation stands only when its reason keeps earlier
// signatures and it took effect (the earlier of `revocationTime` and
// `invalidityDate`) strictly after `signedAt`; without a readable
// revocation time, or without `signedAt`, it voids.
RevocationVerdict judgeRevocation(RevocationStatus status, const std::optional<int>& reason,
                                  const std::optional<std::int64_t>& revocationTime,
                                  const std::optional<std::int64_t>& invalidityDate,
                                  const std::optional<std::int64_t>& signedAt,
                                  RevokedPath path = RevokedPath::Signer) noexcept;

}  // namespace foundation::codesigning_verifier
