// The files the C and Python interfaces are tested on, made at run time with
// the test PKI and the signing tool's code: signed ELF files (good, tampered,
// expired, expired but time-stamped, malformed, not signed), detached data
// with good and damaged signatures, the roots that accept them and the
// roots of another publisher, the signer's fingerprint and another's, and a
// policy that accepts the signer.
#pragma once

#include <filesystem>

namespace zy::testing {

// Writes the cases into `dir` (which exists): good.elf, tampered.elf,
// expired.elf, stamped.elf, malformed.elf, not-signed.elf; data.bin,
// data.sig, data-bad.sig, leaf.pem, chain.pem; roots.pem, other-roots.pem;
// signer.fp, other.fp (one fingerprint each, no newline); policy.toml.
void writeBindingCases(const std::filesystem::path& dir);

}  // namespace zy::testing
