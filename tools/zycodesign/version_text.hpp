// What zycodesign --version prints.
#pragma once

#include <string>

namespace zy::codesign {

// Two lines, without a final newline: the program with the project's name
// and version, then the OpenSSL library the process runs with (which may be
// newer than the one it was built against):
//   zycodesign (codesigning_verifier) 0.1.0
//   OpenSSL 3.0.17 1 Jul 2025
std::string versionText();

}  // namespace zy::codesign
