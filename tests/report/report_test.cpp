// Verification reports: the same code as the verification functions for
// every case, the check that failed with its reason, and what was found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/report.hpp>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>

#include "signed_files.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace fs = std::filesystem;
using zy::testing::Bytes;
using zy::testing::Time;

constexpr std::int64_t kHour = 3600;

// The code and exception text of a verification function.
struct Verdict {
  // A placeholder that every returning path of verdictOf replaces. It lies outside the codes the
  // tests expect, which run from 0 to 15, so it could not pass for a real result.
  int code = -100;
  std::string exception;
};

// Runs the call and folds its three possible endings into one pair: a returned status, a
// CodesigningException, or another std::exception. CodesigningException has its own handler ahead
// of the general one, so its error code is kept and not replaced by -1.
Verdict verdictOf(const std::function<cv::CodesigningVerificationStatus()>& call) {
  Verdict verdict;
  try {
    // A returned status leaves the exception text empty, even when its code is not 0. That is how
    // the tests tell a failure that was returned from one that was thrown.
    verdict.code = call().getErrorCode().value();
  } catch (const cv::CodesigningException& e) {
    verdict.code = e.getErrorCode().value();
    verdict.exception = e.what();
  } catch (const std::exception& e) {
    // None of the case tables expects -1, so an exception from elsewhere, say from the file
    // system, shows up as a code mismatch and keeps its text for the message.
    verdict.code = -1;
    verdict.exception = e.what();
  }
  return verdict;
}

// Brings a report into the same form as the result of a verification call, so that the two can be
// compared field by field. An absent exception becomes the empty string, which is also what the
// other overload leaves for a returned status.
Verdict verdictOf(const cv::VerificationReport& report) {
  return Verdict{report.code.value(), report.exception.value_or("")};
}

// The failed checks as "id:reason" joined by blanks.
std::string failedChecks(const cv::VerificationReport& report) {
  // Entries keep the order of report.checks, so a test that compares this string pins the order of
  // the failures as well as their reasons. An empty string means that no check failed.
  std::string out;
  for (const cv::CheckResult& check : report.checks) {
    if (check.outcome == cv::CheckOutcome::Failed) {
      // The parentheses matter: + binds tighter than ?:, so without them the first failure would
      // append an empty string and the result would stay empty for good.
      out += (out.empty() ? "" : " ") + check.id + ":" + check.reason;
    }
  }
  return out;
}

// Returns a reference into the report, so the report has to outlive it; a report passed as a
// temporary is gone at the end of the full expression. The first check with the id wins. An id
// that is not there throws, which ends the test with the missing id in the message.
const cv::CheckResult& checkOf(const cv::VerificationReport& report, const std::string& id) {
  for (const cv::CheckResult& check : report.checks) {
    if (check.id == id) {
      return check;
    }
  }
  throw std::runtime_error("no check " + id);
}

