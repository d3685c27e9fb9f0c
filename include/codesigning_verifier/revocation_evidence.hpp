// Revocation evidence handed to a verification policy by its caller.
#pragma once

#include <codesigning_verifier/export.hpp>
#include <codesigning_verifier/policy.hpp>
#include <vector>

namespace foundation::codesigning_verifier {

// withOcspResponses: `policy` with `responses` (DER OCSPResponses obtained
// elsewhere) beside the ones its ocsp_files name, each judged at the
// current time like them. The policy's meaning, canonical form and digest
// stay. Throws PolicyError (line 0) when the policy's revocation is neither
// "ocsp" nor "any" (responses would settle nothing), or when a response is
// not a DER OCSP response.
ZY_CODESIGNING_VERIFIER_API VerificationPolicy withOcspResponses(
    const VerificationPolicy& policy, const std::vector<std::vector<unsigned char>>& responses);

}  // namespace foundation::codesigning_verifier
