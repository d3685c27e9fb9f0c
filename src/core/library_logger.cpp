#include "core/library_logger.hpp"

#include <string>

namespace foundation::codesigning_verifier {

foundation::log::diagnostic_logger& libraryLogger() {
  static foundation::log::diagnostic_logger logger("foundation::codesigning_verifier");
  return logger;
}

void logInvalidArtifact(const ErrorCode& code) {
  // write() produces the record only when the core lets severity 512
  // through, so nothing is written while it is disabled.
  libraryLogger().write(kErrorSeverity, "Invalid artifact: '" + std::to_string(code.value()) + "'");
}

}  // namespace foundation::codesigning_verifier
