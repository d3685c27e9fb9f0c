// VerifiedFile: the verified bytes held as a sealed snapshot or as the
// verified descriptor, refused exactly where verifyCodesignedBinary
// refuses, run and loaded from what is held, and the in-place rule.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/verified_file.hpp>
#include <codesigning_verifier/verify.hpp>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "api/system_calls.hpp"
#include "child_process.hpp"
#include "signed_files.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace fs = std::filesystem;
using zy::testing::Bytes;

cv::PinningVerifier skipPinning() { return cv::createPinningVerifier(cv::PinningID::SkipPinning); }

fs::path children() { return fs::path(std::getenv("ZY_BUILD_DIR")) / "tests" / "children"; }

Bytes bytesOf(int fd) {
  Bytes bytes;
  unsigned char block[65536];
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, block, sizeof block, offset);
    if (got <= 0) {
      return bytes;
    }
    bytes.insert(bytes.end(), block, block + got);
    offset += got;
  }
}

// What a call gave: a code and the exception's text, or that it passed.
struct Verdict {
  int code = 0;
  std::string text;
};

Verdict verdictOf(const std::function<void()>& call) {
  try {
    call();
    return {};
  } catch (const cv::CodesigningException& e) {
    return {e.getErrorCode().value(), e.what()};
  } catch (const std::exception& e) {
    return {-100, e.what()};
  }
}

// Whether nobody but root and this user can change `folder` or a folder
// above it, as the in-place rule asks.
bool onlyOwnersCanChange(fs::path folder) {
  for (;;) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 ||
        (status.st_uid != 0 && status.st_uid != ::geteuid()) ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return false;
    }
    if (!folder.has_relative_path()) {
      return true;
    }
    folder = folder.parent_path();
  }
}

// A folder for files held in place: below the build tree, or else below the
// home folder, whichever nobody but its owner can write (the temporary
// folder never can be). Where neither can (a tree checked out under the
// temporary folder), it lies in the temporary folder, isPrivate() is false
// and the cases held in place are left out.
class PrivateDir {
 public:
  PrivateDir() {
    std::vector<fs::path> bases;
    if (const char* build = std::getenv("ZY_BUILD_DIR")) {
      bases.push_back(fs::path(build) / "tests");
    }
    if (const char* home = std::getenv("HOME")) {
      bases.push_back(home);
    }
    for (const fs::path& base : bases) {
      std::error_code error;
      const fs::path real = fs::canonical(base, error);
      if (!error && onlyOwnersCanChange(real)) {
        make(real);
        private_ = true;
        return;
      }
    }
    make(fs::temp_directory_path());
  }
  ~PrivateDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  bool isPrivate() const { return private_; }
  // The ways of holding a file that this folder allows.
  std::vector<cv::VerifiedFileMode> modes() const {
    if (private_) {
      return {cv::VerifiedFileMode::Snapshot, cv::VerifiedFileMode::InPlace};
    }
    return {cv::VerifiedFileMode::Snapshot};
  }

 private:
  void make(const fs::path& base) {
    std::string pattern = (base / "held-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp in " + base.string());
    }
    path_ = pattern;
  }

  fs::path path_;
  bool private_ = false;
};

class VerifiedFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hierarchy_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy());
    dir_ = new zy::testing::TempDir();
    signed_ = zy::testing::signCopy(*dir_, "signed", *hierarchy_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete hierarchy_;
  }
  void TearDown() override { cv::api::systemCalls() = saved_; }

  foundation::certificates::TrustStore store() const {
    return zy::testing::trustStoreOf(hierarchy_->root);
  }
  cv::VerifiedFile open(const fs::path& file, cv::VerifiedFileOptions options = {}) const {
    return cv::VerifiedFile::open(zy::testing::libraryPath(file), skipPinning(), store(), options);
  }
  // A copy of the signed program (or of `from`) in a folder of the caller's
  // own, as the in-place rule wants.
  fs::path privateCopy(const PrivateDir& dir, const fs::path& from = signed_) const {
    const fs::path target = dir.path() / "program";
    fs::copy_file(from, target, fs::copy_options::overwrite_existing);
    return target;
  }

  static zy::testing::Hierarchy* hierarchy_;
  static zy::testing::TempDir* dir_;
  static fs::path signed_;
  const cv::api::SystemCalls saved_ = cv::api::systemCalls();
};
zy::testing::Hierarchy* VerifiedFileTest::hierarchy_ = nullptr;
zy::testing::TempDir* VerifiedFileTest::dir_ = nullptr;
fs::path VerifiedFileTest::signed_;

