// The escape-hatch marker probe, its once-only answer, and the
// fingerprint-store adapter. The answer is fixed for the life of a process,
// so everything that depends on the real installation runs in child
// processes over a temporary installation root.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <codesigning_verifier/fingerprint_store.hpp>
#include <codesigning_verifier/pinning.hpp>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pinning/escape_hatch.hpp"
#include "pinning/fingerprint_store_adapter.hpp"
#include "pinning_test_certificates.hpp"
#include "temp_install.hpp"
#include "test_pki.hpp"

namespace foundation::codesigning_verifier {
namespace {

namespace fs = std::filesystem;
using zy::pinning_tests::fingerprintOf;
using zy::pinning_tests::PinningCertificates;

constexpr const char* kMarker = "VerificationEscapeHatch.txt";

const PinningCertificates& certs() { return PinningCertificates::get(); }

std::u16string utf16(const fs::path& path) { return path.u16string(); }

// Calls probeMarker directly, which bypasses the answer that usingFingerprintEscapeHatch fixes for
// the process, so one process can try many layouts.
TEST(EscapeHatchProbeTest, MarkerKindsTable) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& binDir);
    bool expected;
  };
  const Case cases[] = {
      {"no marker", [](const fs::path&) {}, false},
      {"zero-byte marker", [](const fs::path& d) { zy::testing::writeFile(d / kMarker, ""); },
       true},
      {"marker with contents",
       [](const fs::path& d) { zy::testing::writeFile(d / kMarker, "anything"); }, true},
      {"marker name in other case",
       [](const fs::path& d) { zy::testing::writeFile(d / "verificationescapehatch.txt", ""); },
       false},
      {"marker one folder up",
       [](const fs::path& d) { zy::testing::writeFile(d.parent_path() / kMarker, ""); }, false},
      {"symbolic link to a file",
       [](const fs::path& d) {
         // The target has to exist: the probe follows the link, and the next case shows that a
         // link to nothing counts as no marker.
         zy::testing::writeFile(d / "real.txt", "");
         fs::create_symlink(d / "real.txt", d / kMarker);
       },
       true},
      {"dangling symbolic link",
       [](const fs::path& d) { fs::create_symlink(d / "missing.txt", d / kMarker); }, false},
      {"directory under the marker's name",
       [](const fs::path& d) { fs::create_directory(d / kMarker); }, false},
      // A FIFO must neither count nor block the probe.
      {"FIFO under the marker's name",
       [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / kMarker).c_str(), 0600), 0); }, false},
  };
  for (const Case& c : cases) {
    zy::testing::TempDir root;
    const fs::path binDir = root.path() / "bin" / "linux64";
    fs::create_directories(binDir);
    c.make(binDir);
    EXPECT_EQ(escape_hatch::probeMarker(utf16(root.path())), c.expected) << c.what;
    // A trailing separator on the installation folder finds the same file.
    EXPECT_EQ(escape_hatch::probeMarker(utf16(root.path()) + u"/"), c.expected) << c.what;
  }
}

// The probe runs in a child as a user who may not read the marker: root
// reads any file, so as root (CI) the child drops to "nobody" first.
TEST(EscapeHatchProbeTest, UnreadableMarkerCountsAsAbsent) {
  zy::testing::TempDir root;
  const fs::path marker = root.write("bin/linux64/VerificationEscapeHatch.txt", "");
  // Other users must be able to walk down to the marker. If a folder stopped them, the probe would
  // fail for that reason and the marker's own mode would go untested.
  for (const fs::path& folder : {root.path(), root.path() / "bin", root.path() / "bin/linux64"}) {
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }
  fs::permissions(marker, fs::perms::none);
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_TRUE(::geteuid() != 0 || nobody != nullptr) << "no user to drop to";
  const std::u16string installation = utf16(root.path());

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child answers by exit code: 1 for a marker that counts, 0 for none, 3 when it could not
  // become a user without read access. It leaves through _exit so that the TempDir destructor and
  // gtest's reporting do not run a second time here.
  if (child == 0) {
    // Groups go first, because after setuid gives up root the process may no longer change them.
    // access checks the real user id, which setuid called by root replaces along with the
    // effective one. A child that did not start as root skips all this, since mode 0 already shuts
    // out the file's owner.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
         ::setuid(nobody->pw_uid) != 0 || ::access(marker.c_str(), R_OK) == 0)) {
      ::_exit(3);  // still able to read the marker: the probe would prove nothing
    }
    ::_exit(escape_hatch::probeMarker(installation) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 3) << "the child could not drop its privileges";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "an unreadable marker switched pinning off";
}

