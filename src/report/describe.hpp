// describe: a verification record told as a VerificationReport.
#pragma once

#include <codesigning_verifier/report.hpp>
#include <optional>
#include <string>

#include "pipeline/verification_record.hpp"

namespace foundation::codesigning_verifier::report {

// The checks, the signer, the accepted path, the time-stamp and the
// policy's part (trust store, policy digest, accepting signer) of the
// report on `record`. A stop is told by the check of its stage: with its
// own reason, or, for an exception no stage expected and only when no
// check failed, as "verification.error" with `exceptionText`, the text of
// what the verification threw. A time-stamp that cannot be used is ignored
// when the verification `properlyCodesigned` the file, and failed
// otherwise. Code, status, exception and the process's environment are the
// caller's to fill in.
VerificationReport describe(const pipeline::VerificationRecord& record, bool properlyCodesigned,
                            const std::optional<std::string>& exceptionText);

}  // namespace foundation::codesigning_verifier::report
