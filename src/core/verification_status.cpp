// CodesigningVerificationStatus: code, validation results and entries behind
// one owned pointer.
#include <codesigning_verifier/status.hpp>
#include <utility>

#include "core/chain_status_mapping.hpp"
#include "core/codes.hpp"
#include "core/error_descriptor.hpp"
#include "core/neutral_results.hpp"
#include "core/status_impl.hpp"

namespace foundation::codesigning_verifier {

// Wraps a bare signature check: a valid signature gives code 0, an invalid one code 1. No
// certificate chain was examined, so the validation results are the neutral ones and the last
// member starts empty.
CodesigningVerificationStatus::CodesigningVerificationStatus(
    const foundation::crypto::utils::SignatureVerificationStatus& signatureStatus)
    : impl_(new Impl{
          ErrorCode(signatureStatus.isSignatureValid() ? 0 : 1), neutralValidationResults(), {}}) {}

CodesigningVerificationStatus::CodesigningVerificationStatus(
    const foundation::certificates::CertificateValidationResults& results)
    : impl_(new Impl{errorCodeForChainStatus(results.getCertificateChainStatus()), results, {}}) {}

// Stores the given code as it is, without comparing it with the results. The two may disagree, and
// isProperlyCodesigned() then follows the code.
CodesigningVerificationStatus::CodesigningVerificationStatus(
    const ErrorCode& errorCode,
    const foundation::certificates::CertificateValidationResults& results)
    : impl_(new Impl{errorCode, results, {}}) {}

// Builds a separate Impl, because each status deletes its own pointer; a shared one would be
// deleted twice.
CodesigningVerificationStatus::CodesigningVerificationStatus(
    const CodesigningVerificationStatus& other)
    : impl_(new Impl(*other.impl_)) {}

CodesigningVerificationStatus& CodesigningVerificationStatus::operator=(
    const CodesigningVerificationStatus& other) {
  // Copy first, then swap: a failure leaves *this unchanged, and
  // self-assignment copies and swaps in an equal value.
  CodesigningVerificationStatus copy(other);
  // After the swap the local copy holds the old Impl and deletes it when it leaves scope.
  std::swap(impl_, copy.impl_);
  return *this;
}

CodesigningVerificationStatus::~CodesigningVerificationStatus() { delete impl_; }

bool CodesigningVerificationStatus::isProperlyCodesigned() const {
  // Only the code decides; the validation results are not consulted here.
  return impl_->errorCode == code(Code::Ok);
}

ErrorCode CodesigningVerificationStatus::getErrorCode() const { return impl_->errorCode; }

std::string CodesigningVerificationStatus::getErrorMessage() const {
  return formatErrorMessage(impl_->errorCode, impl_->errorDescriptors);
}

foundation::certificates::CertificateValidationResults
CodesigningVerificationStatus::getCertificateValidationResults() const {
  // Returned by value, so the caller's results stay usable after this status is destroyed.
  return impl_->certificateValidationResults;
}

}  // namespace foundation::codesigning_verifier
