#include "api/memory_snapshot.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <codesigning_verifier/verified_file.hpp>
#include <cstring>

#include "api/system_calls.hpp"
#include "elf/zeroed_file_reader.hpp"

namespace foundation::codesigning_verifier::api {

namespace {

// Flags of memfd_create that Debian 12's headers predate (Linux 6.3).
constexpr unsigned int kNoExecSeal = 0x0008U;  // MFD_NOEXEC_SEAL
constexpr unsigned int kExec = 0x0010U;        // MFD_EXEC

constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// Files at least this large are written by a thread of their own: below it,
// starting the thread costs more than it saves.
constexpr std::uint64_t kThreadedSize = std::uint64_t{4} << 20;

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
  if (size >= kThreadedSize) {
    for (Slot& slot : slots_) {
      slot.block = std::make_unique<elf::AlignedBlock>(elf::kFileBlockSize);
    }
    writer_ = std::thread([this] { run(); });
  }
}

MemorySnapshot::~MemorySnapshot() { stop(); }

void MemorySnapshot::stop() {
  if (writer_.joinable()) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    writer_.join();
  }
}

std::string MemorySnapshot::writeAt(std::uint64_t offset, const unsigned char* bytes,
                                    std::size_t length) {
  for (std::size_t done = 0; done < length;) {
    const ssize_t wrote =
        ::pwrite(fd_->get(), bytes + done, length - done, static_cast<off_t>(offset + done));
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return "cannot write the snapshot: " + errnoText(wrote < 0 ? errno : ENOSPC);
    }
    done += static_cast<std::size_t>(wrote);
  }
  return {};
}

void MemorySnapshot::run() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || consumed_ < published_; });
    if (consumed_ == published_) {
      return;  // stopped with nothing left
    }
    const Slot& slot = slots_[consumed_ % kSlots];
    lock.unlock();
    std::string failure = writerFailure_.empty()
                              ? writeAt(slot.offset, slot.block->at(slot.offset), slot.length)
                              : std::string();
    lock.lock();
    if (!failure.empty()) {
      writerFailure_ = std::move(failure);
    }
    ++consumed_;
    lock.unlock();
    changed_.notify_all();
  }
}

void MemorySnapshot::read(std::uint64_t offset, const unsigned char* bytes, std::size_t length) {
  if (!fd_ || offset != written_ || length > size_ - written_ || length > elf::kFileBlockSize) {
    fail("the snapshot was not given the file in order");
  }
  written_ += length;
  if (!writer_.joinable()) {
    const std::string failure = writeAt(offset, bytes, length);
    if (!failure.empty()) {
      fail(failure);
    }
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock,
                [this] { return !writerFailure_.empty() || published_ - consumed_ < kSlots; });
  if (!writerFailure_.empty()) {
    const std::string failure = writerFailure_;
    lock.unlock();
    fail(failure);
  }
  Slot& slot = slots_[published_ % kSlots];
  lock.unlock();
  // The slot is the pass's alone until it is published.
  std::memcpy(slot.block->at(offset), bytes, length);
  slot.offset = offset;
  slot.length = length;
  lock.lock();
  ++published_;
  lock.unlock();
  changed_.notify_all();
}

elf::UniqueFd MemorySnapshot::seal() {
  stop();  // every block handed over is written once the writer is joined
  if (!writerFailure_.empty()) {
    fail(writerFailure_);
  }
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

}  // namespace foundation::codesigning_verifier::api
