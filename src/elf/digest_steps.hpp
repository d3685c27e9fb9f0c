// The steps that the passes over a signed file share: an OpenSSL digest
// context started, fed and finished (each failure thrown as
// std::runtime_error), and the split of a block at the time-stamp's range,
// whose bytes the imprint reads as zeros.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <foundation/openssl/unique_ptr.hpp>
#include <vector>

#include "elf/elf_section_table.hpp"

namespace foundation::codesigning_verifier::elf {

using DigestContext = openssl::UniquePtr<EVP_MD_CTX>;

DigestContext newDigestContext(const EVP_MD* md);
void updateDigest(EVP_MD_CTX* context, const unsigned char* bytes, std::size_t length);
std::vector<unsigned char> finishDigest(EVP_MD_CTX* context);

// The end of `range`, UINT64_MAX where it would overflow.
inline std::uint64_t endOf(const SectionRange& range) {
  return range.size > UINT64_MAX - range.offset ? UINT64_MAX : range.offset + range.size;
}

// kFileBlockSize zero bytes, fed in place of the time-stamp's range.
const unsigned char* zeroBlock();

// Calls `feed(from, to, inTimestamp)` for the parts of the block
// [offset, end) that lie wholly inside or wholly outside `timestamp`.
template <class Feed>
void forEachSegment(std::uint64_t offset, std::uint64_t end, const SectionRange& timestamp,
                    const Feed& feed) {
  const std::uint64_t timestampEnd = endOf(timestamp);
  for (std::uint64_t from = offset; from < end;) {
    std::uint64_t to = end;
    if (from < timestamp.offset) {
      to = std::min(to, timestamp.offset);
    } else if (from < timestampEnd) {
      to = std::min(to, timestampEnd);
    }
    feed(from, to, from >= timestamp.offset && from < timestampEnd);
    from = to;
  }
}

}  // namespace foundation::codesigning_verifier::elf
