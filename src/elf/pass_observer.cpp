/*
 * Keeps one observer pointer per thread; each scope saves the previous pointer and restores it, so
 * scopes must end in reverse order.
 */
#include "elf/pass_observer.hpp"

namespace foundation::codesigning_verifier::elf {

namespace {
thread_local PassObserver* current = nullptr;
}  // namespace

ScopedPassObserver::ScopedPassObserver(PassObserver& observer) noexcept : previous_(current) {
  current = &observer;
}

ScopedPassObserver::~ScopedPassObserver() { current = previous_; }

PassObserver* currentPassObserver() noexcept { return current; }

}  // namespace foundation::codesigning_verifier::elf
