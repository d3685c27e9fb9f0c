#include "signing/pending_output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "signing/elf_signer.hpp"

namespace zy::codesign {

namespace {

// The temporary file that a signal must remove: a fixed buffer, since a
// handler may only read memory and call async-signal-safe functions. One
// file at a time is pending in the tool; further ones (tests sign in one
// process) are removed by their destructors only.
char pendingPath[PATH_MAX];
volatile sig_atomic_t pendingSet = 0;

void removePendingAndDie(int signal) {
  if (pendingSet != 0) {
    ::unlink(pendingPath);
  }
  // Die of the same signal, so the parent sees what happened.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void watchSignals() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = removePendingAndDie;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction previous {};
      // A signal the parent ignores (nohup) stays ignored.
      if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
        ::sigaction(signal, &action, nullptr);
      }
    }
    return true;
  }();
  (void)installed;
}

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

void copyToStandardOutput(int fd) {
  char buffer[1 << 16];
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw SigningError(systemError("cannot read back the signed file"));
    }
    if (got == 0) {
      return;
    }
    for (ssize_t sent = 0; sent < got;) {
      const ssize_t n = ::write(STDOUT_FILENO, buffer + sent, static_cast<std::size_t>(got - sent));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        throw SigningError(systemError("cannot write to standard output"));
      }
      sent += n;
    }
    offset += got;
  }
}

}  // namespace

PendingOutput::PendingOutput(const std::filesystem::path& output)
    : final_(output), toStdout_(output == "-") {
  std::string pattern;
  if (toStdout_) {
    const char* folder = std::getenv("TMPDIR");
    pattern =
        std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/zycodesign-XXXXXX";
  } else {
    pattern = output.string() + ".zycodesign-XXXXXX";
  }
  watchSignals();
  // Signals wait while the name is created and registered, so that none
  // finds a file that it does not know of.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    sigaddset(&blocked, signal);
  }
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  const int error = errno;
  if (fd_ >= 0 && pendingSet == 0 && pattern.size() < sizeof pendingPath) {
    std::memcpy(pendingPath, pattern.c_str(), pattern.size() + 1);
    pendingSet = 1;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd_ < 0) {
    errno = error;
    throw SigningError(systemError(toStdout_
                                       ? "cannot create a temporary file in " +
                                             std::filesystem::path(pattern).parent_path().string()
                                       : "cannot create a file beside " + output.string()));
  }
  temporary_ = pattern;
}

PendingOutput::~PendingOutput() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  if (!committed_ || toStdout_) {
    ::unlink(temporary_.c_str());
  }
  if (pendingSet != 0 && temporary_ == pendingPath) {
    pendingSet = 0;
  }
}

namespace {

// The process's umask, read without changing it where the kernel says it
// (Linux 4.7 on); otherwise set and set back, which no other thread of
// the tool can observe, since none creates files meanwhile.
mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) {
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
      } catch (const std::exception&) {
        break;
      }
    }
  }
  const mode_t mask = ::umask(0077);
  ::umask(mask);
  return mask;
}

}  // namespace

void PendingOutput::commit(mode_t mode) {
  if (toStdout_) {
    copyToStandardOutput(fd_);
    committed_ = true;
    return;
  }
  if (::fchmod(fd_, mode & 0777 & ~currentUmask()) != 0 || ::fsync(fd_) != 0) {
    throw SigningError(systemError("cannot finish " + temporary_.string()));
  }
  if (::rename(temporary_.c_str(), final_.c_str()) != 0) {
    throw SigningError(systemError("cannot write " + final_.string()));
  }
  committed_ = true;
  if (pendingSet != 0 && temporary_ == pendingPath) {
    pendingSet = 0;
  }
}

}  // namespace zy::codesign
