// PinningMismatch: one comparison by which a pinning strategy, or a signer
// of a verification policy, turned the signer down, as a report tells it.
#pragma once

#include <string>
#include <vector>

namespace foundation::codesigning_verifier {

// `attribute` names what was compared:
//   "certificate"       the position has no certificate to compare
//   "sha256"            the SHA-256 fingerprint
//   "subject.X"         the subject's attribute X ("O", "CN", ...)
//   "issuer.X"          the issuer's attribute X
//   "extendedKeyUsage"  the extended key usages (dotted OIDs)
//   "policy"            the certificate policies (dotted OIDs)
//   "selfSigned"        the root is not self-signed
//   "timestamp"         a verified time-stamp is required and there is none
//   "notBefore"         the signing time lies before the signer's window
//   "notAfter"          the signing time lies after the signer's window
//   "notAfterNow"       the window has closed since the signing time, and
//                       the policy lets no time-stamp extend it
// `found` holds what the certificate carries (none when it lacks the
// attribute); for the window, the time compared (the signing time, or the
// current time for "notAfterNow"). `wanted` holds what would have been
// accepted; `match` says how: "any" (one of them), "all" (every one) or
// "exact". A fingerprint store's fingerprints are not listed. Times are
// "YYYY-MM-DDTHH:MM:SSZ".
struct PinningMismatch {
  std::string signer;         // the strategy's or the policy signer's name
  bool policySigner = false;  // a [[signer]] of a verification policy
  std::string certificate;    // "leaf", "intermediate", "root"; empty for the time
  std::string subject;        // that certificate's subject, when there is one
  std::string attribute;
  std::vector<std::string> found;
  std::vector<std::string> wanted;
  std::string match;
  // For the window and the time-stamp of a policy signer (empty and false
  // otherwise): the signing time the signer was judged at, and whether a
  // verified time-stamp gave it (otherwise it is the current time).
  std::string signingTime;
  bool verifiedSigningTime = false;
};

}  // namespace foundation::codesigning_verifier
