/*
 * Opens a file found by a directory walk and sorts it by what was opened: type and first bytes are
 * read through the descriptor, so a later change of the name cannot alter the answer.
 */
#include "file_outcome.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zy::codesign {

namespace {

// pread leaves the file offset at 0 for the verification. A file shorter than four bytes, or one
// that cannot be read, counts as not ELF.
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

std::variant<FileOutcome::Kind, UniqueFd> openWalked(const FoundFile& file, bool allFiles) {
  const int directory = file.directory->descriptor();
  UniqueFd fd(::openat(directory, file.name.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) {
      return FileOutcome::Kind::Vanished;
    }
    if (errno == ELOOP) {
      return FileOutcome::Kind::SymbolicLink;
    }
    // This descriptor skips the type and ELF tests below.
    return UniqueFd(::openat(directory, file.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) == 0 && !S_ISREG(status.st_mode)) {
    return FileOutcome::Kind::OtherFile;
  }
  if (!allFiles && !beginsAsElf(fd.get())) {
    return FileOutcome::Kind::NotElf;
  }
  return fd;
}

}  // namespace zy::codesign