// An empty root makes the path bin/linux64 relative to the current folder. From inside bin the
// same path would mean bin/bin/linux64, which does not exist, and the probe does not look in
// parent folders.
TEST(EscapeHatchProbeTest, EmptyInstallationPathIsRelative) {
  zy::testing::TempDir dir;
  dir.write("bin/linux64/VerificationEscapeHatch.txt", "");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const bool found = escape_hatch::probeMarker(u"");
  fs::current_path(dir.path() / "bin");
  const bool foundOneLevelDown = escape_hatch::probeMarker(u"");
  fs::current_path(previous);
  EXPECT_TRUE(found);
  EXPECT_FALSE(foundOneLevelDown);
}

TEST(EscapeHatchProbeTest, MalformedInstallationPathThrows) {
  // A high surrogate with no low one after it is not valid UTF-16. The probe has to throw here,
  // because answering false would hide a path that it could not convert.
  const std::u16string loneSurrogate(1, u'\xD800');
  EXPECT_THROW((void)escape_hatch::probeMarker(u"/tmp/" + loneSurrogate), std::runtime_error);
}

TEST(EscapeHatchOnceAnswerTest, ThrowingProbeStoresNothing) {
  escape_hatch::OnceAnswer answer;
  int probes = 0;
  // The return type is spelled out because a body that only throws would be deduced as void.
  EXPECT_THROW((void)answer.get([&]() -> bool {
    ++probes;
    throw std::runtime_error("file system");
  }),
               std::runtime_error);
  EXPECT_TRUE(answer.get([&] {
    ++probes;
    return true;
  }));
  // Fixed from now on: the next probe is never run.
  EXPECT_TRUE(answer.get([&] {
    ++probes;
    return false;
  }));
  EXPECT_EQ(probes, 2);
}

TEST(EscapeHatchOnceAnswerTest, ConcurrentCallersShareOneProbe) {
  escape_hatch::OnceAnswer answer;
  std::atomic<int> probes{0};
  std::atomic<int> trues{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (answer.get([&] {
            ++probes;
            // Holds the first probe open so that the other threads can arrive while it is still
            // running, which is the case under test.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return true;
          })) {
        ++trues;
      }
    });
  }
  // The threads use the locals by reference, so they must end before the counters are read or
  // destroyed.
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(probes.load(), 1);
  EXPECT_EQ(trues.load(), 8);
}

// The build tree carries no marker, so this process pins by fingerprint.
TEST(FingerprintStoreAdapterTest, PinsByFingerprintWithoutMarker) {
  // The messages below hold only with pinning active, so the test stops here if a marker is found.
  // After this call the answer is fixed for the rest of the process.
  ASSERT_FALSE(usingFingerprintEscapeHatch()) << "a marker file lies in the build tree";
  const std::string leaf20 = fingerprintOf(certs().hierarchy.leaf).substr(0, 20);
  const std::string root20 = fingerprintOf(certs().hierarchy.root).substr(0, 20);

  // An empty store pins nothing, so the leaf is rejected. The strategy alone reports code 9 for
  // this; through the verifier it becomes code 21 and the strategy name appears twice.
  const CodesigningVerificationStatus unpinned =
      makePinningVerifierFromFingerprintStore(FingerprintStore())
          .verify(certs().leaf(), certs().root());
  EXPECT_EQ(unpinned.getErrorCode(), ErrorCode(21));
  EXPECT_EQ(unpinned.getErrorMessage(),
            "Error 21: SL=FP2,CL=L,PS=FPST,PS=FPST,TL=" + leaf20 + ",TR=" + root20 + ",PI=NA");

  FingerprintStore store;
  store.addFingerprint(fingerprintOf(certs().hierarchy.leaf));
  const PinningVerifier pinned = makePinningVerifierFromFingerprintStore(store);
  EXPECT_TRUE(pinned.verify(certs().leaf(), certs().root()).isProperlyCodesigned());
  EXPECT_EQ(pinned.verify(certs().other(), certs().root()).getErrorCode(), ErrorCode(21));

  const PinningVerifier skip = makePinningVerifierFromFingerprintStore(
      FingerprintStore::makeSkipVerificationFingerprintStore());
  EXPECT_TRUE(skip.verify(certs().leaf(), certs().root()).isProperlyCodesigned());
  EXPECT_TRUE(skip.verify(std::nullopt, std::nullopt).isProperlyCodesigned());
}

