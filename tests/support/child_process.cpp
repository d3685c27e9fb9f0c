/*
 * Forks the test process to run a callable, either looping until the guard's destructor kills and
 * reaps the child, or once with its standard output collected through a pipe.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace zy::testing {

ChildWriter::ChildWriter(const std::function<void()>& writer) : pid_(::fork()) {
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) {
      writer();
    }
  }
}

ChildWriter::~ChildWriter() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

ChildOutput runInChild(const std::function<void()>& child) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    throw std::runtime_error("runInChild: no pipe");
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    throw std::runtime_error("runInChild: no child");
  }
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    // Nothing may leave the child: an exception would run the rest of the
    // test, and its clean-up, a second time in this process.
    try {
      // The exits around this call flush no stdio buffers, so `child` must flush what it prints.
      child();
    } catch (...) {
      ::_exit(98);
    }
    ::_exit(99);
  }
  ::close(pipeFds[1]);
  ChildOutput output;
  char buffer[512];
  // Reading ends when the last write end closes, hence the parent's close above. Waiting first
  // could hang on a child blocked by a full pipe.
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    output.out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

}  // namespace zy::testing
