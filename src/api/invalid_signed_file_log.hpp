// logInvalidSignedFile: the record written for every signed file that fails.
#pragma once

#include <codesigning_verifier/errors.hpp>
#include <fl/filesystem/path.hpp>

namespace foundation::codesigning_verifier::api {

// Writes "Invalid binary: '<code>' (path: '<path>')" at kErrorSeverity on the
// library's channel, the UTF-16 path converted with the record stream's
// locale and its control bytes (below 0x20, and 0x7F) escaped as \n, \t or
// \xNN, so that one failure is always one line; nothing when that severity is
// not enabled.
void logInvalidSignedFile(const fl::filesystem::path& path, const ErrorCode& code);
// The same for a file verified by descriptor, named by the kernel's name of
// the descriptor (/proc/self/fd/N) as the bytes it is, or "descriptor N"
// when it has none.
void logInvalidSignedFile(int fd, const ErrorCode& code);

}  // namespace foundation::codesigning_verifier::api
