// The publisher's built-in trust material: copies of the default root trust
// stores and signer fingerprint stores, loaded once per process.
#pragma once

#include <codesigning_verifier/export.hpp>
#include <codesigning_verifier/fingerprint_store.hpp>
#include <foundation/certificates/certificates.hpp>

namespace foundation::codesigning_verifier {

// Each throws CodesigningException (code 19) when the embedded material
// cannot be loaded; the next call tries again.
ZY_CODESIGNING_VERIFIER_API foundation::certificates::TrustStore defaultZYRootTrustStore();
ZY_CODESIGNING_VERIFIER_API foundation::certificates::TrustStore defaultZYBinaryRootTrustStore();
ZY_CODESIGNING_VERIFIER_API FingerprintStore defaultZYFingerprintStore();
ZY_CODESIGNING_VERIFIER_API FingerprintStore defaultZYBinaryFingerprintStore();

}  // namespace foundation::codesigning_verifier
