// Child processes of tests: one that keeps doing something for as long as
// a test needs it, and one that runs a piece of the test with its standard
// output read back.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace zy::testing {

// Runs `writer` over and over in a child process until the guard goes
// away. The child ends with the test even when the test dies of the fault
// it looks for.
class ChildWriter {
 public:
  explicit ChildWriter(const std::function<void()>& writer);
  ~ChildWriter();
  ChildWriter(const ChildWriter&) = delete;
  ChildWriter& operator=(const ChildWriter&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

struct ChildOutput {
  std::string out;
  int status = -1;  // the exit status; -1 when killed by a signal
};

// Runs `child` in a forked process with its standard output piped back;
// a child that returns from `child` exits with 99, one that throws with
// 98. Throws
// std::runtime_error when the process cannot be made.
ChildOutput runInChild(const std::function<void()>& child);

}  // namespace zy::testing
