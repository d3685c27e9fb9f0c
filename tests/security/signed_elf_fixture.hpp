// Signed ELF files for the tampering, bad-input and stress tests: a tiny
// ELF64 file made in memory, signed with the signing tool's own code and
// certificates of the run-time test PKI, and an independent reader of its
// section table, so the tests do not trust the verifier's own parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "signing/elf_signer.hpp"
#include "test_pki.hpp"

namespace zy::testing {

// tinyElf: a 64-bit little-endian ELF file of a few hundred bytes: header,
// a ".text" section of `textSize` patterned bytes, the name table and the
// section header table (null, .text, .shstrtab).
Bytes tinyElf(std::size_t textSize = 512);

// A hierarchy whose root and intermediate have been valid for 30 days and
// whose leaf expired a day ago (valid from -10 to -1 days): it verifies only
// at a signing time inside its validity, which a time-stamp can give.
HierarchyOptions expiredLeafOptions();
// A time-stamping authority issued by `issuer`, valid since 30 days ago.
Cert makeTsa(const Cert& issuer);
// A time-stamp source answering as `tsa` at `genTime` for the SHA-512
// imprint the signer asks for.
codesign::TimestampSource timestampBy(const Cert& tsa, Time genTime);

struct SignedElf {
  std::filesystem::path path;
  codesign::SignedLayout layout;
};

// Signs `input` with `h.leaf` (chain: the intermediates) into `output`,
// with `revocation` as the ".revocation" contents (empty: no section).
SignedElf signElf(const Bytes& input, const std::filesystem::path& output, const Hierarchy& h,
                  codesign::TimestampSource timestamp = {}, std::size_t timestampReserve = 4096,
                  const Bytes& revocation = {});

// One section's contents as the section header table states them.
struct RawSection {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
// The section headers of a well-formed ELF64 file (throws on a short file).
std::vector<RawSection> rawSections(const Bytes& elf);
// Where the section header table starts (e_shoff).
std::uint64_t rawSectionHeaderOffset(const Bytes& elf);

}  // namespace zy::testing