// The certificates and the folder are made once and shared by all tests of the suite. Since every
// test writes into the same folder, a new test needs file names of its own, or must allow for
// files that are already there.
class Reports : public ::testing::Test {
 protected:
  // The order counts in one place: tsa_ is issued by the root of expired_, so expired_ has to
  // exist first.
  static void SetUpTestSuite() {
    good_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy());
    zy::testing::HierarchyOptions expired;
    // The leaf is valid from 240 hours ago until 1 hour ago. It is expired now but was valid 12
    // hours ago, the time signedBy puts into its time stamps. Moving either end or the stamp must
    // keep that order.
    expired.leaf.notBefore = Time::fromNow(-10 * zy::testing::kDay);
    expired.leaf.notAfter = Time::fromNow(-kHour);
    expired_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy(expired));
    zy::testing::HierarchyOptions unfit;
    // The leaf's key usage names key encipherment alone, so the certificate chains to its root and
    // is in date but is refused as a signer: code 8, signer.key-usage.
    unfit.leaf.keyUsage = zy::testing::KeyUsage{zy::testing::kKeyEncipherment, true};
    unfit_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy(unfit));
    // Issued under expired_->root, so a trust store holding just that root covers both the
    // signer's chain and the time stamp.
    tsa_ = new zy::testing::Cert(
        zy::testing::makeCert(zy::testing::CertOptions::timeStampingLeaf(), &expired_->root));
    // A publisher of its own: another root name and key.
    zy::testing::HierarchyOptions other;
    other.root = zy::testing::CertOptions::rootCa("Other Root CA");
    // The other three hierarchies leave their root options at the defaults. This one changes both
    // name and key, so its root cannot stand in for theirs and serves as the wrong trust store in
    // the untrusted cases.
    other.root.keyIndex = 5;
    other.leaf = zy::testing::CertOptions::codeSigningLeaf("Other Code Signing");
    other_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy(other));
    dir_ = new zy::testing::TempDir();
  }
  // Frees the objects in the reverse order of their creation. The pointers keep their old values,
  // which is harmless as SetUpTestSuite assigns all six before another round of tests.
  static void TearDownTestSuite() {
    delete dir_;
    delete other_;
    delete tsa_;
    delete unfit_;
    delete expired_;
    delete good_;
  }

  // Signs a copy of the sample program under the given name in the shared folder. With stamped
  // set, the time stamp comes from tsa_, so the file verifies against a store with one root only
  // when h is expired_, the one hierarchy that the tests stamp.
  static fs::path signedBy(const std::string& name, const zy::testing::Hierarchy& h,
                           bool stamped = false) {
    zy::testing::SignOptions options;
    if (stamped) {
      options.timestamp =
          zy::testing::testTsa(*tsa_, {}, Time::at(std::time(nullptr) - 12 * kHour));
    }
    return zy::testing::signCopy(*dir_, name, h, options);
  }

  struct Case {
    std::string name;
    fs::path file;
    certs::TrustStore store;
    std::string failed;  // the failed checks of the report
    int code;            // of the status, or of the exception
  };

  // Writes the files and builds the table anew on each call. Two tests call it, so every step has
  // to cope with files left by an earlier call. It reads the shared certificates and folder, and
  // so works only after SetUpTestSuite.
  static std::vector<Case> cases() {
    const fs::path good = signedBy("good", *good_);
    const fs::path tampered = dir_->path() / "tampered";
    // Without overwrite_existing the copy would throw on the second call, when the tampered file
    // of the first is still there. Copying again also undoes the earlier flip, which a second flip
    // would otherwise build on.
    fs::copy_file(good, tampered, fs::copy_options::overwrite_existing);
    // Offset 0x40 is byte 64, just past the header of a 64-bit ELF file. The file can therefore
    // still be read, and the damage comes out as a signature mismatch, code 1, and not as a
    // malformed file, code 14.
    zy::testing::flipByte(tampered, 0x40);
    // The ELF magic, then bytes whose section table lies outside the file.
    const fs::path garbage = dir_->write("garbage", "\177ELF" + std::string(196, 'x'));
    // The two lines make 32 + 48 = 80 bytes, more than the 64 of an ELF header. It is the missing
    // magic and not the length that makes this file "not ELF".
    const fs::path text =
        dir_->write("passwd", std::string("root:x:0:0:root:/root:/bin/bash\n") +
                                  "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n");
    // The sample as it is, without a signature: a well-formed program that gets code 15, apart
    // from the 14 of files that cannot be read as programs.
    Bytes unsignedProgram = zy::testing::readFile(zy::testing::signingSample());
    const fs::path notSigned = dir_->write("not-signed", unsignedProgram);
    const certs::TrustStore goodRoot = zy::testing::trustStoreOf(good_->root);
    const certs::TrustStore expiredRoot = zy::testing::trustStoreOf(expired_->root);
    // Neighbouring rows differ in one thing where they can. "good" and "untrusted" use the same
    // file with different stores; "expired" and "expired, time-stamped" use the same signer and
    // store with and without a stamp, which turns code 5 into 0.
    return {
        {"good", good, goodRoot, "", 0},
        {"tampered", tampered, goodRoot, "signature:signature.mismatch", 1},
        {"untrusted", good, zy::testing::trustStoreOf(other_->root),
         "certificate:chain.untrusted-root", 6},
        {"expired", signedBy("expired", *expired_), expiredRoot, "certificate:signer.expired", 5},
        {"expired, time-stamped", signedBy("stamped", *expired_, true), expiredRoot, "", 0},
        {"not for signing", signedBy("unfit", *unfit_), zy::testing::trustStoreOf(unfit_->root),
         "certificate:signer.key-usage", 8},
        {"missing", dir_->path() / "missing", goodRoot, "file:file.not-found", 14},
        {"malformed", garbage, goodRoot, "file:file.malformed", 14},
        {"not ELF", text, goodRoot, "file:file.not-elf", 14},
        {"empty", dir_->write("empty", std::string()), goodRoot, "file:file.empty", 14},
        {"a folder", dir_->path(), goodRoot, "file:file.not-regular", 14},
        {"not signed", notSigned, goodRoot, "file:file.not-signed", 15},
    };
  }

  static zy::testing::Hierarchy* good_;
  static zy::testing::Hierarchy* expired_;
  static zy::testing::Hierarchy* unfit_;
  static zy::testing::Cert* tsa_;
  static zy::testing::Hierarchy* other_;
  static zy::testing::TempDir* dir_;
};
// Static members declared in the class need these definitions to link. They stay null until
// SetUpTestSuite runs.
zy::testing::Hierarchy* Reports::good_ = nullptr;
zy::testing::Hierarchy* Reports::expired_ = nullptr;
zy::testing::Hierarchy* Reports::unfit_ = nullptr;
zy::testing::Cert* Reports::tsa_ = nullptr;
zy::testing::Hierarchy* Reports::other_ = nullptr;
zy::testing::TempDir* Reports::dir_ = nullptr;

