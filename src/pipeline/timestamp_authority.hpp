// judgeTimestampAuthority: whether a verified time-stamp still stands when
// revocation is judged.
#pragma once

#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/ocsp.hpp>
#include <foundation/certificates/revocation_findings.hpp>
#include <memory>
#include <vector>

#include "timestamp/timestamp_check.hpp"

namespace foundation::codesigning_verifier::pipeline {

// A verified time-stamp stands only when judgeRevocation lets every
// revocation of its authority's path stand at the genTime (RFC 3161
// section 4). Otherwise, and when revocation cannot be established,
// `check` is made unverified with its reason and text. CRLs are downloaded when `downloadCrls` says
// so; `evidence` (null for CRLs alone) settles revocation beside them.
// Returns what the authority's validation found for each certificate of
// its path, for the report; empty when the path was not validated.
std::vector<foundation::certificates::RevocationFinding> judgeTimestampAuthority(
    const timestamp::TimestampToken& token, const foundation::certificates::TrustStore& store,
    bool downloadCrls,
    const std::shared_ptr<const foundation::certificates::RevocationEvidence>& evidence,
    timestamp::TimestampCheck& check);

}  // namespace foundation::codesigning_verifier::pipeline
