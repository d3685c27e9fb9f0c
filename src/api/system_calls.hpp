// The system calls that hold and run verified files, behind one table so
// that tests can make the kernel say no (a kernel that refuses to run
// memory files, an exec that fails) without changing the machine.
#pragma once

namespace foundation::codesigning_verifier::api {

struct SystemCalls {
  int (*memfdCreate)(const char* name, unsigned int flags);
  int (*execveat)(int dirfd, const char* path, char* const argv[], char* const envp[], int flags);
};

// The table in use; the real calls unless a test replaced an entry.
SystemCalls& systemCalls() noexcept;

}  // namespace foundation::codesigning_verifier::api
