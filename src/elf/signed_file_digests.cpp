/*
 * Reads a file once, block by block, and feeds one or two digests from each block. A block is
 * read, compared with the held regions, shown to the observer, stripped of its signature bytes and
 * then hashed. The imprint comes from an ImprintWorker, from a context of its own, or from a copy
 * of the signed context taken at the time-stamp.
 */
#include "elf/signed_file_digests.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "elf/digest_steps.hpp"
#include "elf/imprint_worker.hpp"
#include "elf/pass_observer.hpp"
#include "elf/zeroed_file_reader.hpp"

namespace foundation::codesigning_verifier::elf {

namespace {

// Throws when the block [offset, offset + length) disagrees with a held
// region where they overlap.
void checkHeld(const std::vector<HeldRegion>& held, std::uint64_t offset,
               const unsigned char* block, std::size_t length) {
  // Only the overlap is compared. For a region of 30 bytes at 90 and a block starting at 100 and
  // reaching past 120, the block's first 20 bytes are checked against the region's data from index
  // 10.
  const std::uint64_t end = offset + length;
  for (const HeldRegion& region : held) {
    const std::uint64_t regionEnd = endOf(SectionRange{region.offset, region.size});
    const std::uint64_t from = std::max(region.offset, offset);
    const std::uint64_t to = std::min(regionEnd, end);
    if (from < to && std::memcmp(block + (from - offset), region.data + (from - region.offset),
                                 static_cast<std::size_t>(to - from)) != 0) {
      throw UnreadableFile("the file changed while it was read");
    }
  }
}

// Zeros the part of `range` that falls into the block at `offset`.
void zero(const SectionRange& range, std::uint64_t offset, unsigned char* block,
          std::size_t length) {
  // A range may straddle blocks, and each call clears its own share. For a range from 4000 to 4500
  // and a block of 1000 bytes at 4096, the first 404 bytes are cleared.
  const std::uint64_t from = std::max(range.offset, offset);
  const std::uint64_t to = std::min(endOf(range), offset + length);
  if (from < to) {
    std::memset(block + (from - offset), 0, static_cast<std::size_t>(to - from));
  }
}

}  // namespace

SignedFileDigests digestSignedFile(const RegularFile& file, const EVP_MD* signatureMd,
                                   SectionRange signature, const EVP_MD* imprintMd,
                                   SectionRange timestamp, const std::vector<HeldRegion>& held) {
  const std::uint64_t size = file.size();
  const bool shared =
      imprintMd != nullptr && EVP_MD_get_type(imprintMd) == EVP_MD_get_type(signatureMd);
  // An empty file still gets a block size of 1; the loop then never runs and the signed digest is
  // that of no bytes.
  const std::size_t blockSize = static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(kFileBlockSize, size)));

  DigestContext signedContext = newDigestContext(signatureMd);
  // With a shared algorithm the imprint's context is a copy of the signed
  // one, made where the two streams first differ: at ".timestamp".
  DigestContext imprintContext;
  std::optional<ImprintWorker> worker;
  if (imprintMd != nullptr && !shared) {
    if (size >= kParallelImprintSize) {
      worker.emplace(imprintMd, timestamp, blockSize);
    } else {
      imprintContext = newDigestContext(imprintMd);
    }
  }

  PassObserver* observer = currentPassObserver();
  if (observer != nullptr) {
    observer->opened(file.fd(), size);
  }
  const AlignedBlock block(blockSize);
  for (std::uint64_t offset = 0; offset < size;) {
    // The worker's own slot is filled directly, which saves copying the block; next() may wait
    // here for a free one and rethrows a failure of the worker.
    unsigned char* bytes = worker ? worker->next(offset) : block.at(offset);
    const std::size_t got = file.read(offset, bytes, blockSize);
    // Must come before the zeroing below, since a held region may overlap the signature and would
    // then no longer match.
    checkHeld(held, offset, bytes, got);
    if (observer != nullptr) {
      observer->read(offset, bytes, got);
    }
    zero(signature, offset, bytes, got);
    const std::uint64_t end = offset + got;
    if (worker) {
      // The signed digest is taken before publish(), because the reader may not count on the
      // slot's contents once the worker can free it.
      updateDigest(signedContext.get(), bytes, got);
      worker->publish(offset, got);
      offset = end;
      continue;
    }
    forEachSegment(
        offset, end, timestamp, [&](std::uint64_t from, std::uint64_t to, bool inTimestamp) {
          const unsigned char* segment = bytes + (from - offset);
          const std::size_t length = static_cast<std::size_t>(to - from);
          // The copy must be made before this segment is hashed. With a time-stamp from 100 to 150
          // in a block from 0 to 200, the segments are 0 to 100, 100 to 150 and 150 to 200; the
          // copy is made at 100 and holds the first 100 bytes.
          if (shared && !imprintContext && from >= timestamp.offset) {
            imprintContext.reset(EVP_MD_CTX_new());
            if (!imprintContext ||
                EVP_MD_CTX_copy_ex(imprintContext.get(), signedContext.get()) != 1) {
              throw std::runtime_error("cannot copy a digest");
            }
          }
          updateDigest(signedContext.get(), segment, length);
          if (imprintContext) {
            // The time-stamp is replaced by zeros for the imprint only; the block itself keeps it,
            // because the signed digest covers the real bytes.
            updateDigest(imprintContext.get(), inTimestamp ? zeroBlock() : segment, length);
          }
        });
    offset = end;
  }

  SignedFileDigests digests;
  digests.signedDigest = finishDigest(signedContext.get());
  if (worker) {
    // Waits for the blocks still queued and rethrows what stopped the worker, so a partial imprint
    // is not returned.
    digests.imprint = worker->finish();
  } else if (imprintMd != nullptr) {
    if (!imprintContext) {
      // Only when ".timestamp" lies at the very end of an empty remainder,
      // which a checked range inside a non-empty file cannot: fail closed.
      throw std::runtime_error("the time-stamp's range was never reached");
    }
    digests.imprint = finishDigest(imprintContext.get());
  }
  return digests;
}

}  // namespace foundation::codesigning_verifier::elf
