// usingFingerprintEscapeHatch and its marker probe.
#include "pinning/escape_hatch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <codesigning_verifier/pinning.hpp>
#include <fl/filesystem/path.hpp>

namespace foundation::codesigning_verifier {

namespace escape_hatch {

namespace {

// Closes a descriptor on every path out of the probe.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool probeMarker(const std::u16string& installPath) {
  namespace detail = fl::filesystem::detail;
  std::u16string path;
  if (!installPath.empty()) {
    path = detail::make_native_form(installPath, true);
  }
  path = detail::concatenate_pathname(path, u"bin", true);
  path = detail::concatenate_pathname(path, u"linux64", true);
  path = detail::concatenate_pathname(path, u"VerificationEscapeHatch.txt", true);
  const std::string accessForm = detail::make_access_form(detail::to_filesystem(path));

  // Read-only, and non-blocking so that a FIFO planted under the marker's
  // name cannot hang the first verification of the process. The contents
  // are never read; an empty file is enough.
  const FileDescriptor file(
      ::open(accessForm.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) {
    return false;
  }
  // Only a regular file switches pinning off: a directory, FIFO or device
  // that happens to carry the name is not a marker.
  struct stat info {};
  return ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace escape_hatch

bool usingFingerprintEscapeHatch() {
  static escape_hatch::OnceAnswer answer;
  return answer.get([] { return escape_hatch::probeMarker(fl::filesystem::get_install_path()); });
}

}  // namespace foundation::codesigning_verifier
