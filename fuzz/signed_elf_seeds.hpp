// Seeds of fuzz_signed_elf, made with the signing tool's code and the
// run-time test PKI: signed files (valid, time-stamped, expired, ...) and the
// hostile layouts of a signed file (crowded section tables with long shared
// names, oversized signature sections, time-stamp tokens with many
// certificates, a truncated file). The SHA-256 of each seed that verifies is
// appended to <material>/signed-sha256.
#pragma once

#include <ctime>
#include <filesystem>

#include "test_pki.hpp"

namespace zy::fuzz {

struct SignedElfSigners {
  const zy::testing::Hierarchy& valid;    // a signer valid now
  const zy::testing::Hierarchy& expired;  // a signer valid only at genTime
  const zy::testing::Cert& tsa;           // a time-stamping authority under the same root
  std::time_t genTime;
};

void writeSignedElfSeeds(const std::filesystem::path& material, const std::filesystem::path& seeds,
                         const SignedElfSigners& signers);

}  // namespace zy::fuzz
