/*
 * Swaps descriptor 2 for /dev/null while the object lives; if a step fails, standard error stays
 * as it was.
 */
#include "signing/quiet_standard_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace zy::codesign {

QuietStandardError::QuietStandardError() noexcept {
  std::fflush(stderr);
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink < 0) {
    return;
  }
  saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_ >= 0 && ::dup2(sink, STDERR_FILENO) < 0) {
    ::close(saved_);
    saved_ = -1;
  }
  ::close(sink);
}

QuietStandardError::~QuietStandardError() {
  if (saved_ < 0) {
    return;
  }
  // Drops what is still buffered into /dev/null before the descriptor is put back.
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

}  // namespace zy::codesign
