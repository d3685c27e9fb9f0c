// The state a CodesigningException owns behind its one pointer.
#pragma once

#include <codesigning_verifier/errors.hpp>
#include <vector>

#include "core/error_descriptor.hpp"

namespace foundation::codesigning_verifier {

struct CodesigningException::Impl {
  ErrorCode errorCode;
  std::vector<ErrorDescriptor> errorDescriptors;
};

}  // namespace foundation::codesigning_verifier
