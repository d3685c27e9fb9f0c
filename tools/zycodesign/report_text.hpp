// The text forms of a verification report for people: one line per check,
// and every text from a file made safe to print.
#pragma once

#include <codesigning_verifier/report.hpp>
#include <string>

namespace zy::codesign {

// printable: `text` with its control bytes (below 0x20, and 0x7F) written
// as \n, \t or \xNN, so that nothing a file holds (a certificate's subject,
// a file name) can start a line of its own or move the terminal's cursor.
// Other bytes, backslashes included, are kept as they are.
std::string printable(const std::string& text);

// "passed", "failed" or "not run".
const char* outcomeText(foundation::codesigning_verifier::CheckOutcome outcome);

// One line, indented by two spaces, newline included:
//   "  signature: failed (signature.mismatch): TEXT"
//   "  timestamp: not run (timestamp.absent): TEXT"
//   "  pinning: passed: TEXT"
//   "  signature: not run"            (a check that never began)
std::string checkLine(const foundation::codesigning_verifier::CheckResult& check);

}  // namespace zy::codesign