// Verifies each file twice, once through the verification function and once through the report,
// and holds the two against each other. Pinning is skipped, so that the file, the certificate or
// the signature decides the result.
TEST_F(Reports, SignedFilesGiveTheVerdictOfTheVerificationAndSayWhichCheckFailed) {
  const cv::PinningVerifier skip = cv::createPinningVerifier(cv::PinningID::SkipPinning);
  for (const Case& c : cases()) {
    const fl::filesystem::path path = zy::testing::libraryPath(c.file);
    const Verdict verified =
        verdictOf([&] { return cv::verifyCodesignedBinary(path, skip, c.store); });
    const cv::VerificationReport report = cv::reportCodesignedBinary(path, skip, c.store);
    // Pins the expected code itself. Comparing the two functions with each other would not notice
    // both going wrong in the same way.
    EXPECT_EQ(verified.code, c.code) << c.name;
    EXPECT_EQ(verdictOf(report).code, verified.code) << c.name;
    EXPECT_EQ(verdictOf(report).exception, verified.exception) << c.name;
    // Code 0 alone is not enough: the report may call the file properly signed only if nothing was
    // thrown either.
    EXPECT_EQ(report.isProperlyCodesigned(), verified.code == 0 && verified.exception.empty())
        << c.name;
    EXPECT_EQ(failedChecks(report), c.failed) << c.name;
  }
}

// A file that cannot be read as a signed file keeps its code and exception;
// the file check says what is wrong with it in plain words.
TEST_F(Reports, FilesThatCannotBeReadSayWhyInPlainWords) {
  const cv::PinningVerifier skip = cv::createPinningVerifier(cv::PinningID::SkipPinning);
  const certs::TrustStore store = zy::testing::trustStoreOf(good_->root);
  const fs::path fifo = dir_->path() / "fifo";
  // A plain blocking open of a FIFO for reading waits for a writer, and there is none here, so a
  // report that opened it that way would hang. mkfifo fails if the name exists, so this name can
  // be made only once in the shared folder.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct FileCase {
    const char* name;
    fs::path file;
    const char* failed;
    const char* text;
  };
  // "below a file" uses a regular file as a folder, which fails with another system error than a
  // missing name but gets the same reason. In the last row, 4 + 60 bytes fill a 64-byte header
  // exactly (0x40). Each 'x' is 0x78, so the 8-byte e_shoff reads 0x7878787878787878 and the
  // 2-byte e_shnum reads 0x7878 = 30840.
  const FileCase fileCases[] = {
      {"missing", dir_->path() / "nothing-here", "file:file.not-found",
       "cannot open the file: No such file or directory"},
      {"below a file", dir_->write("plain", std::string("x")) / "below", "file:file.not-found",
       "cannot open the file: Not a directory"},
      {"a folder", dir_->path(), "file:file.not-regular", "the file is not a regular file"},
      {"a FIFO", fifo, "file:file.not-regular", "the file is not a regular file"},
      {"empty", dir_->write("nothing", std::string()), "file:file.empty", "the file is empty"},
      {"text", dir_->write("text", std::string("root:x:0:0:root:/root:/bin/bash\n")),
       "file:file.not-elf", "the file is not an ELF file"},
      {"shorter than an ELF header", dir_->write("short", std::string("\177EL")),
       "file:file.not-elf", "the file is not an ELF file"},
      {"ELF, section table outside", dir_->write("outside", "\177ELF" + std::string(60, 'x')),
       "file:file.malformed",
       "Malformed ELF: section header table outside the file: e_shoff = 0x7878787878787878, "
       "e_shnum = 30840, file size = 0x40"},
  };
  for (const FileCase& c : fileCases) {
    const cv::VerificationReport report =
        cv::reportCodesignedBinary(zy::testing::libraryPath(c.file), skip, store);
    EXPECT_EQ(report.code.value(), 14) << c.name;
    // Code and exception text are the same for every row; only the reason and text of the file
    // check tell the rows apart.
    EXPECT_EQ(report.exception.value_or(""), "Invalid Binary: 14") << c.name;
    EXPECT_EQ(failedChecks(report), c.failed) << c.name;
    EXPECT_EQ(checkOf(report, "file").text, c.text) << c.name;
  }
}

