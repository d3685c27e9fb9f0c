// The printed form of a file's verification for people; the JSON form for
// scripts is in report_json.hpp.
#pragma once

#include <string>

#include "verify_setup.hpp"

namespace zy::codesign {

// "FILE: properly codesigned" or "FILE: NOT properly codesigned (MESSAGE)",
// with a newline; below it one line per failed check (checkLine), or per
// check when `verbose`. The file name and the texts are printable().
std::string textLines(const FileVerdict& verdict, bool verbose);

}  // namespace zy::codesign
