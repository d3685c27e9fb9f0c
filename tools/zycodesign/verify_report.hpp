// The printed form of a file's verification for people; the JSON form for
// scripts is in report_json.hpp.
#pragma once

#include <string>

#include "verify_setup.hpp"

namespace zy::codesign {

// The verdict's message with what its code means, as docs/errors.md sums
// it up ("Error 9: the signer is not pinned", "Invalid Binary: 15: the file
// is not signed"); what the specified message says besides follows the
// summary ("Error 21: signer pinning failed: SL=...").
std::string verdictMeaning(const FileVerdict& verdict);

// "FILE: properly codesigned" or "FILE: NOT properly codesigned (MEANING)",
// with a newline; below it one line per failed or ignored check
// (checkLine), or per check when `verbose`. The file name and the texts are
// printable().
std::string textLines(const FileVerdict& verdict, bool verbose);

}  // namespace zy::codesign
