// VerifiedFile: a verification whose pass also fills the holder of the
// verified bytes, and the calls that run or load what it holds.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <codesigning_verifier/verified_file.hpp>

#include <cstring>
#include <optional>

#include "api/memory_snapshot.hpp"
#include "api/path_safety.hpp"
#include "api/system_calls.hpp"
#include "elf/pass_observer.hpp"
#include "elf/unique_fd.hpp"

namespace foundation::codesigning_verifier {

namespace certs = foundation::certificates;
using api::MemorySnapshot;
using elf::UniqueFd;

// What a VerifiedFile owns. It is built only by verifiedFrom, which returns one only after the
// verification has succeeded.
struct VerifiedFile::Impl {
  VerifiedFileMode mode;
  // Empty while the verification runs and filled just before verifiedFrom returns, which is why
  // VerifiedFile::fd() dereferences it without a test.
  std::optional<UniqueFd> fd;
  // Looked at by exec in snapshot mode only; in place it keeps its initial true.
  bool executable;
  VerificationReport report;
  fl::filesystem::path path;
};

namespace {

// Holds the descriptor the pass reads, once nobody but root and the caller
// can change the file behind it.
class InPlaceHolder : public elf::PassObserver {
 public:
  explicit InPlaceHolder(std::string name) noexcept : name_(std::move(name)) {}

  // An exception from here is thrown inside the pass, where the report functions catch it and turn
  // it into a failed report. The text is therefore also kept in `failure_`, from which
  // verifiedFrom throws it again as a VerifiedFileError.
  void opened(int fd, std::uint64_t) override {
    try {
      api::checkOnlyOwnerCanChange(fd, name_);
    } catch (const VerifiedFileError& refused) {
      failure_ = refused.what();
      throw;
    }
    // The holder needs a descriptor of its own, independent of when the pass closes the one it
    // reads. The duplicate refers to the same open file, and close-on-exec keeps it out of
    // programs started later.
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) {
      failure_ = std::string("cannot keep the verified descriptor: ") + std::strerror(errno);
      throw VerifiedFileError(*failure_);
    }
    fd_.emplace(kept);
  }
  // Nothing to collect: in place, the file itself is what gets used.
  void read(std::uint64_t, const unsigned char*, std::size_t) override {}

  const std::optional<std::string>& failure() const noexcept { return failure_; }
  // Hands over ownership and leaves the holder empty, so a second call throws, as does a call when
  // `opened` never ran or failed.
  UniqueFd take() {
    if (!fd_) {
      throw VerifiedFileError("the verification did not read the file");
    }
    UniqueFd fd(std::move(*fd_));
    fd_.reset();
    return fd;
  }

