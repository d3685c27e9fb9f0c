// AlignedBlock: an owned, uninitialised byte buffer whose start is aligned
// to a page, for reads from the page cache.
//
// Why the alignment matters: the kernel copies a file's cached pages into
// user memory several times slower when the destination does not lie at the
// same offset within a 64-byte cache line as the file offset (here: a 1 GiB
// file in 0.42 s instead of 0.08 s of system time, with a buffer 16 bytes
// past a page as malloc hands out). Readers therefore read at
// `lineOffset(fileOffset)` inside the block, which keeps both in step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace foundation::codesigning_verifier::elf {

// The granularity in which file offset and destination must agree.
inline constexpr std::size_t kCopyAlignment = 64;

// True when reading the file at `fileOffset` into `destination` keeps both
// at the same place within a cache line.
inline bool copiesAligned(const void* destination, std::uint64_t fileOffset) noexcept {
  return (reinterpret_cast<std::uintptr_t>(destination) - fileOffset) % kCopyAlignment == 0;
}

class AlignedBlock {
 public:
  // Room for `size` bytes read at any file offset: `size` plus one cache
  // line, so that `at(fileOffset)` has `size` bytes after it. Throws
  // std::bad_alloc when the memory cannot be had; the pages are only touched
  // when written.
  explicit AlignedBlock(std::size_t size)
      : size_(size),
        data_(static_cast<unsigned char*>(
            ::operator new(size + kCopyAlignment, std::align_val_t{kPageAlignment}))) {}

  std::size_t size() const noexcept { return size_; }

  // The place in the block to read the file at `fileOffset` into.
  unsigned char* at(std::uint64_t fileOffset) const noexcept {
    return data_.get() + fileOffset % kCopyAlignment;
  }

 private:
  static constexpr std::size_t kPageAlignment = 4096;
  struct Free {
    void operator()(unsigned char* p) const noexcept {
      ::operator delete(p, std::align_val_t{kPageAlignment});
    }
  };

  std::size_t size_;
  std::unique_ptr<unsigned char, Free> data_;
};

}  // namespace foundation::codesigning_verifier::elf
