// The library's diagnostic logger and its failure record.
#pragma once

#include <codesigning_verifier/errors.hpp>
#include <foundation/log/diagnostic_logger.hpp>

namespace foundation::codesigning_verifier {

// Severity value of every failure record the library writes.
inline constexpr int kErrorSeverity = 512;

// libraryLogger: the one logger of this module, on the channel
// "foundation::codesigning_verifier"; made on first use.
foundation::log::diagnostic_logger& libraryLogger();

// logInvalidArtifact writes "Invalid artifact: '<code>'" at kErrorSeverity,
// and nothing when that severity is not enabled.
void logInvalidArtifact(const ErrorCode& code);

}  // namespace foundation::codesigning_verifier
