// The mismatches a pinning check records while it runs, for its report.
// The strategies record the comparison that turned the signer down as they
// make it; the codes, statuses and log entries are not touched by it.
#pragma once

#include <codesigning_verifier/pinning_mismatch.hpp>
#include <vector>

namespace foundation::codesigning_verifier {

// ScopedMismatchRecord: the mismatches recorded on this thread while it
// lives go into `into`. A pinning check runs its strategies on the thread
// that called it, so the scope covers exactly the check made inside it.
// Scopes do not nest: an inner one replaces the outer until it ends.
class ScopedMismatchRecord {
 public:
  explicit ScopedMismatchRecord(std::vector<PinningMismatch>& into) noexcept;
  ~ScopedMismatchRecord();
  ScopedMismatchRecord(const ScopedMismatchRecord&) = delete;
  ScopedMismatchRecord& operator=(const ScopedMismatchRecord&) = delete;

 private:
  std::vector<PinningMismatch>* previous_;
};

// True when a scope is open on this thread.
bool recordingMismatches() noexcept;

// Adds what `describe` returns (a PinningMismatch) to the open scope; does
// nothing without one. What `describe` throws is dropped with the entry: a
// description only annotates a rejection and must never change it.
template <class Describe>
void recordMismatch(const Describe& describe) noexcept;

namespace detail {
void addMismatch(PinningMismatch&& mismatch);
}  // namespace detail

template <class Describe>
void recordMismatch(const Describe& describe) noexcept {
  if (!recordingMismatches()) {
    return;
  }
  try {
    detail::addMismatch(describe());
  } catch (...) {
  }
}

}  // namespace foundation::codesigning_verifier