// The snapshot is a sealed memory file with the verified bytes, which no
// later change of the original, by rename or in place, reaches.
TEST_F(VerifiedFileTest, SnapshotHoldsTheVerifiedBytesWhateverHappensToTheFile) {
  const fs::path file = dir_->path() / "snapshot";
  fs::copy_file(signed_, file, fs::copy_options::overwrite_existing);
  const Bytes original = zy::testing::readFile(file);
  const cv::VerifiedFile held = open(file);
  EXPECT_EQ(held.mode(), cv::VerifiedFileMode::Snapshot);
  EXPECT_TRUE(held.report().isProperlyCodesigned());
  EXPECT_EQ(held.path(), zy::testing::libraryPath(file));
  EXPECT_EQ(::fcntl(held.fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(::fcntl(held.fd(), F_GET_SEALS),
            F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);

  zy::testing::flipByte(file, 0x1000);
  EXPECT_EQ(bytesOf(held.fd()), original);
  zy::testing::writeFile(dir_->path() / "other", std::string("other"));
  fs::rename(dir_->path() / "other", file);
  EXPECT_EQ(bytesOf(held.fd()), original);
}

// Writing, shrinking, growing and adding seals fail for any descriptor of
// the snapshot, also one opened for writing.
TEST_F(VerifiedFileTest, SnapshotSealsHold) {
  const cv::VerifiedFile held = open(signed_);
  const std::uint64_t size = fs::file_size(signed_);
  const unsigned char byte = 0;
  EXPECT_EQ(::pwrite(held.fd(), &byte, 1, 0), -1);  // held read-only
  const int writable =
      ::open(("/proc/self/fd/" + std::to_string(held.fd())).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writable, 0);
  struct Case {
    const char* what;
    std::function<int()> change;
  };
  const Case cases[] = {
      {"write", [&] { return static_cast<int>(::pwrite(writable, &byte, 1, 0)); }},
      {"append", [&] { return static_cast<int>(::pwrite(writable, &byte, 1, size)); }},
      {"shrink", [&] { return ::ftruncate(writable, 1); }},
      {"grow", [&] { return ::ftruncate(writable, static_cast<off_t>(size + 4096)); }},
      {"grow by fallocate", [&] { return ::fallocate(writable, 0, 0, size + 4096); }},
      {"writable mapping",
       [&] {
         void* map = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, writable, 0);
         return map == MAP_FAILED ? -1 : 0;
       }},
      {"unseal", [&] { return ::fcntl(writable, F_ADD_SEALS, F_SEAL_WRITE); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.change(), -1) << c.what;
    EXPECT_EQ(errno, EPERM) << c.what;
  }
  ::close(writable);
  EXPECT_EQ(fs::file_size(fs::path("/proc/self/fd") / std::to_string(held.fd())), size);
}

// Every file that verifyCodesignedBinary refuses, open refuses with the
// same code and text, from a path and from a descriptor.
TEST_F(VerifiedFileTest, RefusedAsVerifyCodesignedBinaryRefuses) {
  // In a folder of the caller's own, so that in place too the verdict is
  // the verification's.
  const PrivateDir dir;
  const auto write = [&dir](const char* name, const Bytes& bytes) {
    zy::testing::writeFile(dir.path() / name, bytes);
    return dir.path() / name;
  };
  const auto changed = [&](const char* name, std::function<void(Bytes&)> change) {
    Bytes bytes = zy::testing::readFile(signed_);
    change(bytes);
    return write(name, bytes);
  };
  zy::testing::HierarchyOptions strangerOptions;
  strangerOptions.root = zy::testing::CertOptions::rootCa("Unrelated Root");
  strangerOptions.root.keyIndex = 7;
  const zy::testing::Hierarchy stranger = zy::testing::makeHierarchy(strangerOptions);
  struct Case {
    const char* what;
    std::function<fs::path()> make;
    int code;
  };
  const Case cases[] = {
      {"missing", [&] { return dir.path() / "missing"; }, 14},
      {"empty", [&] { return write("empty", Bytes()); }, 14},
      {"a folder", [&] { return dir.path(); }, 14},
      {"not signed",
       [&] { return write("unsigned", zy::testing::readFile(zy::testing::signingSample())); }, 15},
      {"cut short", [&] { return changed("cut", [](Bytes& b) { b.resize(b.size() - 10); }); }, 14},
      {"program text changed", [&] { return changed("text", [](Bytes& b) { b.at(0x1000) ^= 1; }); },
       1},
      {"another publisher's root",
       [&] {
         return write("stranger",
                      zy::testing::readFile(zy::testing::signCopy(*dir_, "stranger", stranger)));
       },
       6},
  };
  for (const Case& c : cases) {
    const fs::path file = c.make();
    const Verdict expected = verdictOf([&] {
      cv::verifyCodesignedBinary(zy::testing::libraryPath(file), skipPinning(), store());
    });
    const Verdict returned = verdictOf([&] {
      const auto status =
          cv::verifyCodesignedBinary(zy::testing::libraryPath(file), skipPinning(), store());
      if (!status.isProperlyCodesigned()) {
        throw cv::CodesigningException("", status.getErrorCode());
      }
    });
    EXPECT_EQ(returned.code, c.code) << c.what;
    const std::string text = "Invalid Binary: " + std::to_string(c.code);
    EXPECT_TRUE(expected.text.empty() || expected.text == text) << c.what;
    for (const cv::VerifiedFileMode mode : dir.modes()) {
      cv::VerificationReport report;
      cv::VerifiedFileOptions options;
      options.mode = mode;
      options.failureReport = &report;
      const Verdict opened = verdictOf([&] { open(file, options); });
      EXPECT_EQ(opened.code, c.code) << c.what;
      EXPECT_EQ(opened.text, text) << c.what;
      EXPECT_EQ(report.code.value(), c.code) << c.what;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const Verdict fromFd = verdictOf([&] { cv::VerifiedFile::open(fd, skipPinning(), store()); });
      EXPECT_EQ(fromFd.code, c.code) << c.what << " (descriptor)";
      ::close(fd);
    }
  }
}

// From a descriptor: what it holds is what is verified and held, whatever
// its name leads to now, and the descriptor stays the caller's, open and
// where it was.
TEST_F(VerifiedFileTest, OpensFromADescriptorThatStaysTheCallers) {
  const PrivateDir dir;
  const fs::path file = privateCopy(dir);
  const Bytes original = zy::testing::readFile(file);
  for (const cv::VerifiedFileMode mode : dir.modes()) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 7, SEEK_SET), 7);
    cv::VerifiedFileOptions options;
    options.mode = mode;
    const cv::VerifiedFile held = cv::VerifiedFile::open(fd, skipPinning(), store(), options);
    EXPECT_EQ(held.mode(), mode);
    EXPECT_EQ(held.path(), zy::testing::libraryPath(fs::canonical(file)));
    EXPECT_EQ(bytesOf(held.fd()), original);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 7);
    const zy::testing::ChildOutput ran =
        zy::testing::runInChild([&] { held.exec({"sample"}, {}); });
    EXPECT_EQ(ran.out, "signing sample ran\n");
    EXPECT_EQ(::close(fd), 0);
  }
}