// An open descriptor, closed at the end of the test.
struct OpenFd {
  explicit OpenFd(int value) : fd(value) {}
  ~OpenFd() {
    // A failed open is kept as -1 and handed to the report like any other value, so there may be
    // nothing to close.
    if (fd >= 0) {
      ::close(fd);
    }
  }
  // Two copies would close the same number twice, and the second close could hit an unrelated file
  // that had been given the number in the meantime.
  OpenFd(const OpenFd&) = delete;
  OpenFd& operator=(const OpenFd&) = delete;
  int fd;
};

// Takes the same cases through open descriptors. The folder opens read-only like a file, so it
// still gets its own reason, file.not-regular. The missing file opens as -1: its code stays 14,
// but its reason becomes file.unreadable where the name gave file.not-found.
TEST_F(Reports, DescriptorsGiveTheVerdictOfTheirNames) {
  const cv::PinningVerifier skip = cv::createPinningVerifier(cv::PinningID::SkipPinning);
  for (const Case& c : cases()) {
    const cv::VerificationReport byName =
        cv::reportCodesignedBinary(zy::testing::libraryPath(c.file), skip, c.store);
    const OpenFd opened(::open(c.file.c_str(), O_RDONLY | O_CLOEXEC));
    const cv::VerificationReport byFd = cv::reportCodesignedBinary(opened.fd, skip, c.store);
    EXPECT_EQ(byFd.code.value(), c.code) << c.name;
    EXPECT_EQ(verdictOf(byFd).exception, verdictOf(byName).exception) << c.name;
    // A name that leads nowhere gives no descriptor, which tells no reason.
    EXPECT_EQ(failedChecks(byFd), opened.fd < 0 ? "file:file.unreadable" : c.failed) << c.name;
  }
  // Under a policy, too.
  const fs::path good = signedBy("by-descriptor-under-policy", *good_);
  // The policy accepts one signer, "main", by the SHA-256 fingerprint of the good leaf. That name
  // must come back as policySigner.
  const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(
      "[[signer]]\nname = \"main\"\n[signer.leaf]\nsha256 = [\"" +
      zy::testing::toHex(good_->leaf.fingerprint(zy::testing::Digest::Sha256)) + "\"]\n");
  const OpenFd opened(::open(good.c_str(), O_RDONLY | O_CLOEXEC));
  const cv::VerificationReport underPolicy =
      cv::reportCodesignedBinary(opened.fd, policy, zy::testing::trustStoreOf(good_->root));
  EXPECT_TRUE(underPolicy.isProperlyCodesigned()) << failedChecks(underPolicy);
  EXPECT_EQ(underPolicy.policy.policySigner, "main");
  // Uses the same descriptor again, so the first report must have left it usable. The policy still
  // matches the leaf; only the store has changed, and the chain check refuses it.
  const cv::VerificationReport refused =
      cv::reportCodesignedBinary(opened.fd, policy, zy::testing::trustStoreOf(other_->root));
  EXPECT_EQ(failedChecks(refused), "certificate:chain.untrusted-root");
}

