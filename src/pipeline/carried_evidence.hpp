// The revocation evidence a signed file carries, handed to the validations
// that check revocation beside what the verification's set-up gives.
#pragma once

#include <cstdint>
#include <foundation/certificates/ocsp.hpp>
#include <foundation/certificates/revocation_info_choices.hpp>
#include <memory>
#include <optional>

namespace foundation::codesigning_verifier::pipeline {

// withCarriedEvidence: `given` (the set-up's evidence, null for CRLs alone)
// with the file's `carried` CRLs and OCSP responses added, judged at
// `judgedAt` (the verified signing time in seconds since the epoch; none:
// the current time, so that stale evidence settles nothing). The source
// stays the set-up's: under "crl" carried CRLs count and carried responses
// do not, as for responses from anywhere else. Returns `given` itself when
// the file carries nothing.
std::shared_ptr<const foundation::certificates::RevocationEvidence> withCarriedEvidence(
    const std::shared_ptr<const foundation::certificates::RevocationEvidence>& given,
    const std::optional<foundation::certificates::RevocationInfo>& carried,
    std::optional<std::int64_t> judgedAt);

}  // namespace foundation::codesigning_verifier::pipeline