// Child processes over a temporary installation root.
class EscapeHatchChildTest : public ::testing::Test {
 protected:
  // Fails the test but still returns the output, since a fatal ASSERT cannot be used in a function
  // that returns a value. The probe child's codes 2, 3 and 4 end up here, with its stderr in the
  // message.
  static std::string run(zy::testing::TempInstall& install, const std::string& program,
                         const std::vector<std::string>& args) {
    const zy::testing::ProcessResult result = install.run(program, args);
    EXPECT_TRUE(result.exited && result.exitCode == 0)
        << program << " exit " << result.exitCode << " signal " << result.signal << ": "
        << result.err;
    return result.out;
  }
};

TEST_F(EscapeHatchChildTest, PredicateFollowsTheMarker) {
  struct Case {
    const char* what;
    const char* marker;  // contents, or null for none
    const char* expected;
  };
  const Case cases[] = {
      {"absent", nullptr, "0\n"},
      {"present", "on", "1\n"},
      {"zero bytes", "", "1\n"},
  };
  for (const Case& c : cases) {
    zy::testing::TempInstall install;
    install.addProgram("children/escape_hatch_child");
    // Null means no file at all, while an empty string still creates a zero-byte marker, so the
    // test is on the pointer and not on the length.
    if (c.marker != nullptr) {
      install.addFile(kMarker, c.marker);
    }
    EXPECT_EQ(run(install, "escape_hatch_child", {"probe"}), c.expected) << c.what;
  }
}

TEST_F(EscapeHatchChildTest, AnswerIsFixedAfterTheFirstCall) {
  zy::testing::TempInstall install;
  install.addProgram("children/escape_hatch_child");
  const std::string marker = (install.binDir() / kMarker).string();
  // The three runs depend on each other through the marker file. This child answers 0, creates the
  // marker and still answers 0; a new process then sees it and prints 1; the last one deletes it
  // yet keeps its 1.
  EXPECT_EQ(run(install, "escape_hatch_child", {"probe-twice", "create", marker}), "00\n");
  ASSERT_TRUE(fs::exists(marker));
  EXPECT_EQ(run(install, "escape_hatch_child", {"probe"}), "1\n");
  EXPECT_EQ(run(install, "escape_hatch_child", {"probe-twice", "remove", marker}), "11\n");
}

TEST_F(EscapeHatchChildTest, AdapterWithAndWithoutMarker) {
  zy::testing::TempInstall install;
  install.addProgram("children/adapter_child");
  const auto& h = certs().hierarchy;
  const std::vector<std::string> args = {
      install.addFile("leaf.pem", h.leaf.pem()).string(),
      install.addFile("root.pem", h.root.pem()).string(),
      install.addFile("intermediate.pem", h.intermediates.back().pem()).string(),
      fingerprintOf(h.leaf)};
  const std::string leaf20 = fingerprintOf(h.leaf).substr(0, 20);
  // The two tails differ in TR alone: the root here, the last intermediate in preCheckTail.
  const std::string tail =
      ",TL=" + leaf20 + ",TR=" + fingerprintOf(h.root).substr(0, 20) + ",PI=NA";
  const std::string preCheckTail =
      ",TL=" + leaf20 + ",TR=" + fingerprintOf(h.intermediates.back()).substr(0, 20) + ",PI=NA";

  const std::string fpst = " | Error 21: SL=IP1,CL=R,PS=FPST,PS=FPST" + preCheckTail + "\n";
  const std::string unpinned = "Error 21: SL=FP2,CL=L,PS=FPST,PS=FPST" + tail;
  // Without a marker the store decides the first half of each line, so empty and unrelated are
  // rejected, skip and pinned accepted. The half after the bar is the same rejection for all four.
  EXPECT_EQ(run(install, "adapter_child", args),
            "empty: " + unpinned + fpst +          //
                "unrelated: " + unpinned + fpst +  //
                "skip: Error 0: " + fpst +         //
                "pinned: Error 0: " + fpst);

  install.addFile(kMarker, "");
  // With the marker all four stores are accepted in the first half, but the second half is still
  // rejected, now with SK in place of FPST. The marker does not turn off the SL=IP1 check.
  const std::string sk = "Error 0:  | Error 21: SL=IP1,CL=R,PS=SK,PS=SK" + preCheckTail + "\n";
  EXPECT_EQ(run(install, "adapter_child", args),
            "empty: " + sk + "unrelated: " + sk + "skip: " + sk + "pinned: " + sk);
}

}  // namespace
}  // namespace foundation::codesigning_verifier
