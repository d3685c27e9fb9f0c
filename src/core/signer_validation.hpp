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

// Returns the status and the root of the validated chain (whenever the
// certificate service reports one, also beside a failing status; never with
// codes 8, 5 and 2). Codes: 8 not for digital signing; 5 expired without a
// signing time, or expired and some certificate of the path accepted at the
// signing time (leaf, intermediates, anchor) not valid at that time; 2
// expired and the signing time outside the leaf's window (both bounds
// inside); otherwise the mapped chain status, 0 with neutral results.
// Certificate service exceptions pass unchanged.
std::pair<CodesigningVerificationStatus, std::optional<foundation::certificates::X509Certificate>>
validateSignerCertificate(SigningTime signingTime,
                          const foundation::certificates::X509Certificate& leaf,
                          const foundation::certificates::X509CertificateChain& chain,
                          const foundation::certificates::TrustStore& trustStore,
                          const CodesigningVerificationOptions& options);

}  // namespace foundation::codesigning_verifier
