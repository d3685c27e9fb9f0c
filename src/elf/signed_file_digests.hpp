// digestSignedFile: the one pass over a signed file that yields both the
// digest its signature covers and the digest its time-stamp covers, from the
// same bytes, so that nothing read twice can differ between the two.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "elf/elf_section_table.hpp"
#include "elf/regular_file.hpp"

namespace foundation::codesigning_verifier::elf {

// Bytes read from the file before the pass, at `offset`. The pass checks
// that the file still holds them, so that what was parsed (the section
// table, the certificates, the time-stamp) is what was hashed.
struct HeldRegion {
  std::uint64_t offset;
  const unsigned char* data;
  std::size_t size;
};

struct SignedFileDigests {
  std::vector<unsigned char> signedDigest;            // `signatureMd`, ".signature" zeroed
  std::optional<std::vector<unsigned char>> imprint;  // `imprintMd`, ".timestamp" zeroed too
};

// Files at least this large whose imprint algorithm differs from the
// signature's are hashed for the imprint on a second thread, which costs
// far less than the second digest once the file takes milliseconds to hash.
inline constexpr std::uint64_t kParallelImprintSize = std::uint64_t{4} << 20;

// digestSignedFile reads the whole of `file` once, in blocks, and hashes it
// with `signatureMd` with the bytes of `signature` read as zeros and, when
// `imprintMd` is given, with `imprintMd` with the bytes of `timestamp`
// zeroed as well. When both algorithms are the same, the bytes before
// ".timestamp" are hashed once and the state is copied there; otherwise
// large files are hashed for the imprint on a second thread (joined before
// the function returns or throws). The pass observer of this thread
// (pass_observer.hpp), when there is one, sees the descriptor and every
// block as read, after the held regions are checked and before any zeroing;
// what it throws ends the pass. Throws
// UnreadableFile when the file ends early, fails to read or no longer holds
// a held region's bytes; std::bad_alloc and std::runtime_error (a digest
// that OpenSSL cannot compute) otherwise.
SignedFileDigests digestSignedFile(const RegularFile& file, const EVP_MD* signatureMd,
                                   SectionRange signature, const EVP_MD* imprintMd,
                                   SectionRange timestamp, const std::vector<HeldRegion>& held);

}  // namespace foundation::codesigning_verifier::elf
