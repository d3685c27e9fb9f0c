// MemorySnapshot: the copy of a file that a verification's pass makes as
// it reads, into a memory file that is sealed once the pass is through, so
// that the bytes run later are the bytes that were hashed.
//
// Filling a memory file costs about half as much again as hashing the
// bytes (its pages are allocated and copied into), so for large files a
// thread of its own writes the blocks that the pass hands over, while the
// pass goes on hashing: the snapshot then costs little more time than the
// verification alone.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "elf/aligned_block.hpp"
#include "elf/pass_observer.hpp"
#include "elf/unique_fd.hpp"

namespace foundation::codesigning_verifier::api {

class MemorySnapshot : public elf::PassObserver {
 public:
  // `name` shows in /proc as the memory file's name; `limit` is the largest
  // size taken.
  MemorySnapshot(std::string name, std::uint64_t limit) noexcept
      : name_(std::move(name)), limit_(limit) {}
  // Stops and joins the writing thread, if there is one.
  ~MemorySnapshot() override;
  MemorySnapshot(const MemorySnapshot&) = delete;
  MemorySnapshot& operator=(const MemorySnapshot&) = delete;

  // Throw VerifiedFileError for a file over the limit, a memory file that
  // cannot be made or written; the text is kept for failure().
  void opened(int fd, std::uint64_t size) override;
  void read(std::uint64_t offset, const unsigned char* bytes, std::size_t length) override;

  // Why the snapshot failed, when it did.
  const std::optional<std::string>& failure() const noexcept { return failure_; }

  // The sealed snapshot, open for reading only, once the pass has read the
  // whole file; throws VerifiedFileError otherwise.
  elf::UniqueFd seal();
  // False when the kernel would not make the memory file executable
  // (vm.memfd_noexec = 2): it can be read and loaded, not run.
  bool executable() const noexcept { return executable_; }

 private:
  // The blocks in flight between the pass and the writing thread.
  static constexpr std::size_t kSlots = 8;
  struct Slot {
    std::unique_ptr<elf::AlignedBlock> block;
    std::uint64_t offset = 0;
    std::size_t length = 0;
  };

  [[noreturn]] void fail(std::string message);
  // Writes `length` bytes at `offset` into the memory file; returns the
  // error text, empty on success.
  std::string writeAt(std::uint64_t offset, const unsigned char* bytes, std::size_t length);
  void run();
  void stop();

  std::array<Slot, kSlots> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t published_ = 0;
  std::uint64_t consumed_ = 0;
  bool stopping_ = false;
  std::string writerFailure_;
  std::thread writer_;

  std::string name_;
  std::uint64_t limit_;
  std::uint64_t size_ = 0;
  std::uint64_t written_ = 0;
  bool executable_ = true;
  std::optional<elf::UniqueFd> fd_;
  std::optional<std::string> failure_;
};

}  // namespace foundation::codesigning_verifier::api
