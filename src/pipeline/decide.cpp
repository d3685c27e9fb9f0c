/*
 * Reduces a finished verification record to one result, which is either a status or an exception
 * to throw. decide ranks the findings and failureOf turns the first failing one into a Decision;
 * Decision::get then returns or rethrows it.
 */
#include "pipeline/decide.hpp"

#include "core/codes.hpp"
#include "core/neutral_results.hpp"

namespace foundation::codesigning_verifier::pipeline {

namespace {

// The check's verdict when it failed, nothing when it passed.
std::optional<Decision> failureOf(const CheckFinding* finding) {
  // A check without a finding does not fail the verification; nor does a finding with neither
  // exception nor status.
  if (finding == nullptr) {
    return std::nullopt;
  }
  if (finding->exception) {
    return Decision{std::nullopt, std::make_exception_ptr(*finding->exception), true};
  }
  if (finding->status && !finding->status->isProperlyCodesigned()) {
    return Decision{finding->status, nullptr, true};
  }
  return std::nullopt;
}

}  // namespace

CodesigningVerificationStatus Decision::get() const {
  // Without an exception there must be a status, since it is dereferenced unchecked.
  if (exception) {
    std::rethrow_exception(exception);
  }
  return *status;
}

Decision decide(const VerificationRecord& record) {
  if (record.stop) {
    return Decision{std::nullopt, record.stop->raised, record.stop->inChecks};
  }
  const CheckFinding* const order[] = {
      record.pinning ? &*record.pinning : nullptr,
      record.signature ? &*record.signature : nullptr,
      record.certificate ? &*record.certificate : nullptr,
  };
  for (const CheckFinding* check : order) {
    if (auto failure = failureOf(check)) {
      return std::move(*failure);
    }
  }
  return Decision{CodesigningVerificationStatus(code(Code::Ok), neutralValidationResults()),
                  nullptr, true};
}

}  // namespace foundation::codesigning_verifier::pipeline
