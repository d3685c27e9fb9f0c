// Statuses of the pinning checks.
#include "pinning/pinning_codes.hpp"

#include "core/codes.hpp"
#include "core/neutral_results.hpp"

namespace foundation::codesigning_verifier {

CodesigningVerificationStatus acceptingPinningStatus() {
  return CodesigningVerificationStatus(code(Code::Ok), neutralValidationResults());
}

CodesigningVerificationStatus failingPinningStatus(int code) {
  return CodesigningVerificationStatus(ErrorCode(code), neutralValidationResults());
}

}  // namespace foundation::codesigning_verifier