 private:
  std::string name_;
  std::optional<UniqueFd> fd_;
  std::optional<std::string> failure_;
};

std::string nativeName(const fl::filesystem::path& path) {
  return fl::filesystem::detail::make_access_form(
      fl::filesystem::detail::to_filesystem(path.native()));
}

// The memory file's name in /proc: the file's own name, as far as it fits.
std::string snapshotName(const std::string& name) {
  constexpr std::size_t kMaxName = 200;  // memfd_create takes up to 249 bytes
  // "/usr/bin/tool" gives "tool", a name without a slash is taken whole, and either is cut at 200
  // bytes.
  const std::size_t slash = name.rfind('/');
  return name.substr(slash == std::string::npos ? 0 : slash + 1, kMaxName);
}

// The verification's verdict as open reports it: the report's exception
// text and code, a failure returned as a status with the text it would be
// thrown with.
[[noreturn]] void refuse(const VerificationReport& report, const VerifiedFileOptions& options) {
  // The report belongs to an object that the throw below destroys, so the caller's copy has to be
  // made first.
  if (options.failureReport != nullptr) {
    *options.failureReport = report;
  }
  // Without an exception text, a code of 5 would give "Invalid Binary: 5", the wording
  // signedFileVerdict uses.
  throw CodesigningException(
      report.exception.value_or("Invalid Binary: " + std::to_string(report.code.value())),
      report.code);
}

// Runs `verify` (a report function over the file known as `name`) with the
// holder `options` ask for watching its pass, and keeps what it holds.
template <class Verify>
VerifiedFile::Impl verifiedFrom(const std::string& name, const fl::filesystem::path& display,
                                const VerifiedFileOptions& options, const Verify& verify) {
  // Starts without a descriptor and as executable; the fields are completed only along the
  // successful path.
  VerifiedFile::Impl held{options.mode, std::nullopt, true, {}, display};
  if (options.mode == VerifiedFileMode::InPlace) {
    InPlaceHolder holder(name);
    {
      // The inner block ends the observer's scope before the holder is questioned or emptied.
      const elf::ScopedPassObserver scope(holder);
      held.report = verify();
    }
    // Asked before the verdict: a refusal by the holder also makes the report fail, and reporting
    // that first would hide the real reason behind a signing error.
    if (holder.failure()) {
      throw VerifiedFileError(*holder.failure());
    }
    if (!held.report.isProperlyCodesigned()) {
      refuse(held.report, options);
    }
    held.fd.emplace(holder.take());
    return held;
  }
  // The snapshot branch keeps the same order: observe the pass, then the holder's own failure,
  // then the verdict, and only then take the descriptor.
  MemorySnapshot snapshot(snapshotName(name), options.maxSnapshotSize);
  {
    const elf::ScopedPassObserver scope(snapshot);
    held.report = verify();
  }
  if (snapshot.failure()) {
    throw VerifiedFileError(*snapshot.failure());
  }
  if (!held.report.isProperlyCodesigned()) {
    refuse(held.report, options);
  }
  // Sealing comes after the verdict, so a file that failed verification never yields a descriptor.
  // seal() itself throws if the pass did not read the whole file.
  held.fd.emplace(snapshot.seal());
  held.executable = snapshot.executable();
  return held;
}

// The name the kernel gives the file open at `fd`, for display and for the
// in-place rule; the verification reads the descriptor itself.
std::string descriptorName(int fd) {
  // For descriptor 7 the link is "/proc/self/fd/7", whose target is the path the kernel knows. A
  // deleted file gets " (deleted)" appended to it, so that in-place mode usually fails to resolve
  // the name.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[4096];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  // readlink adds no terminating zero and cuts a long target silently, so a result that fills the
  // whole buffer may be incomplete. The link name is then used instead.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
    return link;
  }
  return std::string(target, static_cast<std::size_t>(length));
}

template <class Trust>
VerifiedFile::Impl openPath(const fl::filesystem::path& path, const Trust& trust,
                            const certs::TrustStore& trustStore,
                            const VerifiedFileOptions& options) {
  // The type of `trust` picks the overload of reportCodesignedBinary. Capturing by reference is
  // enough, as verifiedFrom calls the lambda before it returns.
  return verifiedFrom(nativeName(path), path, options,
                      [&] { return reportCodesignedBinary(path, trust, trustStore); });
}

template <class Trust>
VerifiedFile::Impl openDescriptor(int fd, const Trust& trust, const certs::TrustStore& trustStore,
                                  const VerifiedFileOptions& options) {
  // Kept as raw bytes for the in-place rule and the snapshot's name, even when it cannot be turned
  // into a display path.
  const std::string name = descriptorName(fd);
  fl::filesystem::path display("/proc/self/fd/" + std::to_string(fd));
  try {
    display = fl::filesystem::path(name);
  } catch (const std::exception&) {
    // A name that is not UTF-8 is shown by its descriptor.
  }
  return verifiedFrom(name, display, options,
                      [&] { return reportCodesignedBinary(fd, trust, trustStore); });
}

}  // namespace

