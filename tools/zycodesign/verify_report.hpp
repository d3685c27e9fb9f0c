// The two printed forms of a file's verification: lines of text for people
// and a JSON object (one line of JSON Lines) for scripts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "verify_setup.hpp"

namespace zy::codesign {

// "FILE: properly codesigned" or "FILE: NOT properly codesigned (MESSAGE)",
// with a newline; below it one line per failed check (checkLine), or per
// check when `verbose`. The file name and the texts are printable().
std::string textLines(const FileVerdict& verdict, bool verbose);

// One JSON object on one line, with a newline, members in this order:
// "file", "properlyCodesigned" (bool), "code" (int or null), "errorMessage"
// (string, or null when properly codesigned), "signerSubject" and
// "signerSha256Fingerprint" (strings, or null when the verification found
// no signer), "signingTime" (RFC 3339 UTC from a verified time-stamp, or
// null), "timestampVerified" (bool), "schemaVersion", then the members of
// addReportMembers. docs/json.md describes each.
std::string jsonLine(const FileVerdict& verdict);

// The object of jsonLine, for commands that add members of their own.
nlohmann::ordered_json verdictJson(const FileVerdict& verdict);

}  // namespace zy::codesign
