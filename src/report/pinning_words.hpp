// The pinning check's failures in words: which attribute of which
// certificate a strategy or a policy signer compared with what.
#pragma once

#include <codesigning_verifier/pinning_mismatch.hpp>
#include <string>
#include <vector>

namespace foundation::codesigning_verifier::report {

// One mismatch, for example: signer "release": the leaf's O is "Example
// Org", the policy wants "Other Corp".
std::string mismatchText(const PinningMismatch& mismatch);

// Every mismatch, joined by "; "; empty for none.
std::string mismatchesText(const std::vector<PinningMismatch>& mismatches);

}  // namespace foundation::codesigning_verifier::report
