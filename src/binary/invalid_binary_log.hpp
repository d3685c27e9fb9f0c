// logInvalidBinary: the record written for every signed file that fails.
#pragma once

#include <codesigning_verifier/errors.hpp>
#include <fl/filesystem/path.hpp>

namespace foundation::codesigning_verifier::binary {

// Writes "Invalid binary: '<code>' (path: '<path>')" at kErrorSeverity on the
// library's channel, the UTF-16 path converted by the record stream with its
// locale; nothing when that severity is not enabled.
void logInvalidBinary(const fl::filesystem::path& path, const ErrorCode& code);

}  // namespace foundation::codesigning_verifier::binary