TEST_F(Reports, DescriptorsThatAreNoOpenReadableFileFailAsTheirNamesWould) {
  const fs::path good = signedBy("by-descriptor", *good_);
  const certs::TrustStore store = zy::testing::trustStoreOf(good_->root);
  const cv::FingerprintStore pinned = zy::testing::fingerprintsOf(good_->leaf);
  const std::string folder = dir_->path().string();
  // An O_PATH descriptor names a file without giving access to its content, so it can be examined
  // but not read. The write-only one is opened without O_TRUNC, which leaves the signed file whole
  // for the checks further down.
  const OpenFd pathOnly(::open(good.c_str(), O_PATH | O_CLOEXEC));
  const OpenFd writeOnly(::open(good.c_str(), O_WRONLY | O_CLOEXEC));
  const OpenFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct DescriptorCase {
    const char* name;
    int fd;
    const char* failed;  // the failed check and its reason
    const char* text;    // of the failed file check
  };
  // If one of the opens above had failed, its row would carry -1 and get the text of the first
  // row, so the exact texts also show that each descriptor was of the intended kind.
  const DescriptorCase descriptorCases[] = {
      {"no descriptor", -1, "file:file.unreadable", "Unable to get stat of bundle."},
      {"path only", pathOnly.fd, "file:file.unreadable", "the descriptor is not open for reading"},
      {"write only", writeOnly.fd, "file:file.unreadable",
       "the descriptor is not open for reading"},
      {"directory", directory.fd, "file:file.not-regular", "the file is not a regular file"},
  };
  for (const DescriptorCase& c : descriptorCases) {
    const cv::VerificationReport report = cv::reportCodesignedBinary(c.fd, pinned, store);
    EXPECT_EQ(report.code.value(), 14) << c.name;
    EXPECT_EQ(report.exception.value_or(""), "Invalid Binary: 14") << c.name;
    EXPECT_EQ(failedChecks(report), c.failed) << c.name;
    EXPECT_EQ(checkOf(report, "file").text, c.text) << c.name;
  }

  // The caller's descriptor is left open, at its offset.
  const OpenFd readable(::open(good.c_str(), O_RDONLY | O_CLOEXEC));
  // The offset is not 0, so that a report which rewinds the descriptor is noticed as well as one
  // which reads on from it. The second round shows that the first left the descriptor usable.
  ASSERT_EQ(::lseek(readable.fd, 7, SEEK_SET), 7);
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(cv::reportCodesignedBinary(readable.fd, pinned, store).isProperlyCodesigned());
  }
  EXPECT_EQ(::lseek(readable.fd, 0, SEEK_CUR), 7);
  // F_GETFD would give -1 on a closed descriptor. FD_CLOEXEC shows that the flag set at opening is
  // still there too.
  EXPECT_EQ(::fcntl(readable.fd, F_GETFD), FD_CLOEXEC);
}

TEST_F(Reports, FingerprintStoreCallersSeePinningAsCode9WithTheFingerprintLookedFor) {
  const fs::path good = signedBy("pinned", *good_);
  const fl::filesystem::path path = zy::testing::libraryPath(good);
  const certs::TrustStore store = zy::testing::trustStoreOf(good_->root);
  // The file and store stay the same and the chain is trusted, so the pinned fingerprint alone
  // decides: the signer's own leaf gives 0, the other publisher's gives 9.
  for (const auto* pinned : {&good_->leaf, &other_->leaf}) {
    const cv::FingerprintStore fingerprints = zy::testing::fingerprintsOf(*pinned);
    const Verdict verified =
        verdictOf([&] { return cv::verifyCodesignedBinary(path, fingerprints, store); });
    const cv::VerificationReport report = cv::reportCodesignedBinary(path, fingerprints, store);
    EXPECT_EQ(report.code.value(), verified.code);
    EXPECT_EQ(report.code.value(), pinned == &good_->leaf ? 0 : 9);
  }
  const cv::VerificationReport unpinned =
      cv::reportCodesignedBinary(path, zy::testing::fingerprintsOf(other_->leaf), store);
  EXPECT_EQ(failedChecks(unpinned), "pinning:pinning.fingerprint-not-listed");
  // The text must name the fingerprint of the certificate that signed the file, not the one in the
  // store, so that a reader can see which value was missing from the list.
  const std::string looked =
      zy::testing::toHex(good_->leaf.fingerprint(zy::testing::Digest::Sha256));
  EXPECT_NE(checkOf(unpinned, "pinning").text.find(looked), std::string::npos)
      << checkOf(unpinned, "pinning").text;
}

