// CodesigningException: a runtime_error plus an owned code and entries.
#include <codesigning_verifier/errors.hpp>
#include <memory>
#include <utility>

#include "core/error_descriptor.hpp"
#include "core/exception_impl.hpp"

namespace foundation::codesigning_verifier {

CodesigningException::CodesigningException(const std::string& message, const ErrorCode& errorCode)
    : std::runtime_error(message), impl_(new Impl{errorCode, {}}) {}

CodesigningException::CodesigningException(const CodesigningException& other)
    : std::runtime_error(other), impl_(new Impl(*other.impl_)) {}

CodesigningException& CodesigningException::operator=(const CodesigningException& other) {
  // Everything that can fail happens in the copy; the rest cannot throw, so
  // a failed assignment leaves *this as it was.
  CodesigningException copy(other);
  std::runtime_error::operator=(copy);
  std::swap(impl_, copy.impl_);
  return *this;
}

CodesigningException::~CodesigningException() { delete impl_; }

ErrorCode CodesigningException::getErrorCode() const { return impl_->errorCode; }

std::string CodesigningException::getErrorMessage() const {
  return formatErrorMessage(impl_->errorCode, impl_->errorDescriptors);
}

}  // namespace foundation::codesigning_verifier
