#include "api/memory_snapshot.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <codesigning_verifier/verified_file.hpp>
#include <cstring>

#include "api/system_calls.hpp"

namespace foundation::codesigning_verifier::binary {

namespace {

// Flags of memfd_create that Debian 12's headers predate (Linux 6.3).
constexpr unsigned int kNoExecSeal = 0x0008U;  // MFD_NOEXEC_SEAL
constexpr unsigned int kExec = 0x0010U;        // MFD_EXEC

constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

std::string errnoText(int error) { return std::strerror(error); }

}  // namespace

void MemorySnapshot::fail(std::string message) {
  failure_ = message;
  throw VerifiedFileError(message);
}

void MemorySnapshot::opened(int, std::uint64_t size) {
  if (size > limit_) {
    fail("the file is " + std::to_string(size) + " bytes, more than the snapshot limit of " +
         std::to_string(limit_) +
         " bytes; a snapshot costs its size in memory (raise the "
         "limit, or hold the file in place)");
  }
  size_ = size;
  const unsigned int flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
  // A kernel that knows MFD_EXEC makes memory files executable only when
  // asked; one that predates it refuses the flag and makes them executable
  // anyway. Under vm.memfd_noexec = 2 asking is refused: the snapshot can
  // then still be read and loaded, and exec says why it cannot run.
  int fd = systemCalls().memfdCreate(name_.c_str(), flags | kExec);
  if (fd < 0 && errno == EINVAL) {
    fd = systemCalls().memfdCreate(name_.c_str(), flags);
  } else if (fd < 0 && errno == EACCES) {
    executable_ = false;
    fd = systemCalls().memfdCreate(name_.c_str(), flags | kNoExecSeal);
    if (fd < 0 && errno == EINVAL) {
      fd = systemCalls().memfdCreate(name_.c_str(), flags);
    }
  }
  if (fd < 0) {
    fail("cannot make a memory file for the snapshot: " + errnoText(errno));
  }
  fd_.emplace(fd);
}

void MemorySnapshot::read(std::uint64_t offset, const unsigned char* bytes, std::size_t length) {
  if (!fd_ || offset != written_ || length > size_ - written_) {
    fail("the snapshot was not given the file in order");
  }
  for (std::size_t done = 0; done < length;) {
    const ssize_t wrote = ::write(fd_->get(), bytes + done, length - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      fail("cannot write the snapshot: " + errnoText(wrote < 0 ? errno : ENOSPC));
    }
    done += static_cast<std::size_t>(wrote);
  }
  written_ += length;
}

elf::UniqueFd MemorySnapshot::seal() {
  if (!fd_ || written_ != size_) {
    fail("the snapshot does not hold the whole file");
  }
  if (::fcntl(fd_->get(), F_ADD_SEALS, kSeals) != 0) {
    fail("cannot seal the snapshot: " + errnoText(errno));
  }
  // What is kept is open for reading only; the seals hold for every other
  // descriptor of the memory file too.
  const std::string name = "/proc/self/fd/" + std::to_string(fd_->get());
  elf::UniqueFd readOnly(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!readOnly.valid()) {
    fail("cannot reopen the snapshot for reading: " + errnoText(errno));
  }
  fd_.reset();
  return readOnly;
}

}  // namespace foundation::codesigning_verifier::binary
