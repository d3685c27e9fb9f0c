// The verification of one signed file as the tool and the bindings print
// it: the library's report, or why there is none.
#pragma once

#include <codesigning_verifier/report.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zy::codesign {

struct FileVerdict {
  std::string file;  // as the caller named it
  // The library's report; nothing when the verification could not start
  // (a name that is not UTF-8: the library takes UTF-16 paths).
  std::optional<foundation::codesigning_verifier::VerificationReport> report;
  std::string failure;  // why, when there is no report
  // For a file that its caller opened itself and could not: the system's
  // reason ("No such file or directory"). Such a file is an input that
  // cannot be used rather than a verdict on a file.
  std::string unopened;

  bool properlyCodesigned() const { return report && report->isProperlyCodesigned(); }
  // The library's error code; nothing without a report or when the
  // verification ended with an exception that carries none (certificate
  // text the certificate service cannot read, ...).
  std::optional<int> code() const;
  // Empty when properly codesigned; otherwise the status's "Error N: ..."
  // or the exception's message ("Invalid Binary: N" or another text).
  std::string message() const;
  // The report's checks; without a report, the "file" check failed with
  // "file.unreadable" and the failure.
  std::vector<foundation::codesigning_verifier::CheckResult> checks() const;
};

}  // namespace zy::codesign
