// The state a CodesigningVerificationStatus owns behind its one pointer.
#pragma once

#include <codesigning_verifier/status.hpp>
#include <foundation/certificates/certificates.hpp>
#include <vector>

#include "core/error_descriptor.hpp"

namespace foundation::codesigning_verifier {

struct CodesigningVerificationStatus::Impl {
  ErrorCode errorCode;
  foundation::certificates::CertificateValidationResults certificateValidationResults;
  std::vector<ErrorDescriptor> errorDescriptors;
};

}  // namespace foundation::codesigning_verifier
