// ZeroedFileReader: reads the first `size` bytes of an open file as if the
// bytes of some ranges were zero. This is how the signed bytes of a signed
// ELF file are produced without copying the file into memory: the contents
// of ".signature" (and, for the time-stamp imprint, ".timestamp") read as
// zeros, every other byte as it is on disk.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "elf/elf_section_table.hpp"

namespace foundation::codesigning_verifier::elf {

// Block size of every whole-file pass: large enough that the system call
// per block costs little next to hashing it (about 100 us of SHA-512 per
// block), small enough that a block read is still in the core's own cache
// when it is hashed or copied on, with every core busy at once.
inline constexpr std::size_t kFileBlockSize = std::size_t{64} << 10;

class ZeroedFileReader {
 public:
  // `fd` is borrowed and must stay open while the reader is used. Ranges
  // may overlap and may reach past `size` (only the part below counts).
  ZeroedFileReader(int fd, std::uint64_t size, std::vector<SectionRange> zeroed);

  std::uint64_t size() const noexcept { return size_; }

  // Reads up to `length` bytes at `offset` into `out`; returns how many
  // were read, 0 at the end (offset >= size) or when the file ends early or
  // cannot be read (it was truncated or failed since its size was taken).
  std::size_t read(std::uint64_t offset, unsigned char* out, std::size_t length) const;

  // The digest of all `size` bytes with `md`, read in blocks of
  // kFileBlockSize; nothing when the file cannot be read to its end.
  std::optional<std::vector<unsigned char>> digest(const EVP_MD* md) const;

 private:
  int fd_;
  std::uint64_t size_;
  std::vector<SectionRange> zeroed_;
};

}  // namespace foundation::codesigning_verifier::elf
