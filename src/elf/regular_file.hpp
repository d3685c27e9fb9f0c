// RegularFile: an open regular file read by offset, with the size its
// descriptor had when it was opened. Nothing is mapped: a file that shrinks
// or changes while it is read makes a read fail, never the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf/unique_fd.hpp"

namespace foundation::codesigning_verifier::elf {

// UnreadableFile: the file no longer holds bytes it held when its size was
// taken (it was truncated), or reading it failed.
class UnreadableFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RegularFile {
 public:
  RegularFile(UniqueFd fd, std::uint64_t size) noexcept : fd_(std::move(fd)), size_(size) {}

  int fd() const noexcept { return fd_.get(); }
  std::uint64_t size() const noexcept { return size_; }

  // Reads up to `length` bytes at `offset` into `out`, fewer only at the end
  // of the size taken at the start; returns how many. Throws UnreadableFile
  // when the file ends early or a read fails.
  std::size_t read(std::uint64_t offset, unsigned char* out, std::size_t length) const;

  // The `length` bytes at `offset`, which must lie inside size(). Throws
  // UnreadableFile when the file no longer has them, std::out_of_range when
  // the range leaves size().
  std::vector<unsigned char> readRange(std::uint64_t offset, std::uint64_t length) const;
  // readRange into text, for sections that are parsed as text.
  std::string readText(std::uint64_t offset, std::uint64_t length) const;

 private:
  UniqueFd fd_;
  std::uint64_t size_;
};

}  // namespace foundation::codesigning_verifier::elf
