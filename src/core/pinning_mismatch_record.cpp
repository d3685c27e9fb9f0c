/*
 * Keeps one pointer per thread to the vector of the open scope. Opening a scope saves the previous
 * pointer, closing restores it.
 */
#include "core/pinning_mismatch_record.hpp"

#include <utility>

namespace foundation::codesigning_verifier {

namespace {
thread_local std::vector<PinningMismatch>* current = nullptr;
}  // namespace

ScopedMismatchRecord::ScopedMismatchRecord(std::vector<PinningMismatch>& into) noexcept
    : previous_(current) {
  current = &into;
}

ScopedMismatchRecord::~ScopedMismatchRecord() { current = previous_; }

bool recordingMismatches() noexcept { return current != nullptr; }

// Dereferences current unchecked, so recordMismatch tests for an open scope first.
void detail::addMismatch(PinningMismatch&& mismatch) { current->push_back(std::move(mismatch)); }

}  // namespace foundation::codesigning_verifier
