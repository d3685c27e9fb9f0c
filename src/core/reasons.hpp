// The one table of reason ids: for each, the check of the report that
// gives it and the error code a verification that fails for it ends with.
// A stage that fails names its row; the code and the check come from here.
// docs/errors.md explains every row.
#pragma once

#include <optional>
#include <string_view>

#include "core/codes.hpp"

namespace foundation::codesigning_verifier {

// A plain aggregate, so the rows below are compile-time constants. They fill it by position, and
// id and check have the same type, so swapping the two would still compile.
struct Reason {
  // Must be non-null and unique, because findReason compares it as a null-terminated string and
  // returns the first match. The part before the dot is not always the check: "chain.revoked"
  // belongs to "certificate", so read check instead of splitting the id.
  const char* id;
  // "file", "timestamp", "certificate", "revocation", "pinning",
  // "signature"; empty for
  // the ids any check can carry.
  const char* check;
  // Nothing where the code is not the reason's: the certificate service's
  // exception carries none, a time-stamp alone fails no file, and the
  // pinning codes depend on the kind of pinning.
  std::optional<Code> code;
};

namespace reasons {

// The optional is set here and holds Code::Ok, which is 0. Testing whether code has a value
// therefore asks if the row has a code, not if the verification failed: the answer is yes here and
// no for kNotRun.
inline constexpr Reason kOk{"ok", "", Code::Ok};
inline constexpr Reason kNotRun{"not-run", "", std::nullopt};
// An error row with neither check nor code, so test code before dereferencing it.
inline constexpr Reason kVerificationError{"verification.error", "", std::nullopt};

// Nine rows, from here to kFileBadRevocation, share Code::UnreadableFile. The mapping runs one
// way: "file.empty" gives 14, but 14 does not lead back to one id, so keep the id wherever the
// cause matters.
inline constexpr Reason kFileUnreadable{"file.unreadable", "file", Code::UnreadableFile};
inline constexpr Reason kFileNotFound{"file.not-found", "file", Code::UnreadableFile};
inline constexpr Reason kFilePermissionDenied{"file.permission-denied", "file",
                                              Code::UnreadableFile};
inline constexpr Reason kFileNotRegular{"file.not-regular", "file", Code::UnreadableFile};
inline constexpr Reason kFileEmpty{"file.empty", "file", Code::UnreadableFile};
inline constexpr Reason kFileNotElf{"file.not-elf", "file", Code::UnreadableFile};
inline constexpr Reason kFileMalformed{"file.malformed", "file", Code::UnreadableFile};
inline constexpr Reason kFileSectionTooLarge{"file.section-too-large", "file",
                                             Code::UnreadableFile};
// Carried revocation evidence that is not one DER RevocationInfoChoices of
// CRLs and OCSP responses (read only where revocation is checked).
inline constexpr Reason kFileBadRevocation{"file.bad-revocation", "file", Code::UnreadableFile};
inline constexpr Reason kFileNotSigned{"file.not-signed", "file", Code::NotSigned};
inline constexpr Reason kFileNoCertificate{"file.no-certificate", "file",
                                           Code::NoSignerCertificate};
// The check is "file" although the id speaks of a certificate, so this row and the next are not
// grouped with the chain and signer rows.
inline constexpr Reason kFileBadCertificate{"file.bad-certificate", "file", std::nullopt};
inline constexpr Reason kFileBadChain{"file.bad-chain", "file", std::nullopt};

// Looking up any timestamp row yields no error code. kPinningTimestampRequired differs from
// kTimestampRequired in just this: it belongs to "pinning" and carries 21.
inline constexpr Reason kTimestampAbsent{"timestamp.absent", "timestamp", std::nullopt};
inline constexpr Reason kTimestampUnparsable{"timestamp.unparsable", "timestamp", std::nullopt};
inline constexpr Reason kTimestampBadTime{"timestamp.bad-time", "timestamp", std::nullopt};
inline constexpr Reason kTimestampFuture{"timestamp.future", "timestamp", std::nullopt};
inline constexpr Reason kTimestampStatus{"timestamp.status", "timestamp", std::nullopt};
inline constexpr Reason kTimestampError{"timestamp.error", "timestamp", std::nullopt};
inline constexpr Reason kTimestampUntrustedTsa{"timestamp.untrusted-tsa", "timestamp",
                                               std::nullopt};
inline constexpr Reason kTimestampTsaIsCa{"timestamp.tsa-is-ca", "timestamp", std::nullopt};
inline constexpr Reason kTimestampDigest{"timestamp.digest", "timestamp", std::nullopt};
inline constexpr Reason kTimestampImprintMismatch{"timestamp.imprint-mismatch", "timestamp",
                                                  std::nullopt};
inline constexpr Reason kTimestampRequired{"timestamp.required", "timestamp", std::nullopt};
// Unlike kChainRevoked (3) and kChainRevocationUnknown (4), this row and the next leave the code
// empty.
inline constexpr Reason kTimestampTsaRevoked{"timestamp.tsa-revoked", "timestamp", std::nullopt};
inline constexpr Reason kTimestampTsaRevocationUnknown{"timestamp.tsa-revocation-unknown",
                                                       "timestamp", std::nullopt};

inline constexpr Reason kCertificateError{"certificate.error", "certificate",
                                          Code::SignerValidationFailed};
inline constexpr Reason kChainUntrustedRoot{"chain.untrusted-root", "certificate",
                                            Code::UntrustedRoot};
inline constexpr Reason kChainInvalid{"chain.invalid", "certificate", Code::InvalidChain};
// Two checks can end with the same code. Code::Revoked (3) stands here under "certificate" and in
// kRevocationRevoked under "revocation"; Code::RevocationUnknown (4) is shared the same way by the
// next row and kRevocationMissing. The id and the check tell them apart.
inline constexpr Reason kChainRevoked{"chain.revoked", "certificate", Code::Revoked};
inline constexpr Reason kChainRevocationUnknown{"chain.revocation-unknown", "certificate",
                                                Code::RevocationUnknown};
inline constexpr Reason kChainExpired{"chain.expired", "certificate", Code::Expired};
inline constexpr Reason kChainNotYetValid{"chain.not-yet-valid", "certificate", Code::NotYetValid};
inline constexpr Reason kChainPolicy{"chain.policy", "certificate", Code::PolicyViolation};
// Still code 5, as for kChainExpired. Code 2 is kept for the signer's own window, in
// kSignerOutsideValidityAtSigningTime.
inline constexpr Reason kChainExpiredAtSigningTime{"chain.expired-at-signing-time", "certificate",
                                                   Code::Expired};
inline constexpr Reason kChainKeyTooSmall{"chain.key-too-small", "certificate",
                                          Code::PolicyViolation};
inline constexpr Reason kSignerExpired{"signer.expired", "certificate", Code::Expired};
inline constexpr Reason kSignerExpiredNotExtended{"signer.expired-not-extended", "certificate",
                                                  Code::Expired};
inline constexpr Reason kSignerNotYetValid{"signer.not-yet-valid", "certificate",
                                           Code::NotYetValid};
// Code 2, where the expired rows have 5. validateSignerCertificate draws the same line: an expired
// chain without a signing time ends with 5, and one signed outside the leaf's window with 2. For a
// window from 100 to 200, signing times 100 and 200 are inside, while 99 and 201 give 2.
inline constexpr Reason kSignerOutsideValidityAtSigningTime{
    "signer.outside-validity-at-signing-time", "certificate", Code::SignedOutsideSignerValidity};
// This row and the two after the key usage check, up to kSignerIsCa, end with 8, the number
// validateSignerCertificate returns when isValidForDigitalSigning is false, before it validates
// any chain.
inline constexpr Reason kSignerKeyUsage{"signer.key-usage", "certificate", Code::NotForCodeSigning};
inline constexpr Reason kSignerExtendedKeyUsage{"signer.extended-key-usage", "certificate",
                                                Code::NotForCodeSigning};
inline constexpr Reason kSignerIsCa{"signer.is-ca", "certificate", Code::NotForCodeSigning};
// Code::NoSignatureMethod (12) also ends kSignerRsa1024 and kSignatureUnsupported. The check
// separates them: "certificate" for the two signer rows, "signature" for the other.
inline constexpr Reason kSignerUnsupportedKey{"signer.unsupported-key", "certificate",
                                              Code::NoSignatureMethod};
inline constexpr Reason kSignerRsa1024{"signer.rsa1024", "certificate", Code::NoSignatureMethod};

// The one pinning row without a code; the seven after it all carry 21. Whoever reports this id has
// to supply the number, since Code has more than one pinning value, such as
// NotPinnedInFingerprintStore (9) and PinningFailed (21).
inline constexpr Reason kPinningFingerprintNotListed{"pinning.fingerprint-not-listed", "pinning",
                                                     std::nullopt};
inline constexpr Reason kPinningAttributePolicy{"pinning.attribute-policy", "pinning",
                                                Code::PinningFailed};
inline constexpr Reason kPinningRootNotSelfSigned{"pinning.root-not-self-signed", "pinning",
                                                  Code::PinningFailed};
inline constexpr Reason kPinningTimestampRequired{"pinning.timestamp-required", "pinning",
                                                  Code::PinningFailed};
inline constexpr Reason kPinningOutsideSignerWindow{"pinning.outside-signer-window", "pinning",
                                                    Code::PinningFailed};
inline constexpr Reason kPinningSignerWindowClosed{"pinning.signer-window-closed", "pinning",
                                                   Code::PinningFailed};
inline constexpr Reason kPinningSignerMismatch{"pinning.signer-mismatch", "pinning",
                                               Code::PinningFailed};
inline constexpr Reason kPinningRejected{"pinning.rejected", "pinning", Code::PinningFailed};

// The signature rows have a code each: 1, 17 and 18 here, and 12 in kSignatureUnsupported, which
// stands below the revocation rows.
inline constexpr Reason kSignatureMismatch{"signature.mismatch", "signature",
                                           Code::SignatureMismatch};
inline constexpr Reason kSignatureBadKey{"signature.bad-key", "signature", Code::UnusableKey};
inline constexpr Reason kSignatureDigest{"signature.digest", "signature", Code::DigestFailed};
inline constexpr Reason kRevocationRevoked{"revocation.revoked", "revocation", Code::Revoked};
inline constexpr Reason kRevocationMissing{"revocation.missing", "revocation",
                                           Code::RevocationUnknown};

inline constexpr Reason kSignatureUnsupported{"signature.unsupported", "signature",
                                              Code::NoSignatureMethod};

}  // namespace reasons

// Every row above, for look-ups by id.
inline constexpr const Reason* kReasons[] = {
    &reasons::kOk,
    &reasons::kNotRun,
    &reasons::kVerificationError,
    &reasons::kFileUnreadable,
    &reasons::kFileNotFound,
    &reasons::kFilePermissionDenied,
    &reasons::kFileNotRegular,
    &reasons::kFileEmpty,
    &reasons::kFileNotElf,
    &reasons::kFileMalformed,
    &reasons::kFileSectionTooLarge,
    &reasons::kFileBadRevocation,
    &reasons::kFileNotSigned,
    &reasons::kFileNoCertificate,
    &reasons::kFileBadCertificate,
    &reasons::kFileBadChain,
    &reasons::kTimestampAbsent,
    &reasons::kTimestampUnparsable,
    &reasons::kTimestampBadTime,
    &reasons::kTimestampFuture,
    &reasons::kTimestampStatus,
    &reasons::kTimestampError,
    &reasons::kTimestampUntrustedTsa,
    &reasons::kTimestampTsaIsCa,
    &reasons::kTimestampDigest,
    &reasons::kTimestampImprintMismatch,
    &reasons::kTimestampRequired,
    &reasons::kTimestampTsaRevoked,
    &reasons::kTimestampTsaRevocationUnknown,
    &reasons::kCertificateError,
    &reasons::kChainUntrustedRoot,
    &reasons::kChainInvalid,
    &reasons::kChainRevoked,
    &reasons::kChainRevocationUnknown,
    &reasons::kChainExpired,
    &reasons::kChainNotYetValid,
    &reasons::kChainPolicy,
    &reasons::kChainExpiredAtSigningTime,
    &reasons::kChainKeyTooSmall,
    &reasons::kSignerExpired,
    &reasons::kSignerExpiredNotExtended,
    &reasons::kSignerNotYetValid,
    &reasons::kSignerOutsideValidityAtSigningTime,
    &reasons::kSignerKeyUsage,
    &reasons::kSignerExtendedKeyUsage,
    &reasons::kSignerIsCa,
    &reasons::kSignerUnsupportedKey,
    &reasons::kSignerRsa1024,
    &reasons::kPinningFingerprintNotListed,
    &reasons::kPinningAttributePolicy,
    &reasons::kPinningRootNotSelfSigned,
    &reasons::kPinningTimestampRequired,
    &reasons::kPinningOutsideSignerWindow,
    &reasons::kPinningSignerWindowClosed,
    &reasons::kPinningSignerMismatch,
    &reasons::kPinningRejected,
    &reasons::kSignatureMismatch,
    &reasons::kSignatureBadKey,
    &reasons::kSignatureDigest,
    &reasons::kSignatureUnsupported,
    &reasons::kRevocationRevoked,
    &reasons::kRevocationMissing,
};

// The row of `id`; nullptr for an id the table does not hold.
inline const Reason* findReason(std::string_view id) noexcept {
  // Scans in table order. A row defined above but left out of kReasons is never found, so a new
  // reason has to be added in both places.
  for (const Reason* reason : kReasons) {
    // Compares the whole text and its case, so neither "file" nor "File.empty" matches
    // "file.empty".
    if (id == reason->id) {
      // Points at the constant itself, which lives as long as the program. As the rows are inline
      // variables, the result can be compared with an address such as &reasons::kOk in any source
      // file.
      return reason;
    }
  }
  // Callers have to test for this before reading check or code. An empty id ends here too, because
  // no row has one.
  return nullptr;
}

}  // namespace foundation::codesigning_verifier