// Uses the expired but time-stamped signer because a successful report of it fills in everything:
// signer, certificate path and time stamp.
TEST_F(Reports, WhatWasFoundOnTheWay) {
  const fs::path stamped = signedBy("found", *expired_, true);
  const cv::VerificationReport report = cv::reportCodesignedBinary(
      zy::testing::libraryPath(stamped), cv::createPinningVerifier(cv::PinningID::SkipPinning),
      zy::testing::trustStoreOf(expired_->root));
  ASSERT_TRUE(report.isProperlyCodesigned()) << failedChecks(report);
  // Stops the test if there is no signer, since the lines below read through the optional. The
  // time stamp is guarded in the same way further down.
  ASSERT_TRUE(report.signer);
  EXPECT_EQ(report.signer->sha256,
            zy::testing::toHex(expired_->leaf.fingerprint(zy::testing::Digest::Sha256)));
  EXPECT_EQ(report.signer->serialNumber, expired_->leaf.serialHex());
  EXPECT_EQ(report.signer->keyType, "RSA");
  EXPECT_EQ(report.signer->keyBits, 2048u);
  EXPECT_EQ(report.signer->notAfter, expired_->leaf.notAfterEpoch());
  EXPECT_EQ(report.signer->extendedKeyUsages, std::vector<std::string>{"1.3.6.1.5.5.7.3.3"});

  // Leaf, intermediate, root.
  ASSERT_EQ(report.path.size(), 3u);
  // The path starts with the signer's own certificate, so index 0 repeats it, index 1 is its
  // issuer and index 2 the trusted root.
  EXPECT_EQ(report.path[0].sha256, report.signer->sha256);
  EXPECT_EQ(
      report.path[1].sha256,
      zy::testing::toHex(expired_->intermediates[0].fingerprint(zy::testing::Digest::Sha256)));
  EXPECT_EQ(report.path[2].sha256,
            zy::testing::toHex(expired_->root.fingerprint(zy::testing::Digest::Sha256)));

  ASSERT_TRUE(report.timestamp);
  EXPECT_TRUE(report.timestamp->verified);
  // The clock is read once when signing and again here, so the two values differ by the time the
  // steps between took. Five seconds allow for that.
  EXPECT_NEAR(static_cast<double>(*report.timestamp->genTime),
              static_cast<double>(std::time(nullptr) - 12 * kHour), 5.0);
  EXPECT_EQ(report.timestamp->imprintAlgorithm, "SHA-512");
  EXPECT_EQ(report.timestamp->policy, zy::testing::oid::kTestPolicy);
  EXPECT_EQ(report.timestamp->serialNumber, "01");
  EXPECT_NE(report.timestamp->tsaSubject.find("Test Time Stamping"), std::string::npos);
  EXPECT_EQ(checkOf(report, "timestamp").outcome, cv::CheckOutcome::Passed);
  // The leaf ended an hour ago, so the certificate check can pass only by using the stamped time
  // of 12 hours ago, and its text has to say so.
  EXPECT_NE(checkOf(report, "certificate").text.find("validated at the signing time"),
            std::string::npos);
  EXPECT_EQ(report.policy.trustStore, "caller");
}

// Breaks two things at once, the pinned fingerprint and the signed content, to show that one
// failure does not hide the other.
TEST_F(Reports, ChecksAfterTheFirstFailureAreStillReported) {
  // Tampered and unpinned: pinning decides, the signature failure is still there.
  const fs::path tampered = dir_->path() / "tampered-unpinned";
  fs::copy_file(signedBy("base", *good_), tampered, fs::copy_options::overwrite_existing);
  zy::testing::flipByte(tampered, 0x40);
  const cv::VerificationReport report = cv::reportCodesignedBinary(
      zy::testing::libraryPath(tampered), zy::testing::fingerprintsOf(other_->leaf),
      zy::testing::trustStoreOf(good_->root));
  // Of the two failures, pinning comes first in the list and gives the code: 9, not the 1 of a
  // signature mismatch.
  EXPECT_EQ(report.code.value(), 9);
  EXPECT_EQ(failedChecks(report),
            "pinning:pinning.fingerprint-not-listed signature:signature.mismatch");
  EXPECT_EQ(checkOf(report, "certificate").outcome, cv::CheckOutcome::Passed);
  // A missing time stamp has a reason of its own but is not a failure, as the list of failed
  // checks above does not name it.
  EXPECT_EQ(checkOf(report, "timestamp").reason, "timestamp.absent");
}

