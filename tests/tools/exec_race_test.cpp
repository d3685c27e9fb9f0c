// The race that verify-then-run-by-path loses: a signed program that prints
// "good" and an unsigned one that prints "evil" are swapped at the path by
// a child, by rename and by writing in place, while the program at the
// path is verified and run again and again. Through VerifiedFile and
// through zycodesign exec, evil never runs and every refusal has a
// verdict (mostly an unreadable file, at times a signature that does not
// verify over bytes of both); a host that verifies the path and then runs the path runs evil
// under the same race, which shows the race reaches what it tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/verified_file.hpp>
#include <codesigning_verifier/verify.hpp>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "child_process.hpp"
#include "signed_files.hpp"
#include "signer_files.hpp"
#include "test_pki.hpp"
#include "tool_runner.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace fs = std::filesystem;
using zy::testing::Bytes;

// Runs of each kind per way of swapping: enough for the control to catch
// evil many times over, few enough to stay a few seconds.
constexpr int kRuns = 60;
// The control stops at its first evil; it gives up after this many.
constexpr int kControlRuns = 2000;
// How long the swapping child leaves each program in place, in
// microseconds: short against a run, so that most runs see a swap, but
// long enough that some see one program whole.
constexpr useconds_t kHold = 300;

fs::path child(const std::string& name) {
  return fs::path(std::getenv("ZY_BUILD_DIR")) / "tests" / "children" / name;
}

cv::PinningVerifier skipPinning() { return cv::createPinningVerifier(cv::PinningID::SkipPinning); }

class ExecRace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zy::testing::TempDir();
    signer_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy());
    files_ = new zy::testing::SignerFiles(*dir_, "signer", *signer_);
    zy::testing::SignOptions options;
    options.input = child("zy_word_good");
    good_ = zy::testing::signCopy(*dir_, "good", *signer_, options);
    evil_ = dir_->path() / "evil";
    fs::copy_file(child("zy_word_evil"), evil_);
    for (const fs::path& file : {good_, evil_}) {
      fs::permissions(file, fs::perms::owner_all);
    }
  }
  static void TearDownTestSuite() {
    delete files_;
    delete signer_;
    delete dir_;
  }

  // The swapping child for `how`, working on `target`.
  static std::function<void()> swapper(const std::string& how, const fs::path& target) {
    if (how == "rename") {
      return [target] {
        for (const fs::path& from : {good_, evil_}) {
          const fs::path link = target.string() + ".new";
          ::link(from.c_str(), link.c_str());
          ::rename(link.c_str(), target.c_str());
          ::usleep(kHold);
        }
      };
    }
    // In place: the target's own bytes overwritten with the other
    // program's (a target being run cannot be opened for writing, which
    // only skips a turn).
    const Bytes good = zy::testing::readFile(good_);
    const Bytes evil = zy::testing::readFile(evil_);
    return [target, good, evil] {
      for (const Bytes* bytes : {&good, &evil}) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
          (void)!::pwrite(fd, bytes->data(), bytes->size(), 0);
          (void)!::ftruncate(fd, static_cast<off_t>(bytes->size()));
          ::close(fd);
        }
        ::usleep(kHold);
      }
    };
  }

  static fs::path freshTarget(const std::string& how) {
    const fs::path target = dir_->path() / ("target-" + how);
    fs::copy_file(good_, target, fs::copy_options::overwrite_existing);
    return target;
  }

  static zy::testing::TempDir* dir_;
  static zy::testing::Hierarchy* signer_;
  static zy::testing::SignerFiles* files_;
  static fs::path good_;
  static fs::path evil_;
};
zy::testing::TempDir* ExecRace::dir_ = nullptr;
zy::testing::Hierarchy* ExecRace::signer_ = nullptr;
zy::testing::SignerFiles* ExecRace::files_ = nullptr;
fs::path ExecRace::good_;
fs::path ExecRace::evil_;

TEST_F(ExecRace, OnlyTheVerifiedProgramRuns) {
  const foundation::certificates::TrustStore store = zy::testing::trustStoreOf(signer_->root);
  for (const std::string how : {"rename", "in place"}) {
    const fs::path target = freshTarget(how);
    const std::string path = target.string();
    const zy::testing::ChildWriter writer(swapper(how, target));
    ASSERT_TRUE(writer.started());
    const std::string ran = "good " + path + "\n";

    int goodRuns = 0;
    for (int run = 0; run < kRuns; ++run) {
      const zy::testing::ChildOutput library = zy::testing::runInChild([&] {
        try {
          const cv::VerifiedFile held =
              cv::VerifiedFile::open(zy::testing::libraryPath(target), skipPinning(), store);
          held.exec({path}, {});
        } catch (const cv::CodesigningException& refused) {
          std::printf("refused: %s\n", refused.what());
          std::fflush(stdout);
          ::_exit(126);
        } catch (const std::exception& failure) {
          std::printf("failed: %s\n", failure.what());
          std::fflush(stdout);
          ::_exit(1);
        }
      });
      if (library.status == 0) {
        ++goodRuns;
        EXPECT_EQ(library.out, ran) << how;
      } else {
        EXPECT_EQ(library.status, 126) << how << ": " << library.out;
        // After the library's own record, which goes to stdout without a
        // sink. Mostly the file is unreadable mid-swap (Invalid Binary),
        // but a read that meets bytes of both programs in a whole ELF
        // shape is refused by its signature: any verdict will do.
        EXPECT_NE(library.out.find("refused: "), std::string::npos)
            << how << ": " << library.out;
        EXPECT_EQ(library.out.find("evil"), std::string::npos) << how << ": " << library.out;
      }

      const zy::testing::ToolResult tool =
          zy::testing::runTool({"exec", "--trust-store", files_->root, "--pinning", "skip", path});
      if (tool.exitCode == 0) {
        ++goodRuns;
        EXPECT_EQ(tool.out, ran) << how;
      } else {
        EXPECT_EQ(tool.exitCode, 126) << how << ": " << tool.err;
        EXPECT_EQ(tool.out, "") << how;
        EXPECT_EQ(tool.err.rfind(path + ": NOT properly codesigned (", 0), 0u)
            << how << ": " << tool.err;
      }
    }
    // The race let the signed program through as well, not only refusals.
    EXPECT_GT(goodRuns, 0) << how;

    // The host that verifies the path and then runs the path.
    int evilRuns = 0;
    for (int run = 0; run < kControlRuns && evilRuns == 0; ++run) {
      const zy::testing::ChildOutput byPath = zy::testing::runInChild([&] {
        const auto status =
            cv::verifyCodesignedBinary(zy::testing::libraryPath(target), skipPinning(), store);
        if (status.isProperlyCodesigned()) {
          // A host does some work between the verdict and the run; a few
          // holds of the swapper make the window wide enough that a loaded
          // machine still shows the race within the runs allowed.
          ::usleep(3 * kHold);
          char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
          ::execv(path.c_str(), argv);
        }
        ::_exit(126);
      });
      evilRuns += byPath.out.rfind("evil ", 0) == 0 ? 1 : 0;
    }
    EXPECT_GT(evilRuns, 0) << how << ": the race never reached the program run by its path";
  }
}

}  // namespace
