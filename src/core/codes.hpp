// The error codes by name (docs/errors.md says what each means). Code is
// written wherever the library makes a code; ErrorCode(N) with a number
// appears nowhere else.
#pragma once

#include <codesigning_verifier/errors.hpp>

namespace foundation::codesigning_verifier {

enum class Code : int {
  Inconclusive = -1,
  Ok = 0,
  SignatureMismatch = 1,
  SignedOutsideSignerValidity = 2,
  Revoked = 3,
  RevocationUnknown = 4,
  Expired = 5,
  UntrustedRoot = 6,
  InvalidChain = 7,
  NotForCodeSigning = 8,
  NotPinnedInFingerprintStore = 9,
  NotYetValid = 10,
  PolicyViolation = 11,
  NoSignatureMethod = 12,
  SignerValidationFailed = 13,
  UnreadableFile = 14,
  NotSigned = 15,
  NoSignerCertificate = 16,
  UnusableKey = 17,
  DigestFailed = 18,
  StoresUnavailable = 19,
  PinningFailed = 21,
  TestPinningUnavailable = 22,
};

inline ErrorCode code(Code name) noexcept { return ErrorCode(static_cast<int>(name)); }

}  // namespace foundation::codesigning_verifier
