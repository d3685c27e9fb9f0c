/*
 * Walks the resolved path of an open file from "/" down and refuses at the first component that is
 * owned by a stranger or writable by group or others. checkOnlyOwnerCanChange drives the walk over
 * folder descriptors and gives the status of each step to checkComponent. The last step must have
 * the device and inode of the caller's descriptor. Every refusal is a VerifiedFileError, so a
 * normal return means that the whole path passed.
 */
#include "api/path_safety.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <codesigning_verifier/verified_file.hpp>
#include <cstring>
#include <memory>
#include <optional>

#include "elf/unique_fd.hpp"

namespace foundation::codesigning_verifier::api {

namespace {

[[noreturn]] void refuse(const std::string& name, const std::string& component,
                         const std::string& why) {
  throw VerifiedFileError("cannot hold '" + name + "' in place: '" + component + "' " + why +
                          "; only root and the calling user may be able to change a file run in "
                          "place and the folders above it");
}

void checkComponent(const std::string& name, const std::string& component,
                    const struct stat& status) {
  const uid_t self = ::geteuid();
  if (status.st_uid != 0 && status.st_uid != self) {
    refuse(name, component,
           "is owned by uid " + std::to_string(status.st_uid) +
               ", neither root nor the caller (uid " + std::to_string(self) + ")");
  }
  // The sticky bit makes no difference: a folder of mode 1777, as /tmp usually is, is refused
  // here.
  if ((status.st_mode & S_IWOTH) != 0) {
    refuse(name, component, "is writable by others");
  }
  if ((status.st_mode & S_IWGRP) != 0) {
    refuse(name, component, "is writable by its group");
  }
}

std::string resolved(const std::string& name) {
  // With a null buffer realpath allocates the result with malloc, so it has to be released with
  // free.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(name.c_str(), nullptr), &::free);
  if (!real) {
    throw VerifiedFileError("cannot hold '" + name +
                            "' in place: cannot resolve its path: " + std::strerror(errno));
  }
  return real.get();
}

}  // namespace

void checkOnlyOwnerCanChange(int fd, const std::string& name) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) {
    throw VerifiedFileError("cannot hold '" + name + "' in place: " + std::strerror(errno));
  }
  // Each component is opened below the one checked before it, never
  // through a link, so what is checked is the path that leads to the file.
  const std::string path = resolved(name);
  std::optional<elf::UniqueFd> folder;
  folder.emplace(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string walked = "/";
  // For "/usr/bin/x" `from` goes 1, 5, 9, 11 while `walked` goes "/", "/usr", "/usr/bin",
  // "/usr/bin/x"; at 11, past the size of 10, the last component has been checked too.
  for (std::size_t from = 1;;) {
    struct stat status {};
    if (!folder->valid() || ::fstat(folder->get(), &status) != 0) {
      refuse(name, walked, std::string("cannot be checked: ") + std::strerror(errno));
    }
    checkComponent(name, walked, status);
    if (from >= path.size()) {
      // The resolved path must lead to the file that was opened.
      if (status.st_dev != file.st_dev || status.st_ino != file.st_ino) {
        refuse(name, walked, "is no longer the file that was opened");
      }
      return;
    }
    const std::size_t slash = path.find('/', from);
    const std::size_t to = slash == std::string::npos ? path.size() : slash;
    const std::string component = path.substr(from, to - from);
    walked = path.substr(0, to);
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, hence the S_ISLNK test.
    elf::UniqueFd next(::openat(folder->get(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.valid() && ::fstat(next.get(), &status) == 0 && S_ISLNK(status.st_mode)) {
      refuse(name, walked, "changed into a symbolic link while it was checked");
    }
    // A failed openat is not handled here: the invalid descriptor moves into `folder` and the next
    // round refuses it under the name in `walked`.
    folder.reset();
    folder.emplace(std::move(next));
    from = to + 1;
  }
}

}  // namespace foundation::codesigning_verifier::api
