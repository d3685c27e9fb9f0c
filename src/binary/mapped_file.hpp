// Owners of an open descriptor and of a read-only file mapping.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace foundation::codesigning_verifier::binary {

// Two scope-bound owners: one closes a descriptor, the other unmaps a mapping. Each takes the
// result of a call that may have failed, so valid() has to be asked before use. Copying is deleted
// because two owners would release the same resource twice.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

 private:
  int fd_;
};

class Mapping {
 public:
  Mapping(void* address, std::size_t size) noexcept : address_(address), size_(size) {}
  ~Mapping() { reset(); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  bool valid() const noexcept { return address_ != MAP_FAILED; }
  const unsigned char* data() const noexcept { return static_cast<unsigned char*>(address_); }
  std::size_t size() const noexcept { return size_; }
  // Storing MAP_FAILED makes a second call, or the destructor after it, do nothing. Pointers from
  // data() dangle once this has run.
  void reset() noexcept {
    if (address_ != MAP_FAILED) {
      ::munmap(address_, size_);
      address_ = MAP_FAILED;
    }
  }

 private:
  void* address_;
  std::size_t size_;
};

}  // namespace foundation::codesigning_verifier::binary
