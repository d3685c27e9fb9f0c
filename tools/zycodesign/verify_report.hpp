// The outcome of verifying one file, and its two printed forms: a line of
// text for people and a JSON object (one line of JSON Lines) for scripts.
#pragma once

#include <optional>
#include <string>

#include "signed_file_summary.hpp"

namespace zy::codesign {

struct VerifyOutcome {
  std::string file;  // as given on the command line
  bool properlyCodesigned = false;
  // The library's error code; nothing when verification ended with an
  // exception that carries none (a file name that is not UTF-8, certificate
  // text the certificate service cannot read, ...).
  std::optional<int> code;
  // Empty when properly codesigned; otherwise the status's "Error N: ..."
  // or the exception's message ("Invalid Binary: N" or another text).
  std::string message;
  SignedFileSummary summary;  // filled for JSON only
};

// "FILE: properly codesigned" or "FILE: NOT properly codesigned (MESSAGE)",
// with a newline.
std::string textLine(const VerifyOutcome& outcome);

// One JSON object on one line, with a newline, members in this order:
// "file", "properlyCodesigned" (bool), "code" (int or null), "errorMessage"
// (string, or null when properly codesigned), "signerSubject" and
// "signerSha256Fingerprint" (strings, or null when the file has no readable
// ".certificate"), "signingTime" (RFC 3339 UTC from a verified time-stamp,
// or null), "timestampVerified" (bool).
std::string jsonLine(const VerifyOutcome& outcome);

}  // namespace zy::codesign
