/*
 * Computes in one pass over a file the digest for its signature and, on request, the one for a
 * time-stamp's imprint. Each block is compared with the pieces read earlier, has its signature
 * bytes zeroed, and is then split at the edges of the time-stamp and fed to the digests. The
 * signed digest therefore sees the signature as zeros, and the imprint sees both the signature and
 * the time-stamp as zeros. Zeroing keeps every length and offset as it is in the file.
 */
#include "binary/signed_file_digests.hpp"

#include <algorithm>
#include <cstring>
#include <foundation/openssl/unique_ptr.hpp>
#include <stdexcept>

#include "binary/aligned_block.hpp"
#include "binary/zeroed_file_reader.hpp"

namespace foundation::codesigning_verifier::binary {

namespace {

using DigestContext = openssl::UniquePtr<EVP_MD_CTX>;

// Saturates instead of wrapping: offset 10 with size UINT64_MAX gives UINT64_MAX, not 9. A wrapped
// end would lie before the start, and the range would seem to overlap nothing.
std::uint64_t endOf(const SectionRange& range) {
  return range.size > UINT64_MAX - range.offset ? UINT64_MAX : range.offset + range.size;
}

DigestContext newContext(const EVP_MD* md) {
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
    throw std::runtime_error("cannot start a digest");
  }
  return context;
}

void update(EVP_MD_CTX* context, const unsigned char* bytes, std::size_t length) {
  if (length != 0 && EVP_DigestUpdate(context, bytes, length) != 1) {
    throw std::runtime_error("cannot compute a digest");
  }
}

std::vector<unsigned char> finish(EVP_MD_CTX* context) {
  // Sized for the largest digest, then cut to the length that was written; SHA-256 leaves 32
  // bytes.
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) {
    throw std::runtime_error("cannot finish a digest");
  }
  digest.resize(length);
  return digest;
}

// Throws when the block [offset, offset + length) disagrees with a held
// region where they overlap.
void checkHeld(const std::vector<HeldRegion>& held, std::uint64_t offset,
               const unsigned char* block, std::size_t length) {
  const std::uint64_t end = offset + length;
  for (const HeldRegion& region : held) {
    const std::uint64_t regionEnd = endOf(SectionRange{region.offset, region.size});
    const std::uint64_t from = std::max(region.offset, offset);
    const std::uint64_t to = std::min(regionEnd, end);
    // For a region at 4000 of 200 bytes and a block at 4096 of 4096 bytes, from is 4096 and to is
    // 4200: 104 bytes are compared, from block byte 0 and region byte 96.
    if (from < to && std::memcmp(block + (from - offset), region.data + (from - region.offset),
                                 static_cast<std::size_t>(to - from)) != 0) {
      throw UnreadableFile("the file changed while it was read");
    }
  }
}

// Zeros the part of `range` that falls into the block at `offset`.
void zero(const SectionRange& range, std::uint64_t offset, unsigned char* block,
          std::size_t length) {
  const std::uint64_t from = std::max(range.offset, offset);
  const std::uint64_t to = std::min(endOf(range), offset + length);
  // Without an overlap, or with an empty range, from is not below to. The test also keeps the
  // unsigned subtraction from wrapping.
  if (from < to) {
    std::memset(block + (from - offset), 0, static_cast<std::size_t>(to - from));
  }
}

}  // namespace

SignedFileDigests digestSignedFile(const RegularFile& file, const EVP_MD* signatureMd,
                                   SectionRange signature, const EVP_MD* imprintMd,
                                   SectionRange timestamp, const std::vector<HeldRegion>& held) {
  static const unsigned char kZeros[kFileBlockSize] = {};
  const std::uint64_t size = file.size();
  const bool shared =
      imprintMd != nullptr && EVP_MD_get_type(imprintMd) == EVP_MD_get_type(signatureMd);
  const std::uint64_t timestampEnd = endOf(timestamp);

  DigestContext signedContext = newContext(signatureMd);
  // With a shared algorithm the imprint's context is a copy of the signed
  // one, made where the two streams first differ: at ".timestamp".
  DigestContext imprintContext;
  if (imprintMd != nullptr && !shared) {
    imprintContext = newContext(imprintMd);
  }

  // A file smaller than kFileBlockSize gets a block of its own size; the outer max keeps the
  // request at 1 byte or more when the size is 0.
  const AlignedBlock block(static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(kFileBlockSize, size))));
  for (std::uint64_t offset = 0; offset < size;) {
    unsigned char* bytes = block.at(offset);
    const std::size_t got = file.read(offset, bytes, block.size());
    // Must come before zero: the held copy contains the real signature bytes, which a block
    // already zeroed would no longer match.
    checkHeld(held, offset, bytes, got);
    zero(signature, offset, bytes, got);

    // Segments of the block that lie wholly inside or outside ".timestamp".
    const std::uint64_t end = offset + got;
    for (std::uint64_t from = offset; from < end;) {
      // With ".timestamp" from 100 to 150 and a block from 0 to 400, the segments are 0 to 100,
      // 100 to 150 and 150 to 400.
      std::uint64_t to = end;
      if (from < timestamp.offset) {
        to = std::min(to, timestamp.offset);
      } else if (from < timestampEnd) {
        to = std::min(to, timestampEnd);
      }
      const bool inTimestamp = from >= timestamp.offset && from < timestampEnd;
      const unsigned char* segment = bytes + (from - offset);
      const std::size_t length = static_cast<std::size_t>(to - from);
      // Up to here both digests would have taken the same bytes, so one context did the work of
      // two. The copy has to precede the update below, or the imprint would take in the
      // time-stamp's own bytes.
      if (shared && !imprintContext && from >= timestamp.offset) {
        imprintContext.reset(EVP_MD_CTX_new());
        if (!imprintContext || EVP_MD_CTX_copy_ex(imprintContext.get(), signedContext.get()) != 1) {
          throw std::runtime_error("cannot copy a digest");
        }
      }
      update(signedContext.get(), segment, length);
      // With different algorithms this context exists from the first byte; with a shared one it is
      // empty until the copy, and the segments before that are already contained in it.
      if (imprintContext) {
        update(imprintContext.get(), inTimestamp ? kZeros : segment, length);
      }
      from = to;
    }
    offset = end;
  }

  SignedFileDigests digests;
  digests.signedDigest = finish(signedContext.get());
  if (imprintMd != nullptr) {
    if (!imprintContext) {
      // Only when ".timestamp" lies at the very end of an empty remainder,
      // which a checked range inside a non-empty file cannot: fail closed.
      throw std::runtime_error("the time-stamp's range was never reached");
    }
    digests.imprint = finish(imprintContext.get());
  }
  return digests;
}

}  // namespace foundation::codesigning_verifier::binary
