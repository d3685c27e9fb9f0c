// What a verification policy makes of one verification: its set-up (trust
// anchors, CRLs, requirements) and its signers as the pinning check.
#pragma once

#include <codesigning_verifier/policy.hpp>
#include <foundation/certificates/certificates.hpp>

#include "pipeline/verification_setup.hpp"

namespace foundation::codesigning_verifier::policy {

// The set-up of a verification under `policy`: its roots instead of the
// caller's trust store when it has them; with revocation checks, its CRLs
// added, revocations judged (of the signer's path and of the time-stamping
// authority's) and CRLs downloaded when it says so; its minimum RSA key
// size; its time-stamp requirement; its [[signer]] entries as the pinning
// check, each tried in turn until one accepts. `policy` and `trustStore`
// must outlive the set-up.
pipeline::VerificationSetup policySetup(const VerificationPolicy& policy,
                                        const foundation::certificates::TrustStore& trustStore);

}  // namespace foundation::codesigning_verifier::policy
