#include "core/library_logger.hpp"

#include <string>

namespace foundation::codesigning_verifier {

foundation::log::diagnostic_logger& libraryLogger() {
  static foundation::log::diagnostic_logger logger("foundation::codesigning_verifier");
  return logger;
}

void logInvalidArtifact(const ErrorCode& code) {
  auto& logger = libraryLogger();
  if (!logger.isEnabled(kErrorSeverity)) {
    return;
  }
  logger.write(kErrorSeverity, "Invalid artifact: '" + std::to_string(code.value()) + "'");
}

}  // namespace foundation::codesigning_verifier
