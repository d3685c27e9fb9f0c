#include "file_outcome.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "elf/unique_fd.hpp"

namespace zy::codesign {

namespace {

using foundation::codesigning_verifier::elf::UniqueFd;

bool beginsAsElf(int fd) {
  static constexpr char kMagic[] = {0x7f, 'E', 'L', 'F'};
  char head[sizeof kMagic];
  ssize_t got = -1;
  do {
    got = ::pread(fd, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kMagic, sizeof head) == 0;
}

}  // namespace

std::optional<FileOutcome::Kind> passedBy(const FoundFile& file, bool allFiles) {
  if (file.directory) {
    const UniqueFd fd(::openat(file.directory->descriptor(), file.name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno == ENOENT) {
        return FileOutcome::Kind::Vanished;
      }
      if (errno == ELOOP) {
        return FileOutcome::Kind::SymbolicLink;
      }
    } else {
      struct stat status {};
      if (::fstat(fd.get(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return FileOutcome::Kind::OtherFile;
      }
      if (!allFiles && !beginsAsElf(fd.get())) {
        return FileOutcome::Kind::NotElf;
      }
    }
  }
  return std::nullopt;
}

}  // namespace zy::codesign
