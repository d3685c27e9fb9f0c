// zycodesign verify with several files and with --json: results in the
// order of the arguments, the exit status over all of them, and JSON Lines
// that a strict outside parser (python3's json module) reads back.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "json_lines.hpp"
#include "signed_files.hpp"
#include "signer_files.hpp"
#include "test_pki.hpp"
#include "tool_runner.hpp"

namespace {

namespace fs = std::filesystem;
using zy::testing::jsonText;
using zy::testing::runTool;
using zy::testing::Time;
using zy::testing::ToolResult;

// The members verify --json printed before it printed its report; they
// keep their names, order and values.
const std::vector<std::string> kMembers = {
    "file",          "properlyCodesigned",      "code",        "errorMessage",
    "signerSubject", "signerSha256Fingerprint", "signingTime", "timestampVerified"};

std::vector<std::string> parsedJsonLines(const std::string& output) {
  return zy::testing::parsedJsonLines(output, kMembers);
}

// One result as json_lines_check.py prints it back with kMembers: keys
// sorted, ", " and ": " between items, non-ASCII as \u escapes. Each
// argument is a JSON literal.
struct Expected {
  std::string code;
  std::string errorMessage;
  std::string file;
  std::string properlyCodesigned;
  std::string signerSha256Fingerprint;
  std::string signerSubject;
  std::string signingTime = "null";
  std::string timestampVerified = "false";

  std::string line() const {
    return "{\"code\": " + code + ", \"errorMessage\": " + errorMessage + ", \"file\": " + file +
           ", \"properlyCodesigned\": " + properlyCodesigned +
           ", \"signerSha256Fingerprint\": " + signerSha256Fingerprint +
           ", \"signerSubject\": " + signerSubject + ", \"signingTime\": " + signingTime +
           ", \"timestampVerified\": " + timestampVerified + "}";
  }
};

// "YYYY-MM-DDTHH:MM:SSZ" of a time, formatted here on its own.
std::string rfc3339(std::time_t t) {
  std::tm fields{};
  gmtime_r(&t, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
  return text;
}

class ZycodesignVerify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zy::testing::TempDir();
    signer_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy());
    files_ = new zy::testing::SignerFiles(*dir_, "signer", *signer_);
    signed_ = zy::testing::signCopy(*dir_, "signed", *signer_).string();
    fingerprint_ =
        jsonText(zy::testing::toHex(signer_->leaf.fingerprint(zy::testing::Digest::Sha256)));
  }
  static void TearDownTestSuite() {
    delete files_;
    delete signer_;
    delete dir_;
  }

  // verify ARGS... against the test root, without pinning.
  static ToolResult verify(std::vector<std::string> args, const std::string& root = {}) {
    args.insert(args.begin(), {"verify", "--pinning", "skip", "--trust-store",
                               root.empty() ? files_->root : root});
    return runTool(args);
  }
  static std::string path(const std::string& name) { return (dir_->path() / name).string(); }
  // A copy of the signed file under `name`.
  static std::string copyOfSigned(const std::string& name) {
    const std::string copy = path(name);
    fs::copy_file(signed_, copy, fs::copy_options::overwrite_existing);
    return copy;
  }

  static zy::testing::TempDir* dir_;
  static zy::testing::Hierarchy* signer_;
  static zy::testing::SignerFiles* files_;
  static std::string signed_;
  static std::string fingerprint_;
};
zy::testing::TempDir* ZycodesignVerify::dir_ = nullptr;
zy::testing::Hierarchy* ZycodesignVerify::signer_ = nullptr;
zy::testing::SignerFiles* ZycodesignVerify::files_ = nullptr;
std::string ZycodesignVerify::signed_;
std::string ZycodesignVerify::fingerprint_;

