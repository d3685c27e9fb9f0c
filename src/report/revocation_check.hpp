// The report's revocation check: what the certificate check's validation
// found for each certificate of the path, when revocation was checked.
#pragma once

#include <foundation/certificates/revocation_findings.hpp>
#include <vector>

#include "pipeline/verification_record.hpp"
#include "report/report_builder.hpp"

namespace foundation::codesigning_verifier::report {

// describeRevocationCheck: adds the check "revocation" after the
// certificate check, and the report's per-certificate list, when the
// certificate check checked revocation; does nothing otherwise, so reports
// without revocation keep their checks. The time-stamping authority's
// findings (`authority`, empty without) are listed after the signer's,
// marked as its path; they leave the check's outcome alone.
void describeRevocationCheck(
    ReportBuilder& report, const pipeline::CertificateFinding& found,
    const std::vector<foundation::certificates::RevocationFinding>& authority);

}  // namespace foundation::codesigning_verifier::report
