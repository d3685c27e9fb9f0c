// The report's account of the three checks of a verification: the outcome,
// a stable reason id and a line of text, from the results the decision is
// made on.
#pragma once

#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/status.hpp>
#include <codesigning_verifier/verify.hpp>
#include <foundation/certificates/certificates.hpp>

#include "pipeline/verification_record.hpp"
#include "report/report_builder.hpp"

namespace foundation::codesigning_verifier::report {

void describeCertificateCheck(ReportBuilder& report,
                              const foundation::certificates::X509Certificate& leaf,
                              SigningTime signingTime, const pipeline::CertificateFinding& found);

void describePinningCheck(ReportBuilder& report,
                          const foundation::certificates::X509Certificate& leaf,
                          const pipeline::PinningFinding& found);

void describeSignatureCheck(ReportBuilder& report,
                            const foundation::certificates::X509Certificate& leaf,
                            const pipeline::SignatureFinding& found);

}  // namespace foundation::codesigning_verifier::report