TEST_F(ZycodesignVerify, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"verify"}, "verify needs at least one file"},
      {{"verify", "--json"}, "verify needs at least one file"},
      {{"verify", "--jobs", "0", signed_}, "--jobs needs a number from 1 to 64"},
      {{"verify", "--jobs", "65", signed_}, "--jobs needs a number from 1 to 64"},
      {{"verify", "--jobs", "two", signed_}, "--jobs needs a number from 1 to 64"},
      {{"verify", "--json", "--json", signed_}, "option '--json' given twice"},
      {{"verify", "--jobs"}, "option '--jobs' needs a value"},
  };
  for (const Case& c : cases) {
    const ToolResult result = runTool(c.args);
    EXPECT_EQ(result.exitCode, 2) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "") << c.message;
  }
  // After "--" everything is a file, even a name that looks like an option.
  const ToolResult dashed = verify({"--", "--json"});
  EXPECT_EQ(dashed.exitCode, 2);
  EXPECT_EQ(dashed.out,
            "--json: NOT properly codesigned (Invalid Binary: 14: the file cannot be read)\n"
            "  file: failed (file.not-found): cannot open --json: No such file or directory\n");
}

TEST_F(ZycodesignVerify, JsonForAValidATamperedAndAMissingFile) {
  const std::string tampered = copyOfSigned("tampered");
  zy::testing::flipByte(tampered, 0x100);  // in the program headers
  const std::string missing = path("missing");

  const ToolResult result = verify({"--json", signed_, tampered, missing});
  EXPECT_EQ(result.exitCode, 2) << result.err;  // the missing file
  const std::string subject = jsonText("CN=Test Code Signing,OU=Code Signing,O=Test PKI,C=DE");
  const std::vector<std::string> expected = {
      Expected{"0", "null", jsonText(signed_), "true", fingerprint_, subject}.line(),
      Expected{"1", jsonText("Error 1: "), jsonText(tampered), "false", fingerprint_, subject}
          .line(),
      Expected{"14", jsonText("Invalid Binary: 14"), jsonText(missing), "false", "null", "null"}
          .line(),
  };
  EXPECT_EQ(parsedJsonLines(result.out), expected);

  const ToolResult alone = verify({"--json", signed_});
  EXPECT_EQ(alone.exitCode, 0) << alone.err;
  EXPECT_EQ(parsedJsonLines(alone.out), std::vector<std::string>{expected[0]});
}

TEST_F(ZycodesignVerify, JsonSigningTimeOnlyFromAVerifiedTimestamp) {
  // A signer that expired an hour ago, stamped twelve hours ago by a TSA
  // under the same root.
  zy::testing::HierarchyOptions options;
  options.leaf.notBefore = Time::fromNow(-10 * zy::testing::kDay);
  options.leaf.notAfter = Time::fromNow(-3600);
  const zy::testing::Hierarchy expired = zy::testing::makeHierarchy(options);
  const zy::testing::Cert tsaCa = zy::testing::makeCert(
      zy::testing::CertOptions::intermediateCa("Test TSA CA", 1), &expired.root);
  const zy::testing::Cert tsa =
      zy::testing::makeCert(zy::testing::CertOptions::timeStampingLeaf(), &tsaCa);
  const std::string root = dir_->write("expired-root.pem", expired.root.pem()).string();
  const std::time_t stampedAt = std::time(nullptr) - 12 * 3600;

  zy::testing::SignOptions good;
  good.timestamp = zy::testing::testTsa(tsa, {tsaCa}, Time::at(stampedAt));
  zy::testing::SignOptions wrongImprint;
  wrongImprint.timestamp =
      zy::testing::testTsa(tsa, {tsaCa}, Time::at(stampedAt),
                           [](zy::testing::TimeStampOptions& o) { o.imprint.assign(64, 0x11); });
  const std::string stamped = zy::testing::signCopy(*dir_, "stamped", expired, good).string();
  const std::string misstamped =
      zy::testing::signCopy(*dir_, "misstamped", expired, wrongImprint).string();

  const ToolResult result = verify({"--json", stamped, misstamped}, root);
  EXPECT_EQ(result.exitCode, 1) << result.err;
  const std::string fingerprint =
      jsonText(zy::testing::toHex(expired.leaf.fingerprint(zy::testing::Digest::Sha256)));
  const std::string subject = jsonText("CN=Test Code Signing,OU=Code Signing,O=Test PKI,C=DE");
  const std::vector<std::string> expected = {
      Expected{"0", "null", jsonText(stamped), "true", fingerprint, subject,
               jsonText(rfc3339(stampedAt)), "true"}
          .line(),
      Expected{"5", jsonText("Error 5: "), jsonText(misstamped), "false", fingerprint, subject}
          .line(),
  };
  EXPECT_EQ(parsedJsonLines(result.out), expected);
}

