/*
 * Each call builds a new results object with chain status Valid, so callers share no state through
 * it.
 */
#include "core/neutral_results.hpp"

namespace foundation::codesigning_verifier {

foundation::certificates::CertificateValidationResults neutralValidationResults() {
  return foundation::certificates::CertificateValidationResults(
      foundation::certificates::CertificateChainStatus::Valid, std::string());
}

}  // namespace foundation::codesigning_verifier
