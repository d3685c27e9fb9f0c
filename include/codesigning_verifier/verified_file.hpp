// Verified files: run or load exactly the bytes that were verified.
//
// Verifying a file by its path and then running or loading that path again
// leaves a gap: whoever can write the file or its folder can put other
// bytes there in between, and the process runs those. A VerifiedFile holds
// the verified bytes themselves, so that what runs is what was verified.
#pragma once

#include <codesigning_verifier/export.hpp>
#include <codesigning_verifier/fingerprint_store.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/report.hpp>
#include <cstdint>
#include <fl/filesystem/path.hpp>
#include <foundation/certificates/certificates.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace foundation::codesigning_verifier {

// How a VerifiedFile holds the verified bytes.
enum class VerifiedFileMode : std::int32_t {
  // A copy in a sealed memory file, made by the pass that verifies it:
  // nothing done to the original file afterwards changes what runs. Costs
  // the file's size in memory.
  Snapshot = 0,
  // The verified descriptor itself, no copy. Accepted only when nobody but
  // root and the calling user can change the file (see VerifiedFile::open):
  // the file's owner and root are trusted not to change it.
  InPlace = 1,
};

// The largest file a snapshot takes unless the options say otherwise.
inline constexpr std::uint64_t kDefaultMaxSnapshotSize = std::uint64_t{512} << 20;

struct VerifiedFileOptions {
  VerifiedFileMode mode = VerifiedFileMode::Snapshot;
  // Snapshot only: a larger file is refused.
  std::uint64_t maxSnapshotSize = kDefaultMaxSnapshotSize;
  // When not null, the report of a file that fails verification is stored
  // here before open throws, for callers that show why.
  VerificationReport* failureReport = nullptr;
};

// VerifiedFileError: the file may be properly codesigned, but it cannot be
// held as asked or run: a snapshot over the size limit or that cannot be
// made, an in-place path that others can change (what() names the unsafe
// component and why), exec or dlopen refused by the system.
class ZY_CODESIGNING_VERIFIER_API VerifiedFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// VerifiedFile: a properly codesigned ELF file, held as verified. Movable,
// not copyable; closes what it holds. Safe to use from several threads once
// opened (its members are const).
class ZY_CODESIGNING_VERIFIER_API VerifiedFile {
 public:
  // open: verifies the signed ELF file at `path` as verifyCodesignedBinary
  // does with the same trust inputs (and the same log records), and holds
  // the bytes verified. A file that is not properly codesigned throws
  // CodesigningException with the code verifyCodesignedBinary gives and the
  // text it throws ("Invalid Binary: N"; a failure it returns as a status
  // is thrown with that text too; an exception of another kind thrown by
  // the verification is thrown with its text and code -1).
  //
  // Snapshot mode copies the file into a sealed memory file (close-on-exec;
  // sealed against writing, shrinking, growing and further seals) in the
  // same single read that computes the digests, so the verdict is about the
  // snapshot's bytes. A file larger than options.maxSnapshotSize throws
  // VerifiedFileError before anything is read.
  //
  // In-place mode keeps the verified descriptor. The file and every folder
  // above it (symbolic links resolved) must be owned by root or the calling
  // user (effective uid) and not be writable by group or others; otherwise
  // open throws VerifiedFileError naming the component and why.
  static VerifiedFile open(const fl::filesystem::path& path, const PinningVerifier& pinningVerifier,
                           const foundation::certificates::TrustStore& trustStore,
                           const VerifiedFileOptions& options = {});
  static VerifiedFile open(const fl::filesystem::path& path,
                           const FingerprintStore& fingerprintStore,
                           const foundation::certificates::TrustStore& trustStore,
                           const VerifiedFileOptions& options = {});
  static VerifiedFile open(const fl::filesystem::path& path, const VerificationPolicy& policy,
                           const foundation::certificates::TrustStore& trustStore,
                           const VerifiedFileOptions& options = {});
  // The same for the file open at `fd` (open for reading); the descriptor
  // stays the caller's and is neither moved nor closed. In place, the
  // folders checked are those of the name the kernel gives the descriptor.
  static VerifiedFile open(int fd, const PinningVerifier& pinningVerifier,
                           const foundation::certificates::TrustStore& trustStore,
                           const VerifiedFileOptions& options = {});
  static VerifiedFile open(int fd, const FingerprintStore& fingerprintStore,
                           const foundation::certificates::TrustStore& trustStore,
                           const VerifiedFileOptions& options = {});
  static VerifiedFile open(int fd, const VerificationPolicy& policy,
                           const foundation::certificates::TrustStore& trustStore,
                           const VerifiedFileOptions& options = {});

  VerifiedFile(VerifiedFile&& other) noexcept;
  VerifiedFile& operator=(VerifiedFile&& other) noexcept;
  VerifiedFile(const VerifiedFile&) = delete;
  VerifiedFile& operator=(const VerifiedFile&) = delete;
  ~VerifiedFile();

  VerifiedFileMode mode() const noexcept;
  // The descriptor of the verified bytes (close-on-exec), owned by this
  // object. Reading it through another descriptor of the same file, or
  // mapping it, gives the verified bytes.
  int fd() const noexcept;

  // exec: replaces the process with the verified program, passing `argv`
  // and `envp` (null-terminated arrays). Returns only by throwing
  // VerifiedFileError with the system's reason; where the kernel refuses to
  // run memory files (vm.memfd_noexec = 2) the text names that setting and
  // the in-place mode.
  [[noreturn]] void exec(char* const argv[], char* const envp[]) const;
  [[noreturn]] void exec(const std::vector<std::string>& argv,
                         const std::vector<std::string>& envp) const;

  // dlopen: loads the verified bytes as a shared library with `flags` (as
  // for dlopen(3)) through the /proc/self/fd name of fd(), and returns the
  // handle (for dlsym and dlclose). Throws VerifiedFileError with dlerror()'s
  // text.
  void* dlopen(int flags) const;

  // The report of the verification that accepted the file.
  const VerificationReport& report() const noexcept;
  // The file's name, for display: the path given, or for a descriptor the
  // name the kernel gave it when it was opened.
  const fl::filesystem::path& path() const noexcept;

  struct Impl;

 private:
  explicit VerifiedFile(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

}  // namespace foundation::codesigning_verifier