TEST_F(VerifiedFileTest, SnapshotLargerThanTheLimitIsRefused) {
  const std::uint64_t size = fs::file_size(signed_);
  cv::VerifiedFileOptions options;
  options.maxSnapshotSize = size - 1;
  const Verdict refused = verdictOf([&] { open(signed_, options); });
  EXPECT_EQ(refused.code, -100);
  EXPECT_EQ(refused.text, "the file is " + std::to_string(size) +
                              " bytes, more than the snapshot limit of " +
                              std::to_string(size - 1) +
                              " bytes; a snapshot costs its size in memory (raise the limit, or "
                              "hold the file in place)");
  options.maxSnapshotSize = size;
  EXPECT_EQ(open(signed_, options).mode(), cv::VerifiedFileMode::Snapshot);
  EXPECT_EQ(cv::kDefaultMaxSnapshotSize, 512u * 1024 * 1024);
}

// In place, the verified descriptor is kept, and only a file that nobody
// but root and the caller can change is taken.
TEST_F(VerifiedFileTest, InPlaceOnlyForAPathNobodyElseCanChange) {
  const PrivateDir dir;
  if (!dir.isPrivate()) {
    GTEST_SKIP() << "no folder that only its owner can change above the build tree or home";
  }
  const fs::path file = privateCopy(dir);
  cv::VerifiedFileOptions options;
  options.mode = cv::VerifiedFileMode::InPlace;
  const cv::VerifiedFile held = open(file, options);
  EXPECT_EQ(held.mode(), cv::VerifiedFileMode::InPlace);
  struct stat heldStatus {};
  struct stat fileStatus {};
  ASSERT_EQ(::fstat(held.fd(), &heldStatus), 0);
  ASSERT_EQ(::stat(file.c_str(), &fileStatus), 0);
  EXPECT_EQ(heldStatus.st_ino, fileStatus.st_ino);

  const std::string rule =
      "; only root and the calling user may be able to change a file run in place and the "
      "folders above it";
  struct Case {
    const char* what;
    std::function<void()> weaken;
    std::function<void()> restore;
    std::string message;
  };
  const std::string uid = std::to_string(::geteuid());
  const Case cases[] = {
      {"a folder writable by others",
       [&] { fs::permissions(dir.path(), fs::perms::others_write, fs::perm_options::add); },
       [&] { fs::permissions(dir.path(), fs::perms::others_write, fs::perm_options::remove); },
       "cannot hold '" + file.string() + "' in place: '" + dir.path().string() +
           "' is writable by others" + rule},
      {"a file writable by its group",
       [&] { fs::permissions(file, fs::perms::group_write, fs::perm_options::add); },
       [&] { fs::permissions(file, fs::perms::group_write, fs::perm_options::remove); },
       "cannot hold '" + file.string() + "' in place: '" + file.string() +
           "' is writable by its group" + rule},
      {"a file of another user", [&] { ASSERT_EQ(::chown(file.c_str(), 4242, -1), 0); },
       [&] { ASSERT_EQ(::chown(file.c_str(), ::geteuid(), -1), 0); },
       "cannot hold '" + file.string() + "' in place: '" + file.string() +
           "' is owned by uid 4242, neither root nor the caller (uid " + uid + ")" + rule},
  };
  for (const Case& c : cases) {
    if (std::string(c.what) == "a file of another user" && ::geteuid() != 0) {
      continue;  // only root can give a file away
    }
    c.weaken();
    EXPECT_EQ(verdictOf([&] { open(file, options); }).text, c.message) << c.what;
    c.restore();
  }
  // The temporary folder is writable by everyone.
  EXPECT_EQ(verdictOf([&] { open(signed_, options); }).text,
            "cannot hold '" + signed_.string() + "' in place: '" +
                fs::canonical(fs::temp_directory_path()).string() + "' is writable by others" +
                rule);
}

