/*
 * Builds a temporary installation folder from files of the build tree and runs programs in it as
 * child processes. The constructor creates the root and copies the libraries, the add functions
 * put further files beside them, and the destructor deletes the whole tree. Running a program
 * forks, collects stdout and stderr through two pipes until both close or the deadline passes,
 * then reaps the child and translates its wait status.
 */
#include "temp_install.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace zy::testing {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("TempInstall: " + what);
}

// A file descriptor closed on scope exit.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

// Close-on-exec keeps the original descriptors out of the executed program. A stray write end
// there would hold the pipe open and delay end-of-file for the reader.
void makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    fail(std::string("pipe2: ") + std::strerror(errno));
  }
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
}

bool isLibraryName(const std::string& name) { return name.find(".so") != std::string::npos; }

// A link whose target is a bare file name in the same folder (libx.so ->
// libx.so.0) is recreated as such a link; anything else is copied.
bool isLocalLink(const fs::path& file, fs::path& target) {
  if (!fs::is_symlink(file)) {
    return false;
  }
  target = fs::read_symlink(file);
  // "libx.so.0" has no parent path and counts as local; "../libx.so.0" has one, so its contents
  // are copied instead.
  return !target.has_parent_path();
}

}  // namespace

fs::path TempInstall::buildDir() {
  const char* dir = std::getenv("ZY_BUILD_DIR");
  if (dir == nullptr || *dir == '\0') {
    fail("ZY_BUILD_DIR is not set (run the test through ctest)");
  }
  return fs::path(dir);
}

TempInstall::TempInstall() : TempInstall(std::vector<std::string>{"*.so*"}) {}

TempInstall::TempInstall(const std::vector<std::string>& names) {
  // mkdtemp replaces the XXXXXX in place, so `pattern` holds the real folder name afterwards.
  std::string pattern = (fs::temp_directory_path() / "zy-install-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail("cannot create a temporary folder from " + pattern);
  }
  root_ = pattern;
  try {
    fs::create_directories(binDir());
    for (const auto& name : names) {
      if (name == "*.so*") {
        for (const auto& entry : fs::directory_iterator(buildDir() / "bin" / "linux64")) {
          std::string file = entry.path().filename().string();
          if (isLibraryName(file)) {
            copyFromBuild(file);
          }
        }
      } else {
        copyFromBuild(name);
      }
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the half-filled
    // folder is removed here. The error code keeps a cleanup failure from replacing the original
    // exception.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    throw;
  }
}

TempInstall::~TempInstall() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void TempInstall::copyFromBuild(const std::string& name) {
  fs::path source = buildDir() / "bin" / "linux64" / name;
  fs::path dest = binDir() / name;
  // symlink_status looks at the link itself, so a link whose target is not copied yet already
  // counts as present. This lets the directory scan meet a file that an earlier link brought
  // along, and it ends the recursion if links form a circle.
  if (fs::exists(fs::symlink_status(dest))) {
    return;
  }
  fs::path target;
  if (isLocalLink(source, target)) {
    // The link dangles until the recursive call copies its target. For libx.so -> libx.so.0 ->
    // libx.so.0.1, two links are made and then one regular file.
    fs::create_symlink(target, dest);
    copyFromBuild(target.string());
    return;
  }
  if (!fs::exists(source)) {
    fail("no such file in the build: " + source.string());
  }
  fs::copy_file(source, dest);
}

fs::path TempInstall::addFile(const std::string& name, const std::string& content) {
  fs::path file = binDir() / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) {
    fail("cannot write " + file.string());
  }
  return file;
}

fs::path TempInstall::addCopy(const fs::path& source, std::string name) {
  if (name.empty()) {
    name = source.filename().string();
  }
  fs::path dest = binDir() / name;
  fs::copy_file(source, dest, fs::copy_options::overwrite_existing);
  return dest;
}

fs::path TempInstall::addProgram(const std::string& relativeToTests) {
  fs::path dest = addCopy(buildDir() / "tests" / relativeToTests);
  fs::permissions(dest, fs::perms::owner_all, fs::perm_options::add);
  return dest;
}

void TempInstall::remove(const std::string& name) { fs::remove(binDir() / name); }

ProcessResult TempInstall::run(const std::string& program, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env,
                               bool inheritEnvironment, int timeoutSeconds) const {
  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls are allowed.
  const std::string path = (binDir() / program).string();
  std::vector<std::string> argStrings{path};
  argStrings.insert(argStrings.end(), args.begin(), args.end());

  std::map<std::string, std::string> merged;
  if (inheritEnvironment) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      if (eq != std::string::npos) {
        // Split at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
        merged[entry.substr(0, eq)] = entry.substr(eq + 1);
      }
    }
  }
  for (const auto& [k, v] : env) {
    merged[k] = v;
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : merged) {
    envStrings.push_back(k + "=" + v);
  }

  std::vector<char*> argv;
  // The pointers refer into argStrings, which must not be changed or destroyed before execve; the
  // same holds for envStrings below.
  for (auto& s : argStrings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& s : envStrings) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);

  Fd outRead, outWrite, errRead, errWrite;
  makePipe(outRead, outWrite);
  makePipe(errRead, errWrite);
  Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (devNull.get() < 0) {
    fail(std::string("open /dev/null: ") + std::strerror(errno));
  }

  pid_t pid = ::fork();
  if (pid < 0) {
    fail(std::string("fork: ") + std::strerror(errno));
  }
  // The child leaves through _exit, which skips the exit handlers and buffered output inherited
  // from the parent. Exit code 126 means that redirection failed, 127 that execve did.
  if (pid == 0) {
    // dup2 clears O_CLOEXEC on the new descriptors; the originals close on exec.
    if (::dup2(devNull.get(), 0) < 0 || ::dup2(outWrite.get(), 1) < 0 ||
        ::dup2(errWrite.get(), 2) < 0) {
      ::_exit(126);
    }
    ::execve(path.c_str(), argv.data(), envp.data());
    static const char kMsg[] = "TempInstall: execve failed\n";
    ssize_t ignored = ::write(2, kMsg, sizeof kMsg - 1);
    (void)ignored;
    ::_exit(127);
  }
  // The parent's own write ends must go, or the reads below would never reach end-of-file.
  outWrite.reset();
  errWrite.reset();

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool outOpen = true;
  bool errOpen = true;
  // Both pipes are drained together, because a child blocked on a full stderr pipe would never
  // finish its stdout.
  while (outOpen || errOpen) {
    // The cast drops fractions, so less than one millisecond left becomes 0 and counts as a
    // timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // poll ignores negative descriptors and reports no events for them, so a closed stream keeps
    // its slot without waking the loop.
    pollfd fds[2] = {{outOpen ? outRead.get() : -1, POLLIN, 0},
                     {errOpen ? errRead.get() : -1, POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      ::kill(pid, SIGKILL);
      break;
    }
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writers are gone may report POLLHUP without POLLIN; the read then returns 0
      // and marks the stream closed.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
  }

  // Reached after a kill as well, so a killed child is reaped and its signal recorded. Output
  // collected before a timeout stays in the result.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      fail(std::string("waitpid: ") + std::strerror(errno));
    }
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace zy::testing
