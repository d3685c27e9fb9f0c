// The "Invalid binary" record of a failed signed file: the host's path with
// its control bytes escaped, so that a file name cannot forge a second line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/report.hpp>
#include <codesigning_verifier/verify.hpp>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "signed_files.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace fs = std::filesystem;

struct EscapeCase {
  const char* label;
  std::string name;     // the file name the host passes
  std::string written;  // how the record shows it
};

// Newline and tab get their short escapes, the other control bytes and delete become \x with two
// lowercase hex digits. Bytes from 0x80 up and the backslash itself stay as they are.
const std::vector<EscapeCase> kEscapes = {
    {"newline", "two\nlines", "two\\nlines"},
    {"tab", "a\tb", "a\\tb"},
    {"carriage return is hex", "a\rb", "a\\x0db"},
    {"escape sequence", "\x1b[31mred", "\\x1b[31mred"},
    {"lowest and highest control bytes", "\x01-\x1f", "\\x01-\\x1f"},
    {"delete", "del\x7f", "del\\x7f"},
    {"utf-8 kept byte for byte", "\xc3\xbc\n\xe2\x82\xac\xf0\x9f\x94\x91",
     "\xc3\xbc\\n\xe2\x82\xac\xf0\x9f\x94\x91"},
    {"printable ascii kept", "a\\n 'q' ~!", "a\\n 'q' ~!"},
};

// None of the named files is created, so each verification ends in an exception; the record with
// code 14 must have been logged all the same, and be the only one.
TEST(InvalidSignedFileLog, ControlBytesOfThePathAreEscaped) {
  const zy::testing::TempDir dir;
  const auto pinning = cv::createPinningVerifier(cv::PinningID::SkipPinning);
  const foundation::certificates::TrustStore store;
  for (const EscapeCase& c : kEscapes) {
    SCOPED_TRACE(c.label);
    const fs::path missing = dir.path() / c.name;
    // A fresh capture for each case, so that the comparison sees the record of this name alone.
    zy::testing::LogCapture capture;
    EXPECT_THROW(cv::verifyCodesignedBinary(zy::testing::libraryPath(missing), pinning, store),
                 cv::CodesigningException);
    EXPECT_EQ(capture.texts(),
              std::vector<std::string>{"Invalid binary: '14' (path: '" + dir.path().string() + "/" +
                                       c.written + "')"});
  }
}

// The file name carries a complete forged record with code 0 after its newline. In the expected
// text that newline is a backslash and an n, which keeps the forgery inside the path of the real
// record with code 1.
TEST(InvalidSignedFileLog, NewlineInTheNameOfAFailingFileGivesOneRecordOfOneLine) {
  const zy::testing::TempDir dir;
  const zy::testing::Hierarchy h = zy::testing::makeHierarchy();
  const fs::path file = zy::testing::signCopy(dir, "signed\nInvalid binary: '0' (path: 'x')", h);
  zy::testing::flipByte(file, 0x20);  // e_phoff: signed, so the signature no longer matches
  // Started only after the file is signed and changed, so it holds just what the verification
  // logs.
  zy::testing::LogCapture capture;
  const auto status = cv::verifyCodesignedBinary(
      zy::testing::libraryPath(file), cv::createPinningVerifier(cv::PinningID::SkipPinning),
      zy::testing::trustStoreOf(h.root));
  // A signature that does not match is returned as a status, whereas the missing files above end
  // in an exception. It also logs two records, the artifact's before the binary's.
  EXPECT_EQ(status.getErrorCode().value(), 1);
  EXPECT_EQ(capture.texts(),
            (std::vector<std::string>{"Invalid artifact: '1'",
                                      "Invalid binary: '1' (path: '" + dir.path().string() +
                                          "/signed\\nInvalid binary: '0' (path: 'x')')"}));
}

// The call gets only a descriptor, so the path in the record has to be found from it. The byte
// 0xff must come through unchanged while the newline after it is escaped.
TEST(InvalidSignedFileLog, AFileVerifiedByDescriptorIsNamedAsTheKernelNamesIt) {
  const zy::testing::TempDir dir;
  const zy::testing::Hierarchy h = zy::testing::makeHierarchy();
  // A name that is not UTF-8 and holds a newline, kept as bytes.
  const fs::path file = zy::testing::signCopy(dir, "by-fd\xff\n", h);
  zy::testing::flipByte(file, 0x20);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  zy::testing::LogCapture capture;
  const cv::VerificationReport report = cv::reportCodesignedBinary(
      fd, cv::createPinningVerifier(cv::PinningID::SkipPinning), zy::testing::trustStoreOf(h.root));
  ::close(fd);
  EXPECT_EQ(report.code.value(), 1);
  EXPECT_EQ(capture.texts(),
            (std::vector<std::string>{
                "Invalid artifact: '1'",
                "Invalid binary: '1' (path: '" + dir.path().string() + "/by-fd\xff\\n')"}));

  // A descriptor that is not open has no path, so the record names its number instead. The call
  // must also return normally, since an exception escaping here would fail the test.
  zy::testing::LogCapture closed;
  cv::reportCodesignedBinary(-1, cv::createPinningVerifier(cv::PinningID::SkipPinning),
                             zy::testing::trustStoreOf(h.root));
  EXPECT_EQ(closed.texts(),
            std::vector<std::string>{"Invalid binary: '14' (path: 'descriptor -1')"});
}

}  // namespace