TEST_F(VerifiedFileTest, ExecRunsTheHeldProgram) {
  const PrivateDir dir;
  const fs::path file = privateCopy(dir);
  for (const cv::VerifiedFileMode mode : dir.modes()) {
    cv::VerifiedFileOptions options;
    options.mode = mode;
    const cv::VerifiedFile held = open(file, options);
    const zy::testing::ChildOutput ran =
        zy::testing::runInChild([&] { held.exec({"sample"}, {}); });
    EXPECT_EQ(ran.out, "signing sample ran\n");
    EXPECT_EQ(ran.status, 0);
  }
}

// A kernel that refuses to run memory files refuses MFD_EXEC, or fails the
// exec itself: either way exec names the setting and the way out.
TEST_F(VerifiedFileTest, KernelThatRefusesMemoryProgramsIsNamed) {
  const std::string expected =
      "cannot run the snapshot: the kernel refuses to run a program from memory "
      "(vm.memfd_noexec = 2); run it in place instead (VerifiedFileMode::InPlace, zycodesign "
      "exec --in-place)";
  static cv::api::SystemCalls real;
  real = cv::api::systemCalls();
  struct Case {
    const char* what;
    cv::api::SystemCalls calls;
    std::string message;
  };
  const Case cases[] = {
      {"MFD_EXEC refused",
       {[](const char* name, unsigned int flags) {
          if ((flags & 0x0010U) != 0) {
            errno = EACCES;
            return -1;
          }
          return real.memfdCreate(name, flags);
        },
        real.execveat},
       expected},
      {"exec refused",
       {real.memfdCreate,
        [](int, const char*, char* const[], char* const[], int) {
          errno = EACCES;
          return -1;
        }},
       "cannot run the snapshot: Permission denied; the kernel refuses to run a program from "
       "memory (vm.memfd_noexec = 2); run it in place instead (VerifiedFileMode::InPlace, "
       "zycodesign exec --in-place)"},
  };
  for (const Case& c : cases) {
    cv::api::systemCalls() = c.calls;
    const cv::VerifiedFile held = open(signed_);
    EXPECT_EQ(verdictOf([&] { held.exec({"sample"}, {}); }).text, c.message) << c.what;
    cv::api::systemCalls() = real;
  }
}

TEST_F(VerifiedFileTest, LoadsASignedLibraryAndNeverATamperedOne) {
  zy::testing::SignOptions sign;
  sign.input = children() / "libzy_sample_library.so";
  const fs::path library = zy::testing::signCopy(*dir_, "libsigned.so", *hierarchy_, sign);
  const cv::VerifiedFile held = open(library);
  void* handle = held.dlopen(RTLD_NOW | RTLD_LOCAL);
  const auto answer = reinterpret_cast<int (*)()>(::dlsym(handle, "zySampleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  ::dlclose(handle);

  Bytes tampered = zy::testing::readFile(library);
  tampered.at(0x1100) ^= 1;
  const fs::path changed = dir_->write("libtampered.so", tampered);
  EXPECT_EQ(verdictOf([&] { open(changed); }).code, 1);
  EXPECT_EQ(::dlopen(changed.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
