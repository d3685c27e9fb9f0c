// PassObserver: sees the one pass over a signed file as it happens: the
// descriptor that is read and every byte as read, in file order, before any
// range is zeroed for a digest. A holder of the verified bytes (a snapshot
// copy, or the descriptor itself) is filled from the same reads that the
// digests are computed from, so what it holds is what was verified.
#pragma once

#include <cstddef>
#include <cstdint>

namespace foundation::codesigning_verifier::elf {

class PassObserver {
 public:
  virtual ~PassObserver() = default;
  // Before the first byte: the descriptor read (valid for this call only)
  // and the size the pass will read.
  virtual void opened(int fd, std::uint64_t size) = 0;
  // `length` bytes at `offset`, contiguous with the previous call.
  virtual void read(std::uint64_t offset, const unsigned char* bytes, std::size_t length) = 0;
};

// ScopedPassObserver: makes `observer` see the passes that run on this
// thread while it lives. A verification runs its pass on the thread that
// called it, so the scope covers exactly the verification called inside it.
// Scopes do not nest: an inner one replaces the outer until it ends.
class ScopedPassObserver {
 public:
  explicit ScopedPassObserver(PassObserver& observer) noexcept;
  ~ScopedPassObserver();
  ScopedPassObserver(const ScopedPassObserver&) = delete;
  ScopedPassObserver& operator=(const ScopedPassObserver&) = delete;

 private:
  PassObserver* previous_;
};

// The observer of this thread's passes, or null.
PassObserver* currentPassObserver() noexcept;

}  // namespace foundation::codesigning_verifier::elf
