// The tool's own records under --log: for a file that is not properly
// codesigned, one record per check that failed, with its reason id, what
// the reason means and what the check found. The library's records ("Invalid
// artifact: '21'") say only the code; these come after them.
#pragma once

#include <string>

#include "report_json/file_verdict.hpp"

namespace zy::codesign {

// The records of `verdict`, on the channel "zycodesign" at the error
// severity; nothing for a file that passed, or while --log is off. Each is
// one line:
//   "zycodesign verify: FILE: pinning failed: pinning.signer-mismatch (no
//    signer of the policy names these certificates): TEXT"
// `command` is "verify", "inspect" or "exec".
void logVerdict(const std::string& command, const FileVerdict& verdict);

}  // namespace zy::codesign
