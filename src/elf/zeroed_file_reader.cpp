/*
 * Reads a file by position with pread and clears the zeroed ranges in the caller's buffer after
 * the bytes arrive, so the file itself is never changed. The whole-file digest is built on the
 * same block read, and therefore hashes exactly the bytes a direct caller would see. No file
 * position is kept between calls.
 */
#include "elf/zeroed_file_reader.hpp"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <foundation/openssl/unique_ptr.hpp>
#include <memory>

#include "elf/aligned_block.hpp"

namespace foundation::codesigning_verifier::elf {

ZeroedFileReader::ZeroedFileReader(int fd, std::uint64_t size, std::vector<SectionRange> zeroed)
    : fd_(fd), size_(size), zeroed_(std::move(zeroed)) {}

std::size_t ZeroedFileReader::read(std::uint64_t offset, unsigned char* out,
                                   std::size_t length) const {
  if (offset >= size_) {
    return 0;
  }
  // The check above keeps size_ - offset from wrapping.
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  std::size_t done = 0;
  // pread may return fewer bytes than asked for, so the loop resumes at offset + done.
  while (done < length) {
    const ssize_t got = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  // Zero the part of each range that falls into [offset, offset + done).
  // Ranges come from checked section headers, but are clamped here anyway
  // so that no sum can overflow.
  const std::uint64_t end = offset + done;
  for (const SectionRange& range : zeroed_) {
    const std::uint64_t rangeEnd =
        range.size > UINT64_MAX - range.offset ? UINT64_MAX : range.offset + range.size;
    const std::uint64_t from = std::max(range.offset, offset);
    const std::uint64_t to = std::min(rangeEnd, end);
    // With offset 100, done 50 and a range at 120 of size 100, from is 120 and to is 150, so
    // out[20] to out[49] are cleared.
    if (from < to) {
      std::memset(out + (from - offset), 0, static_cast<std::size_t>(to - from));
    }
  }
  return done;
}

std::optional<std::vector<unsigned char>> ZeroedFileReader::digest(const EVP_MD* md) const {
  openssl::UniquePtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    return std::nullopt;
  }
  const AlignedBlock block(static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(kFileBlockSize, size_))));
  std::uint64_t offset = 0;
  while (offset < size_) {
    unsigned char* start = block.at(offset);
    const std::size_t got = read(offset, start, block.size());
    // Zero bytes before size_ is reached must end the pass, since offset would no longer advance.
    if (got == 0 || EVP_DigestUpdate(ctx.get(), start, got) != 1) {
      return std::nullopt;
    }
    offset += got;
  }
  std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace foundation::codesigning_verifier::elf
