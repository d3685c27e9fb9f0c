// MemorySnapshot: the copy of a file that a verification's pass makes as
// it reads, into a memory file that is sealed once the pass is through, so
// that the bytes run later are the bytes that were hashed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "elf/pass_observer.hpp"
#include "elf/unique_fd.hpp"

namespace foundation::codesigning_verifier::binary {

class MemorySnapshot : public elf::PassObserver {
 public:
  // `name` shows in /proc as the memory file's name; `limit` is the largest
  // size taken.
  MemorySnapshot(std::string name, std::uint64_t limit) noexcept
      : name_(std::move(name)), limit_(limit) {}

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
  [[noreturn]] void fail(std::string message);

  std::string name_;
  std::uint64_t limit_;
  std::uint64_t size_ = 0;
  std::uint64_t written_ = 0;
  bool executable_ = true;
  std::optional<elf::UniqueFd> fd_;
  std::optional<std::string> failure_;
};

}  // namespace foundation::codesigning_verifier::binary
