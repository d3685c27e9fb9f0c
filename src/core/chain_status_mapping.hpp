// The one table of certificate chain statuses: the code each stands for and
// the reason id a report gives it.
#pragma once

#include <codesigning_verifier/errors.hpp>
#include <foundation/certificates/certificates.hpp>

#include "core/codes.hpp"

namespace foundation::codesigning_verifier {

struct ChainStatusRow {
  foundation::certificates::CertificateChainStatus status;
  Code code;
  const char* reason;          // for a failure in the chain
  const char* reasonAtSigner;  // for a failure at the signer (depth 0)
};

// Valid->0, UntrustedRoot->6, InvalidChain->7, Revoked->3,
// RevocationUnknown->4, NotYetValid->10, PolicyViolation->11; Expired and
// every other value, negative ones included, give -1: signer validation
// reports expiry itself before this mapping, so reaching it means the leaf
// is still expired at the signing time.
ErrorCode errorCodeForChainStatus(foundation::certificates::CertificateChainStatus status);

// The reason id of a chain status ("chain.invalid" for a value without a
// row); `atSigner` when the validation stopped at the signer.
const char* reasonForChainStatus(foundation::certificates::CertificateChainStatus status,
                                 bool atSigner) noexcept;

}  // namespace foundation::codesigning_verifier