TEST_F(ZycodesignVerify, JsonOfStrangeFileNames) {
  // Quote, backslash, newline, tab, other control characters, non-ASCII
  // letters and U+2028: all verified, each name given back exactly.
  const std::string strange = copyOfSigned("we\"ird\\na\nme\t\x01\x7f\xc3\xa9\xe2\x80\xa8");
  // Not UTF-8 (a stray byte, an overlong '/', a surrogate, a sequence cut
  // short): a Linux name is bytes, and the file it names verifies like any
  // other; the JSON stays valid, with one U+FFFD for each byte that fits no
  // UTF-8 sequence and one for the sequence cut short.
  const std::string notUtf8 = copyOfSigned("bad\xff|\xc0\xaf|\xed\xa0\x80|\xe2\x82");

  const ToolResult result = verify({"--json", strange, notUtf8});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::vector<std::string> lines = parsedJsonLines(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  // As written: U+007F and U+2028 escaped (invisible or a line break to
  // JavaScript and to some readers of lines), other non-ASCII text as UTF-8.
  EXPECT_NE(result.out.find("\\t\\u0001\\u007f\xc3\xa9\\u2028\","), std::string::npos)
      << result.out;
  const std::string folder = dir_->path().string();
  const std::string subject = jsonText("CN=Test Code Signing,OU=Code Signing,O=Test PKI,C=DE");
  EXPECT_EQ(lines[0],
            (Expected{"0", "null",
                      jsonText(folder + "/we\\\"ird\\\\na\\nme\\t\\u0001\\u007f\\u00e9\\u2028"),
                      "true", fingerprint_, subject}
                 .line()));
  EXPECT_EQ(lines[1],
            (Expected{"0", "null",
                      "\"" + folder + "/bad\\ufffd|\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd|\\ufffd\"",
                      "true", fingerprint_, subject}
                 .line()));

  // In text, the name as it is: its bytes.
  const ToolResult text = verify({notUtf8});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, notUtf8 + ": properly codesigned\n");
}

TEST_F(ZycodesignVerify, SeveralFilesInArgumentOrderWithOneExitStatus) {
  // A large file first, so that the small ones after it are likely to finish
  // before it; the output keeps the order of the arguments all the same.
  zy::testing::Bytes large = zy::testing::readFile(zy::testing::signingSample());
  large.resize(large.size() + (std::size_t{16} << 20), 0);
  zy::testing::SignOptions fromLarge;
  fromLarge.input = dir_->write("large-input", large);
  const std::string big = zy::testing::signCopy(*dir_, "large", *signer_, fromLarge).string();
  const std::string missing = path("not-there");
  const std::string unsigned_ = zy::testing::signingSample().string();

  const std::string expected =
      big + ": properly codesigned\n" + missing +
      ": NOT properly codesigned (Invalid Binary: 14: the file cannot be read)\n"
      "  file: failed (file.not-found): cannot open " +
      missing + ": No such file or directory\n" + signed_ + ": properly codesigned\n" + unsigned_ +
      ": NOT properly codesigned (Invalid Binary: 15: the file is not signed)\n"
      "  file: failed (file.not-signed): Bundle is not signed\n" +
      signed_ + ": properly codesigned\n";
  for (const char* jobs : {"1", "4"}) {
    const ToolResult mixed = verify({"--jobs", jobs, big, missing, signed_, unsigned_, signed_});
    // The missing file makes it a set-up error.
    EXPECT_EQ(mixed.exitCode, 2) << jobs;
    EXPECT_EQ(mixed.out, expected) << jobs;
  }
  const ToolResult passed = verify({big, signed_, big});
  EXPECT_EQ(passed.exitCode, 0) << passed.out << passed.err;
  EXPECT_EQ(passed.out, big + ": properly codesigned\n" + signed_ + ": properly codesigned\n" +
                            big + ": properly codesigned\n");
}

}  // namespace
