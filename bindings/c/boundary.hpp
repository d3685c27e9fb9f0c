// The boundary between the C interface and the C++ library: every entry
// point runs its body through guarded(), so no exception crosses into C.
#pragma once

#include <codesigning_verifier/codesigning_verifier.h>

#include <exception>
#include <new>

namespace zy::c_interface {

// Runs `body` (which returns a code) and turns what it throws into a code:
// ZYCV_ERROR_OUT_OF_MEMORY for a memory failure, `otherwise` for anything
// else.
template <class Body>
int guarded(int otherwise, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ZYCV_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    return otherwise;
  }
}

// Drops the library's diagnostic records unless the process has Boost.Log
// sinks of its own: without any sink Boost.Log would print them to the
// console, and a C or Python host expects a library to print nothing.
// Idempotent and thread-safe; called by every entry point that verifies.
void keepLogOffConsole() noexcept;

}  // namespace zy::c_interface
