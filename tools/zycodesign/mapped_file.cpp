/*
 * Opens a file, checks through the descriptor that it is a regular file with content, then maps it
 * whole, so the checks and the mapping concern the same file even if the path is replaced
 * meanwhile.
 */
#include "mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace zy::codesign {

MappedFile::MappedFile(const std::string& path) : address_(MAP_FAILED) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0 || ::fstat(fd_, &status_) != 0 || !S_ISREG(status_.st_mode) || status_.st_size <= 0 ||
      static_cast<std::uint64_t>(status_.st_size) > std::numeric_limits<std::size_t>::max()) {
    // A constructor that throws gets no destructor call, so both failure paths close the
    // descriptor here themselves.
    if (fd_ >= 0) {
      ::close(fd_);
    }
    throw std::runtime_error("cannot read " + path + " (missing, empty or not a file)");
  }
  size_ = static_cast<std::size_t>(status_.st_size);
  address_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (address_ == MAP_FAILED) {
    ::close(fd_);
    throw std::runtime_error("cannot map " + path);
  }
}

MappedFile::~MappedFile() {
  ::munmap(address_, size_);
  ::close(fd_);
}

}  // namespace zy::codesign