VerifiedFile::VerifiedFile(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, where Impl is complete, as unique_ptr needs for
// deleting it. A moved-from object has no Impl: it may be destroyed or assigned to, but its
// accessors and exec would dereference null.
VerifiedFile::VerifiedFile(VerifiedFile&& other) noexcept = default;
VerifiedFile& VerifiedFile::operator=(VerifiedFile&& other) noexcept = default;
VerifiedFile::~VerifiedFile() = default;

VerifiedFile VerifiedFile::open(const fl::filesystem::path& path,
                                const PinningVerifier& pinningVerifier,
                                const certs::TrustStore& trustStore,
                                const VerifiedFileOptions& options) {
  // If the verification throws, no VerifiedFile comes into being, so an object in hand has passed
  // it. This holds for all the overloads of open.
  return VerifiedFile(std::make_unique<Impl>(openPath(path, pinningVerifier, trustStore, options)));
}

VerifiedFile VerifiedFile::open(const fl::filesystem::path& path,
                                const FingerprintStore& fingerprintStore,
                                const certs::TrustStore& trustStore,
                                const VerifiedFileOptions& options) {
  return VerifiedFile(
      std::make_unique<Impl>(openPath(path, fingerprintStore, trustStore, options)));
}

VerifiedFile VerifiedFile::open(const fl::filesystem::path& path, const VerificationPolicy& policy,
                                const certs::TrustStore& trustStore,
                                const VerifiedFileOptions& options) {
  return VerifiedFile(std::make_unique<Impl>(openPath(path, policy, trustStore, options)));
}

VerifiedFile VerifiedFile::open(int fd, const PinningVerifier& pinningVerifier,
                                const certs::TrustStore& trustStore,
                                const VerifiedFileOptions& options) {
  return VerifiedFile(
      std::make_unique<Impl>(openDescriptor(fd, pinningVerifier, trustStore, options)));
}

VerifiedFile VerifiedFile::open(int fd, const FingerprintStore& fingerprintStore,
                                const certs::TrustStore& trustStore,
                                const VerifiedFileOptions& options) {
  return VerifiedFile(
      std::make_unique<Impl>(openDescriptor(fd, fingerprintStore, trustStore, options)));
}

VerifiedFile VerifiedFile::open(int fd, const VerificationPolicy& policy,
                                const certs::TrustStore& trustStore,
                                const VerifiedFileOptions& options) {
  return VerifiedFile(std::make_unique<Impl>(openDescriptor(fd, policy, trustStore, options)));
}

VerifiedFileMode VerifiedFile::mode() const noexcept { return impl_->mode; }
// The descriptor stays owned by this object and is closed with it; callers must not close it.
int VerifiedFile::fd() const noexcept { return impl_->fd->get(); }
const VerificationReport& VerifiedFile::report() const noexcept { return impl_->report; }
const fl::filesystem::path& VerifiedFile::path() const noexcept { return impl_->path; }

// Never returns normally: on success the process image is replaced, and every other way out is a
// VerifiedFileError.
void VerifiedFile::exec(char* const argv[], char* const envp[]) const {
  const bool snapshot = impl_->mode == VerifiedFileMode::Snapshot;
  const std::string noexec =
      "the kernel refuses to run a program from memory (vm.memfd_noexec = 2); run it in place "
      "instead (VerifiedFileMode::InPlace, zycodesign exec --in-place)";
  // Known since the memory file was made, so the call is not even tried.
  if (snapshot && !impl_->executable) {
    throw VerifiedFileError("cannot run the snapshot: " + noexec);
  }
  // An empty path with AT_EMPTY_PATH runs the file behind the descriptor, with no lookup by name
  // that could lead to another file.
  api::systemCalls().execveat(impl_->fd->get(), "", argv, envp, AT_EMPTY_PATH);
  // Saved at once, because building the strings below may change errno.
  const int error = errno;
  // A memory file can also be refused at this late point; EACCES therefore gets the hint about
  // running in place, while other errors are reported plainly.
  if (snapshot && error == EACCES) {
    throw VerifiedFileError("cannot run the snapshot: " + std::string(std::strerror(error)) + "; " +
                            noexec);
  }
  throw VerifiedFileError("cannot run the verified file: " + std::string(std::strerror(error)));
}

void VerifiedFile::exec(const std::vector<std::string>& argv,
                        const std::vector<std::string>& envp) const {
  std::vector<char*> arguments;
  std::vector<char*> environment;
  for (const std::string& argument : argv) {
    // The pointers lead into the caller's strings, which outlive the call; the const is cast away
    // only to fit the signature of execveat, which does not write to them.
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  for (const std::string& variable : envp) {
    environment.push_back(const_cast<char*>(variable.c_str()));
  }
  // Both lists must end in a null pointer; an empty vector becomes a list holding just that.
  arguments.push_back(nullptr);
  environment.push_back(nullptr);
  exec(arguments.data(), environment.data());
}

void* VerifiedFile::dlopen(int flags) const {
  // Names the held descriptor and not the original path, so the loader opens the file that was
  // verified. The descriptor has to stay open during the call.
  const std::string name = "/proc/self/fd/" + std::to_string(impl_->fd->get());
  void* handle = ::dlopen(name.c_str(), flags);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept; it may be
    // null.
    const char* error = ::dlerror();
    throw VerifiedFileError(std::string("cannot load the verified file: ") +
                            (error != nullptr ? error : "unknown error"));
  }
  return handle;
}

}  // namespace foundation::codesigning_verifier
