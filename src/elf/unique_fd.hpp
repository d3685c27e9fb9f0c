// UniqueFd: the owner of an open file descriptor.
#pragma once

#include <unistd.h>

#include <utility>

namespace foundation::codesigning_verifier::elf {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() {
    // The test is for negative values because 0 is a valid descriptor that must be closed too.
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  // Leaves -1 in the source, so its destructor closes nothing and the descriptor is closed once,
  // by the new owner.
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace foundation::codesigning_verifier::elf
