// validateSignerCertificate: is the signer (leaf) certificate fit for digital
// signing and does it chain to the trust store, at the signing time if it has
// expired since?
#pragma once

#include <codesigning_verifier/status.hpp>
#include <codesigning_verifier/verify.hpp>
#include <foundation/certificates/certificates.hpp>
#include <optional>
#include <utility>

namespace foundation::codesigning_verifier {

// How the certificate check reached its status, for reports.
struct SignerValidationDetail {
  enum class Decision {
    NotForSigning,              // code 8, nothing validated
    Validated,                  // the status of the validation at the current time
    ExpiredWithoutSigningTime,  // code 5
    SigningTimeOutsideLeaf,     // code 2
    PathNotValidAtSigningTime,  // code 5 after the second validation succeeded
    RevalidatedAtSigningTime,   // the status of the second validation
  };
  Decision decision = Decision::Validated;
  // The validation at the current time, and the one at the signing time
  // when it ran.
  std::optional<foundation::certificates::CertificateValidationResults> current;
  std::optional<foundation::certificates::CertificateValidationResults> atSigningTime;
};

// Returns the status and the root of the validated chain (whenever the
// certificate service reports one, also beside a failing status; never with
// codes 8, 5 and 2). Codes: 8 not fit to sign code (no digitalSignature in
// a present keyUsage, a present extKeyUsage without codeSigning or
// anyExtendedKeyUsage, or basicConstraints cA=TRUE); 5 expired without a
// signing time, or expired and some certificate of the path accepted at the
// signing time (leaf, intermediates, anchor) not valid at that time; 2
// expired and the signing time outside the leaf's window (both bounds
// inside); otherwise the mapped chain status, 0 with neutral results.
// Certificate service exceptions pass unchanged. `detail`, when given, is
// filled with how the status came about.
std::pair<CodesigningVerificationStatus, std::optional<foundation::certificates::X509Certificate>>
validateSignerCertificate(SigningTime signingTime,
                          const foundation::certificates::X509Certificate& leaf,
                          const foundation::certificates::X509CertificateChain& chain,
                          const foundation::certificates::TrustStore& trustStore,
                          const CodesigningVerificationOptions& options,
                          SignerValidationDetail* detail = nullptr);

}  // namespace foundation::codesigning_verifier
