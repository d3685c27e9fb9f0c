// decide: the verdict of a verification record, with the precedence of the
// checks written once.
#pragma once

#include <codesigning_verifier/status.hpp>
#include <exception>
#include <optional>

#include "pipeline/verification_record.hpp"

namespace foundation::codesigning_verifier::pipeline {

// Either the status the verification returns or what it throws. `inChecks`
// says the verdict came from the three checks of the signed data (a
// failing status always does).
struct Decision {
  std::optional<CodesigningVerificationStatus> status;
  std::exception_ptr exception;
  bool inChecks = false;

  // The status, or the exception thrown.
  CodesigningVerificationStatus get() const;
};

// A stop decides first: what ended the verification is what it throws.
// Otherwise the first failure in the order pinning, signature, certificate
// decides, and within one check its exception ranks before a failing
// status. A verification where every check passed returns code 0 with
// neutral results (never the certificate check's).
Decision decide(const VerificationRecord& record);

}  // namespace foundation::codesigning_verifier::pipeline
