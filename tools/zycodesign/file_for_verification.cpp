#include "file_for_verification.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zy::codesign {

FileForVerification::FileForVerification(const std::string& name) noexcept
    // O_NONBLOCK: a FIFO in the file's place must not block the open; the
    // library refuses anything but a regular file.
    : fd_(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
  if (fd_ < 0) {
    openError_ = errno;
    fd_ = ::open(name.c_str(), O_PATH | O_CLOEXEC);
  }
}

FileForVerification::~FileForVerification() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

}  // namespace zy::codesign
