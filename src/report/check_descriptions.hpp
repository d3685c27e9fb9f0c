// The report's account of the three checks of a verification: the outcome,
// a stable reason id and a line of text, from the results the decision is
// made on.
#pragma once

#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/status.hpp>
#include <codesigning_verifier/verify.hpp>
#include <foundation/certificates/certificates.hpp>
#include <optional>

#include "pipeline/certificate_requirements.hpp"
#include "pipeline/signer_validation.hpp"
#include "report/report_builder.hpp"

namespace foundation::codesigning_verifier::report {

void describeCertificateCheck(ReportBuilder& report,
                              const foundation::certificates::X509Certificate& leaf,
                              SigningTime signingTime, const CodesigningVerificationStatus& result,
                              const SignerValidationDetail& detail,
                              const std::optional<CodesigningException>& failure,
                              const RequirementsOutcome& required = {});

void describePinningCheck(ReportBuilder& report,
                          const foundation::certificates::X509Certificate& leaf,
                          const std::optional<foundation::certificates::X509Certificate>& root,
                          const CodesigningVerificationStatus& result,
                          const std::optional<CodesigningException>& failure);

void describeSignatureCheck(ReportBuilder& report,
                            const foundation::certificates::X509Certificate& leaf,
                            const CodesigningVerificationStatus& result,
                            const std::optional<CodesigningException>& failure);

// A UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string utcText(std::int64_t secondsSinceEpoch);

}  // namespace foundation::codesigning_verifier::report