// Checks detached signatures over data given as a vector and as a stream, with pinning skipped and
// with a fingerprint store, against the verdict of verify for the same input.
TEST_F(Reports, DetachedDataInEveryFormGivesTheVerdictOfVerify) {
  const Bytes data = {1, 2, 3, 4, 5};
  const Bytes goodSignature =
      zy::testing::signData(good_->leaf.key(), zy::testing::Digest::Sha256, data);
  Bytes badSignature = goodSignature;
  // Changes one bit and keeps the length, so the signature is wrong in value and not in size.
  badSignature[10] ^= 1;
  const certs::X509Certificate leaf(good_->leaf.pem());
  const certs::X509CertificateChain chain(zy::testing::chainPemOf(*good_));
  // Method and digest have to match how goodSignature was made, with SHA-256. Revocation lists are
  // neither checked nor downloaded, so the test needs no network.
  const cv::CodesigningVerificationOptions options(
      foundation::crypto::utils::SignatureMethod::RSA2048,
      foundation::crypto::utils::DigestMethod::SHA256,
      foundation::crypto::utils::RSAPaddingMode::PKCS1v15Signature,
      certs::CertificateValidationOptions(
          certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::No,
          certs::AllowRevokedCertificate::Yes, certs::CheckCRL::No, certs::DownloadCRL::No));
  const cv::PinningVerifier skip = cv::createPinningVerifier(cv::PinningID::SkipPinning);
  const cv::FingerprintStore otherLeaf = zy::testing::fingerprintsOf(other_->leaf);
  struct Row {
    const char* name;
    // Points at the two signatures above, which outlive the table.
    const Bytes* signature;
    certs::TrustStore store;
    std::string failed;
  };
  const Row rows[] = {
      {"good", &goodSignature, zy::testing::trustStoreOf(good_->root), ""},
      {"bad signature", &badSignature, zy::testing::trustStoreOf(good_->root),
       "signature:signature.mismatch"},
      {"untrusted", &goodSignature, zy::testing::trustStoreOf(other_->root),
       "certificate:chain.untrusted-root"},
  };
  for (const Row& row : rows) {
    // A fresh copy for each row, so that nothing done to it can reach the next row or the stream,
    // which is filled from data.
    Bytes vectorData = data;
    const Verdict verified = verdictOf([&] {
      return cv::verify(vectorData, *row.signature, std::nullopt, leaf, chain, skip, row.store,
                        options);
    });
    const cv::VerificationReport vectorReport = cv::reportSignedData(
        vectorData, *row.signature, std::nullopt, leaf, chain, skip, row.store, options);
    std::istringstream text(std::string(data.begin(), data.end()));
    std::istream& stream = text;
    const cv::VerificationReport streamReport = cv::reportSignedData(
        stream, *row.signature, std::nullopt, leaf, chain, skip, row.store, options);
    EXPECT_EQ(vectorReport.code.value(), verified.code) << row.name;
    EXPECT_EQ(streamReport.code.value(), verified.code) << row.name;
    EXPECT_EQ(failedChecks(vectorReport), row.failed) << row.name;
    EXPECT_EQ(failedChecks(streamReport), row.failed) << row.name;

    const Verdict fingerprinted = verdictOf([&] {
      // The order of arguments differs between the overloads: here the trust store comes before
      // the fingerprints, while above the pinning verifier comes before the trust store.
      return cv::verify(vectorData, *row.signature, std::nullopt, leaf, chain, row.store, otherLeaf,
                        options);
    });
    const cv::VerificationReport fingerprintReport = cv::reportSignedData(
        vectorData, *row.signature, std::nullopt, leaf, chain, row.store, otherLeaf, options);
    EXPECT_EQ(fingerprintReport.code.value(), fingerprinted.code) << row.name;
    // The pinned leaf is the wrong one in every row, and pinning decides first: the bad signature
    // and the untrusted root also give 9, not 1 and 6.
    EXPECT_EQ(fingerprintReport.code.value(), 9) << row.name;
  }
}

}  // namespace
