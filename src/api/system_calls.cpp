/*
 * Forwards memfd_create and execveat through a table of function pointers that the whole process
 * shares.
 */
#include "api/system_calls.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace foundation::codesigning_verifier::api {

namespace {

int realMemfdCreate(const char* name, unsigned int flags) { return ::memfd_create(name, flags); }

int realExecveat(int dirfd, const char* path, char* const argv[], char* const envp[], int flags) {
  return ::execveat(dirfd, path, argv, envp, flags);
}

}  // namespace

SystemCalls& systemCalls() noexcept {
  // Built on the first call and handed out by reference, so a replaced entry stays in effect for
  // later callers.
  static SystemCalls calls{realMemfdCreate, realExecveat};
  return calls;
}

}  // namespace foundation::codesigning_verifier::api
