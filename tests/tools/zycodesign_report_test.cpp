// zycodesign's account of a verification: the failed checks under each
// file's line, every check with --verbose, the report in --json (read back
// by python3's json module), inspect with the verdict, the policy in force
// on stderr, and the exit statuses 0, 1 and 2.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json_lines.hpp"
#include "signed_files.hpp"
#include "signer_files.hpp"
#include "temp_install.hpp"
#include "test_pki.hpp"
#include "tool_runner.hpp"

namespace {

namespace fs = std::filesystem;
using zy::testing::jsonText;
using zy::testing::parsedJsonLines;
using zy::testing::runTool;
using zy::testing::SignerFiles;
using zy::testing::Time;
using zy::testing::ToolResult;

// Compared character for character with the subjects in the tool's JSON, so the attribute order,
// CN first and C last, and the commas without spaces are part of the expectation.
constexpr const char* kLeafSubject = "CN=Test Code Signing,OU=Code Signing,O=Test PKI,C=DE";
constexpr const char* kIntermediateSubject = "CN=Test Intermediate CA,O=Test PKI,C=DE";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// std::getline drops the newline and a final newline adds no empty entry: "a\nb\n" gives two
// lines, while an empty line in the middle is kept as "". The tests can therefore compare the size
// with the number of lines they expect.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// "YYYY-MM-DDTHH:MM:SSZ", formatted here on its own.
std::string rfc3339(std::int64_t t) {
  const auto at = static_cast<std::time_t>(t);
  // gmtime_r breaks the time down in UTC, so the literal Z in the format holds whatever time zone
  // the tests run in. Zero becomes 1970-01-01T00:00:00Z.
  std::tm fields{};
  gmtime_r(&at, &fields);
  // A four-digit year makes 20 characters and the terminating null, which fit in 32.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
  return text;
}

// The hex digest of the whole certificate, in the form shared by the lines of a --fingerprints
// file and the sha256 members of the JSON report, so one helper serves both input and expectation.
std::string sha256Of(const zy::testing::Cert& cert) {
  return zy::testing::toHex(cert.fingerprint(zy::testing::Digest::Sha256));
}

// Certificates and signed files are made once for the suite and shared by its tests through static
// members. A test must leave the shared files as they are and write under names of its own in
// dir_. Names such as "missing", "nothing-here" and "no-root.pem" must stay uncreated, because
// tests rely on their absence.
class ZycodesignReport : public ::testing::Test {
 protected:
  // The order matters: dir_ comes first because the files are written into it, the TSA needs the
  // root of expired_, and tampered_ is copied from the finished signed_.
  static void SetUpTestSuite() {
    dir_ = new zy::testing::TempDir();
    zy::testing::HierarchyOptions withPolicy;
    // Gives the good signer a certificate policy, which the inspect test expects in
    // signer.policies. The expired signer is made without one, and its JSON is expected to show an
    // empty list.
    withPolicy.leaf.policies = {zy::testing::oid::kTestPolicy};
    good_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy(withPolicy));
    // Supplies the root file that verify() trusts by default, and the arguments for running sign
    // with the good signer.
    files_ = new SignerFiles(*dir_, "good", *good_);
    signed_ = zy::testing::signCopy(*dir_, "signed", *good_).string();

    // A signer that expired an hour ago, and a TSA under the same root.
    zy::testing::HierarchyOptions expired;
    // The validity window runs from ten days ago to one hour ago, so the signer is expired now but
    // was valid when the time-stamp below is set.
    expired.leaf.notBefore = Time::fromNow(-10 * zy::testing::kDay);
    expired.leaf.notAfter = Time::fromNow(-3600);
    expired_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy(expired));
    expiredRoot_ = dir_->write("expired-root.pem", expired_->root.pem()).string();
    // Issued by the root of expired_, so the single file expiredRoot_ is enough as trust store for
    // both the signer's path and the TSA's.
    tsa_ = new zy::testing::Cert(
        zy::testing::makeCert(zy::testing::CertOptions::timeStampingLeaf(), &expired_->root));
    // Twelve hours ago lies inside the signer's window, between ten days and one hour ago. The
    // stamped copy therefore verifies, while the copy without a stamp, same signer and same root,
    // fails as expired. The value is kept because tests compare it to the second with the reported
    // signing time.
    stampedAt_ = std::time(nullptr) - 12 * 3600;
    zy::testing::SignOptions stamp;
    stamp.timestamp = zy::testing::testTsa(*tsa_, {}, Time::at(stampedAt_));
    stamped_ = zy::testing::signCopy(*dir_, "stamped", *expired_, stamp).string();
    expiredPlain_ = zy::testing::signCopy(*dir_, "expired-plain", *expired_).string();

    // Another publisher: another root name and key.
    zy::testing::HierarchyOptions other;
    // Name and key must both differ from the default root. Hierarchies made with the default root
    // chain to one another's root file, as the JSON test uses for the tampered file, and would not
    // give an untrusted signer here.
    other.root = zy::testing::CertOptions::rootCa("Other Root CA");
    other.root.keyIndex = 5;
    other.leaf = zy::testing::CertOptions::codeSigningLeaf("Other Code Signing");
    other_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy(other));
    otherRoot_ = dir_->write("other-root.pem", other_->root.pem()).string();
    // A well-formed list with one entry, the other publisher's leaf. Pinning against it fails
    // because the good signer is not listed, not because the list is unusable.
    otherFingerprints_ = dir_->write("other.txt", sha256Of(other_->leaf) + "\n").string();

    // The byte is flipped in a copy, so signed_ stays valid. The changed byte leaves the file
    // readable and its certificates intact: file and certificate checks still pass, and only the
    // signature check fails.
    tampered_ = path("tampered");
    fs::copy_file(signed_, tampered_);
    zy::testing::flipByte(tampered_, 0x100);  // in the program headers
  }
  // Objects go in the reverse order of their creation, so files_ is gone before the hierarchy and
  // the directory it was built from.
  static void TearDownTestSuite() {
    delete other_;
    delete tsa_;
    delete expired_;
    delete files_;
    delete good_;
    delete dir_;
  }

  // The tool under PROD_CODE_SIGNING=1, so that the built-in stores take no
  // test certificates and nothing warns unless a test asks for it.
  static ToolResult tool(const std::vector<std::string>& args) {
    // The value is copied into a string before setenv, since the pointer from getenv may no longer
    // be valid after the environment changes. The optional keeps an unset variable apart from one
    // set to the empty string, so that each is restored as it was.
    const char* before = std::getenv("PROD_CODE_SIGNING");
    const std::optional<std::string> saved =
        before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("PROD_CODE_SIGNING", "1", 1);
    // The variable is changed in the test process itself and has to be set before the tool starts;
    // it is put back afterwards so that later tests see the environment they began with.
    ToolResult result = runTool(args);
    if (saved) {
      ::setenv("PROD_CODE_SIGNING", saved->c_str(), 1);
    } else {
      ::unsetenv("PROD_CODE_SIGNING");
    }
    return result;
  }
  // verify ARGS... against the good root, without pinning.
  static ToolResult verify(std::vector<std::string> args, const std::string& root = {}) {
    // The fixed options go in front, so callers pass further options and files in args.
    // verify({"-v", stamped_}, expiredRoot_) becomes: verify --pinning skip --trust-store, the
    // expired root's file, -v, the stamped file. An empty root selects the good one.
    args.insert(args.begin(), {"verify", "--pinning", "skip", "--trust-store",
                               root.empty() ? files_->root : root});
    return tool(args);
  }
  // Only joins the name to the directory and creates nothing, so it also serves for files that
  // must not exist.
  static std::string path(const std::string& name) { return (dir_->path() / name).string(); }

  static zy::testing::TempDir* dir_;
  static zy::testing::Hierarchy* good_;
  static SignerFiles* files_;
  static std::string signed_;
  static zy::testing::Hierarchy* expired_;
  static std::string expiredRoot_;
  static zy::testing::Cert* tsa_;
  static std::time_t stampedAt_;
  static std::string stamped_;
  static std::string expiredPlain_;
  static zy::testing::Hierarchy* other_;
  static std::string otherRoot_;
  static std::string otherFingerprints_;
  static std::string tampered_;
};
// Storage for the static members; the pointers stay null and the strings empty until
// SetUpTestSuite has run.
zy::testing::TempDir* ZycodesignReport::dir_ = nullptr;
zy::testing::Hierarchy* ZycodesignReport::good_ = nullptr;
SignerFiles* ZycodesignReport::files_ = nullptr;
std::string ZycodesignReport::signed_;
zy::testing::Hierarchy* ZycodesignReport::expired_ = nullptr;
std::string ZycodesignReport::expiredRoot_;
zy::testing::Cert* ZycodesignReport::tsa_ = nullptr;
std::time_t ZycodesignReport::stampedAt_ = 0;
std::string ZycodesignReport::stamped_;
std::string ZycodesignReport::expiredPlain_;
zy::testing::Hierarchy* ZycodesignReport::other_ = nullptr;
std::string ZycodesignReport::otherRoot_;
std::string ZycodesignReport::otherFingerprints_;
std::string ZycodesignReport::tampered_;

TEST_F(ZycodesignReport, EachFailedCheckIsALineUnderTheFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string verdict;                // the file's line
    std::vector<std::string> checks;    // the start of each line below it
    std::vector<std::string> mentions;  // what the lines must name
    // One is the status for a file that was read but did not verify, an unsigned one included. The
    // missing file overrides it with 2.
    int exitCode = 1;
  };
  const std::string missing = path("missing");
  // Passing --pinning skip or a matching root takes the other checks out of play, so that a case
  // fails where it means to. With two failures the verdict line still carries one error, 9 for
  // pinning, while each failed check has its own line, pinning before signature. The absent
  // time-stamp of signed_ is not a failure and must not appear here.
  const Case cases[] = {
      {"tampered",
       {"verify", "--pinning", "skip", "--trust-store", files_->root, tampered_},
       tampered_ + ": NOT properly codesigned (Error 1: the signature does not verify)",
       {"  signature: failed (signature.mismatch): the RSA signature does not verify over the "
        "data with the signer's 2048-bit key"},
       {}},
      {"untrusted root",
       {"verify", "--pinning", "skip", "--trust-store", otherRoot_, signed_},
       signed_ + ": NOT properly codesigned (Error 6: no path to a trusted root)",
       {"  certificate: failed (chain.untrusted-root): "},
       {"depth"}},
      {"expired without a time-stamp",
       {"verify", "--pinning", "skip", "--trust-store", expiredRoot_, expiredPlain_},
       expiredPlain_ + ": NOT properly codesigned (Error 5: expired, and no signing time saves it)",
       {"  certificate: failed (signer.expired): "},
       {"no verified time-stamp says when it signed"}},
      {"not pinned",
       {"verify", "--fingerprints", otherFingerprints_, "--trust-store", files_->root, signed_},
       signed_ + ": NOT properly codesigned (Error 9: the signer is not pinned)",
       {"  pinning: failed (pinning.fingerprint-not-listed): "},
       {sha256Of(good_->leaf)}},
      {"not pinned and tampered: both",
       {"verify", "--fingerprints", otherFingerprints_, "--trust-store", files_->root, tampered_},
       tampered_ + ": NOT properly codesigned (Error 9: the signer is not pinned)",
       {"  pinning: failed (pinning.fingerprint-not-listed): ",
        "  signature: failed (signature.mismatch): "},
       {}},
      {"missing",
       {"verify", "--pinning", "skip", missing},
       missing + ": NOT properly codesigned (Invalid Binary: 14: the file cannot be read)",
       {"  file: failed (file.not-found): cannot open " + missing + ": No such file or directory"},
       {},
       2},
      {"not signed",
       {"verify", "--pinning", "skip", zy::testing::signingSample().string()},
       zy::testing::signingSample().string() +
           ": NOT properly codesigned (Invalid Binary: 15: the file is not signed)",
       {"  file: failed (file.not-signed): Bundle is not signed"},
       {}},
  };
  for (const Case& c : cases) {
    const ToolResult result = tool(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.err;
    const std::vector<std::string> lines = linesOf(result.out);
    // One verdict line plus one line for each failed check, so an extra line fails too. It is an
    // ASSERT because the loop below indexes lines by the expected count.
    ASSERT_EQ(lines.size(), 1 + c.checks.size()) << c.name << "\n" << result.out;
    EXPECT_EQ(lines[0], c.verdict) << c.name;
    for (std::size_t i = 0; i < c.checks.size(); ++i) {
      // rfind with position 0 can match only at the start of the line, which makes this a prefix
      // test. The end of a line stays open where the table stops at ": ".
      EXPECT_EQ(lines[1 + i].rfind(c.checks[i], 0), 0u) << c.name << "\n" << lines[1 + i];
    }
    // Details whose place in the text is not fixed, such as the signer's fingerprint, are looked
    // for anywhere in the output.
    for (const std::string& mention : c.mentions) {
      EXPECT_TRUE(contains(result.out, mention)) << c.name << ": " << mention << "\n" << result.out;
    }
  }
  // A passing file has no lines below it.
  EXPECT_EQ(verify({signed_}).out, signed_ + ": properly codesigned\n");
}

// Files that cannot be verified at all: the specified code stays, the line
// under the file says what is wrong in the words sign uses for its input.
TEST_F(ZycodesignReport, FilesThatCannotBeReadAreToldInPlainWords) {
  const std::string folder = path("a-folder");
  fs::create_directories(folder);
  const std::string fifo = path("a-fifo");
  // A blocking open of a FIFO for reading waits until someone opens it for writing, and nobody
  // does here. The case therefore also shows that the tool reaches its answer without waiting for
  // a writer.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty = dir_->write("empty", std::string()).string();
  const std::string text =
      dir_->write("passwd", std::string("root:x:0:0:root:/root:/bin/bash\n"
                                        "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"))
          .string();
  // Six bytes, fewer than an ELF header needs. The expected answer is the same as for longer text:
  // not an ELF file, rather than an error about a short read.
  const std::string shortText = dir_->write("short", std::string("hello\n")).string();
  const std::string closed = dir_->write("closed", std::string("x")).string();
  ::chmod(closed.c_str(), 0);
  struct Case {
    const char* name;
    std::string file;
    std::string line;      // under the verdict
    std::string signLine;  // what sign says of the same input
    // The status of verify: 2 where the file cannot be opened, 1 where it is of the wrong kind or
    // content. The sign command is expected to end with 2 in each case, so it has no column.
    int exitCode;
  };
  // A vector rather than an array, because the permission case is appended only when the tests do
  // not run as root.
  std::vector<Case> cases = {
      {"missing", path("nothing-here"),
       "  file: failed (file.not-found): cannot open " + path("nothing-here") +
           ": No such file or directory",
       "cannot open " + path("nothing-here") + ": No such file or directory", 2},
      {"a folder", folder,
       "  file: failed (file.not-regular): " + folder + " is not a regular file",
       folder + " is not a regular file", 1},
      {"a FIFO", fifo, "  file: failed (file.not-regular): " + fifo + " is not a regular file",
       fifo + " is not a regular file", 1},
      {"empty", empty, "  file: failed (file.empty): " + empty + " is empty", empty + " is empty",
       1},
      {"not ELF", text, "  file: failed (file.not-elf): " + text + " is not an ELF file",
       text + " is not an ELF file", 1},
      {"not ELF, shorter than an ELF header", shortText,
       "  file: failed (file.not-elf): " + shortText + " is not an ELF file",
       shortText + " is not an ELF file", 1},
  };
  if (::geteuid() != 0) {  // the superuser reads the file all the same
    cases.push_back(
        {"no read permission", closed,
         "  file: failed (file.permission-denied): cannot open " + closed + ": Permission denied",
         "cannot open " + closed + ": Permission denied", 2});
  }
  // One output name serves all the cases: since no run may create it, its existence after any run
  // shows that a failed sign left something behind.
  const std::string output = path("signed-output");
  for (const Case& c : cases) {
    const ToolResult result = verify({c.file});
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.err;
    // The whole output is compared. The verdict is the same code 14 for each of these files, and
    // only the line below it tells them apart.
    EXPECT_EQ(result.out, c.file +
                              ": NOT properly codesigned (Invalid Binary: 14: the file cannot be "
                              "read)\n" +
                              c.line + "\n")
        << c.name;
    // The same path is now the input to sign, and its stderr must carry the words that verify
    // printed after the reason in parentheses, behind sign's own prefix.
    const ToolResult signing = tool(files_->signArgs(output, c.file));
    EXPECT_EQ(signing.exitCode, 2) << c.name;
    EXPECT_EQ(signing.err, "zycodesign sign: " + c.signLine + "\n") << c.name;
    EXPECT_FALSE(fs::exists(output)) << c.name;
  }
}

TEST_F(ZycodesignReport, VerboseListsEveryCheckInOrder) {
  const ToolResult passed = verify({"--verbose", signed_});
  EXPECT_EQ(passed.exitCode, 0) << passed.err;
  const std::vector<std::string> lines = linesOf(passed.out);
  // The order of the checks is fixed: file, timestamp, certificate, pinning, signature. An absent
  // time-stamp is "not run" with a reason and does not spoil the verdict, and skipped pinning is
  // reported as passed. Entries ending in ": " fix only the start of their line.
  const std::vector<std::string> expected = {
      signed_ + ": properly codesigned",
      "  file: passed: ",
      "  timestamp: not run (timestamp.absent): the file carries no time-stamp",
      "  certificate: passed: the signer chains to \"CN=Test Root CA,O=Test PKI,C=DE\"",
      "  pinning: passed: ",
      "  signature: passed: the RSA signature verifies with the signer's 2048-bit key",
  };
  ASSERT_EQ(lines.size(), expected.size()) << passed.out;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
  }
  // The time-stamp that keeps an expired signer valid, and the checks that
  // never began after an unreadable file.
  const ToolResult stamped = verify({"-v", stamped_}, expiredRoot_);
  EXPECT_EQ(stamped.exitCode, 0) << stamped.out;
  // The newlines at both ends make the match cover a complete line, so nothing may follow the
  // imprint algorithm.
  EXPECT_TRUE(contains(stamped.out, "\n  timestamp: passed: signed at " + rfc3339(stampedAt_) +
                                        " by \"CN=Test Time Stamping,OU=Time Stamping,O=Test "
                                        "PKI,C=DE\" (SHA-512 imprint)\n"))
      << stamped.out;
  const std::string missing = path("missing");
  // Compared exactly: the four checks after the failed file check are listed as plain "not run",
  // without the parenthesised reason that an absent time-stamp gets.
  EXPECT_EQ(verify({"-v", missing}).out,
            missing +
                ": NOT properly codesigned (Invalid Binary: 14: the file cannot be read)\n"
                "  file: failed (file.not-found): cannot open " +
                missing +
                ": No such file or directory\n"
                "  timestamp: not run\n  certificate: not run\n  pinning: not run\n"
                "  signature: not run\n");
}

TEST_F(ZycodesignReport, TextFromTheFileCannotStartALine) {
  // The name holds a real newline and the escape sequence that clears a terminal. The hex escape
  // ends at the bracket, which is no hex digit, so \x1b is the one ESC byte.
  const std::string strange = path("name\nwith\x1b[2Jcontrols");
  // A copy of the tampered file, so that the report has both a verdict line with the name in it
  // and a check line after it.
  fs::copy_file(tampered_, strange);
  const ToolResult result = verify({strange});
  // The doubled backslashes stand for single ones in the output: the newline is printed as the two
  // characters \n and ESC as \x1B. As the whole output is compared, a raw control byte or an
  // additional line would fail.
  EXPECT_EQ(result.out, path("name\\nwith\\x1B[2Jcontrols") +
                            ": NOT properly codesigned (Error 1: the signature does not verify)\n"
                            "  signature: failed (signature.mismatch): the RSA signature does "
                            "not verify over the data with the signer's 2048-bit key\n");
}

TEST_F(ZycodesignReport, JsonAddsTheReportAfterTheFormerMembers) {
  const std::string missing = path("missing");
  // One file that passes, one that fails and one that cannot be opened, in a single run. The
  // expired root serves the first two, and the status is that of the worst result, 2 rather than
  // 1.
  const ToolResult result = verify({"--json", stamped_, tampered_, missing}, expiredRoot_);
  EXPECT_EQ(result.exitCode, 2) << result.err;  // the missing file

  // The members that came before keep their order; the report follows.
  const std::vector<std::string> raw = linesOf(result.out);
  ASSERT_EQ(raw.size(), 3u) << result.out;
  // Each search starts where the previous member was found, so a member that stands too early is
  // missed and the order is checked along with the presence. The raw line is used because the
  // parsed form below does not keep the order.
  std::size_t at = 0;
  for (const char* member :
       {"{\"file\":", ",\"properlyCodesigned\":", ",\"code\":", ",\"errorMessage\":",
        ",\"signerSubject\":", ",\"signerSha256Fingerprint\":", ",\"signingTime\":",
        ",\"timestampVerified\":", ",\"schemaVersion\":1,\"checks\":[",
        ",\"signer\":", ",\"chain\":[", ",\"timestamp\":", ",\"policy\":{"}) {
    const std::size_t found = raw[0].find(member, at);
    EXPECT_NE(found, std::string::npos) << member << "\n" << raw[0];
    // After a miss the position stays where it was, so one absent member does not make the search
    // for the later ones start from npos.
    at = found == std::string::npos ? at : found;
  }

  // Yields one string for each JSON line, with only the requested paths, and a star collects that
  // member from each element of the array. The keys come out sorted, not as requested:
  // schemaVersion is asked for first further down, yet stands after chain and policy in the
  // expected text.
  const std::vector<std::string> checks =
      parsedJsonLines(result.out, {"checks.*.id", "checks.*.outcome", "checks.*.reason"});
  const std::string ids =
      "\"checks.*.id\": [\"file\", \"timestamp\", \"certificate\", \"pinning\", \"signature\"]";
  // In the order of the files on the command line. A "not-run" outcome has two reasons:
  // timestamp.absent when the file has no time-stamp, and plain not-run when an earlier failure
  // kept the check from starting.
  const std::vector<std::string> expectedChecks = {
      "{" + ids +
          ", \"checks.*.outcome\": [\"passed\", \"passed\", \"passed\", \"passed\", \"passed\"], "
          "\"checks.*.reason\": [\"ok\", \"ok\", \"ok\", \"ok\", \"ok\"]}",
      // Without a time-stamp; its signer chains to the same test root.
      "{" + ids +
          ", \"checks.*.outcome\": [\"passed\", \"not-run\", \"passed\", \"passed\", "
          "\"failed\"], \"checks.*.reason\": [\"ok\", \"timestamp.absent\", \"ok\", \"ok\", "
          "\"signature.mismatch\"]}",
      "{\"checks.*.id\": [\"file\", \"timestamp\", \"certificate\", \"pinning\", \"signature\"], "
      "\"checks.*.outcome\": [\"failed\", \"not-run\", \"not-run\", \"not-run\", \"not-run\"], "
      "\"checks.*.reason\": [\"file.not-found\", \"not-run\", \"not-run\", \"not-run\", "
      "\"not-run\"]}",
  };
  EXPECT_EQ(checks, expectedChecks);

  const zy::testing::Cert& leaf = expired_->leaf;
  const std::vector<std::string> found =
      parsedJsonLines(result.out, {"schemaVersion", "signer", "chain.*.sha256", "timestamp",
                                   "policy.trustStore", "policy.escapeHatch"});
  // Stops the test here if a line is missing, since the entries are indexed below.
  ASSERT_EQ(found.size(), 3u);
  // Dates, serial number and fingerprint are taken from the certificate object itself, so the
  // expectation does not depend on what the tool reads out of the file. The policies are empty
  // because this signer was made without any.
  const std::string signer = "{\"extendedKeyUsages\": [\"1.3.6.1.5.5.7.3.3\"], \"issuer\": \"" +
                             std::string(kIntermediateSubject) +
                             "\", \"keyBits\": 2048, \"keyType\": \"RSA\", " +
                             "\"notAfter\": " + jsonText(rfc3339(leaf.notAfterEpoch())) +
                             ", \"notBefore\": " + jsonText(rfc3339(leaf.notBeforeEpoch())) +
                             ", \"policies\": [], \"serialNumber\": " + jsonText(leaf.serialHex()) +
                             ", \"sha256\": " + jsonText(sha256Of(leaf)) +
                             ", \"subject\": " + jsonText(kLeafSubject) + "}";
  const std::string timestamp =
      "{\"genTime\": " + jsonText(rfc3339(stampedAt_)) +
      ", \"imprintAlgorithm\": \"SHA-512\", \"policy\": " +
      jsonText(zy::testing::oid::kTestPolicy) +
      ", \"serialNumber\": \"01\", \"tsaSubject\": \"CN=Test Time Stamping,OU=Time "
      "Stamping,O=Test PKI,C=DE\", \"verified\": true}";
  // The chain runs from the signer through the intermediate to the root, and the TSA's certificate
  // is not part of it. The trust store is "caller" because it was given with --trust-store.
  EXPECT_EQ(found[0], "{\"chain.*.sha256\": [" + jsonText(sha256Of(leaf)) + ", " +
                          jsonText(sha256Of(expired_->intermediates[0])) + ", " +
                          jsonText(sha256Of(expired_->root)) +
                          "], \"policy.escapeHatch\": false, \"policy.trustStore\": \"caller\", "
                          "\"schemaVersion\": 1, \"signer\": " +
                          signer + ", \"timestamp\": " + timestamp + "}");
  // The tampered file: its own signer first on the path.
  EXPECT_TRUE(contains(found[1], "\"chain.*.sha256\": [" + jsonText(sha256Of(good_->leaf)) + ", "))
      << found[1];
  EXPECT_TRUE(contains(found[1], "\"sha256\": " + jsonText(sha256Of(good_->leaf)))) << found[1];
  EXPECT_TRUE(contains(found[1], "\"timestamp\": null")) << found[1];
  // A file that could not be read still has all these members, as null or an empty list, so a
  // reader of the JSON finds the same keys on each line.
  EXPECT_EQ(found[2],
            "{\"chain.*.sha256\": [], \"policy.escapeHatch\": false, \"policy.trustStore\": "
            "\"caller\", \"schemaVersion\": 1, \"signer\": null, \"timestamp\": null}");
}

TEST_F(ZycodesignReport, ExitStatusesAndSetUpErrors) {
  // This file exists but holds no certificate, while noRoot is never created. The two lead to
  // different messages: one holds no PEM certificate, the other cannot be read.
  const std::string empty = dir_->write("empty.pem", "").string();
  const std::string noRoot = path("no-root.pem");
  // The first line is a comment and the second a valid fingerprint, so the fault is on the third.
  // The expected ":3:" shows that comment lines are counted in the line number.
  const std::string badLine =
      dir_->write("bad-line.txt", "# release signers\n" + sha256Of(good_->leaf) + "\nnot hex\n")
          .string();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;  // exactly, when not empty
  };
  // The first four cases are finished verifications, where one bad file among several makes the
  // status 1. The others stop before any file is verified and end with 2. For the unknown option
  // only the status is fixed; its message is left open.
  const Case cases[] = {
      {{"verify", "--pinning", "skip", "--trust-store", files_->root, signed_, signed_}, 0, ""},
      {{"verify", "--pinning", "skip", "--trust-store", files_->root, signed_, tampered_}, 1, ""},
      {{"inspect", "--pinning", "skip", "--trust-store", files_->root, signed_}, 0, ""},
      {{"inspect", "--pinning", "skip", "--trust-store", files_->root, tampered_}, 1, ""},
      {{"verify", "--no-such-option", signed_}, 2, ""},
      {{"verify", "--trust-store", noRoot, signed_},
       2,
       "zycodesign verify: cannot use the trust store: cannot read " + noRoot + "\n"},
      {{"verify", "--trust-store", empty, signed_},
       2,
       "zycodesign verify: cannot use the trust store: " + empty + " holds no PEM certificate\n"},
      {{"verify", "--fingerprints", badLine, signed_},
       2,
       "zycodesign verify: cannot use the fingerprints: " + badLine +
           ":3: not a SHA-256 fingerprint (64 hex digits)\n"},
      {{"inspect", "--trust-store", noRoot, signed_},
       2,
       "zycodesign inspect: cannot use the trust store: cannot read " + noRoot + "\n"},
  };
  for (const Case& c : cases) {
    const ToolResult result = tool(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << what << "\n" << result.err;
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, c.err) << what;
      // No verdict may be printed for signed_, a good file, when the set-up failed: the error
      // stands on stderr alone.
      EXPECT_EQ(result.out, "") << what;
    }
  }
  // With --json a set-up error is also one JSON object on stdout.
  for (const char* command : {"verify", "inspect"}) {
    const ToolResult result = tool({command, "--json", "--fingerprints", badLine, signed_});
    EXPECT_EQ(result.exitCode, 2) << command;
    // Comparing with a vector of one element also proves that stdout holds a single object. Its
    // message is the text from stderr without the "zycodesign verify: " or "zycodesign inspect: "
    // prefix.
    EXPECT_EQ(parsedJsonLines(result.out),
              std::vector<std::string>{"{\"error\": \"setup\", \"message\": "
                                       "\"cannot use the fingerprints: " +
                                       badLine +
                                       ":3: not a SHA-256 fingerprint (64 hex digits)\", "
                                       "\"schemaVersion\": 1}"})
        << command;
  }
}

TEST_F(ZycodesignReport, InspectShowsTheVerdictAndWhatWasFound) {
  const ToolResult shown =
      tool({"inspect", "--pinning", "skip", "--trust-store", expiredRoot_, stamped_});
  EXPECT_EQ(shown.exitCode, 0) << shown.err << shown.out;
  // Most parts begin and end with a newline so that they match complete lines; the last has no
  // leading one because the signing time stands before it. "serial" is expected twice, once for
  // the signer and once, as 01, for the time-stamp. Each element has to be a std::string for the
  // braced list to have one type.
  for (const std::string& part : {
           std::string("\nverdict: properly codesigned\n"),
           "\n  serial:      " + expired_->leaf.serialHex() + "\n",
           std::string("\n  key:         RSA, 2048 bits\n"),
           std::string("\n  EKUs:        1.3.6.1.5.5.7.3.3 (codeSigning)\n"),
           std::string("\n  TSA:         CN=Test Time Stamping,OU=Time Stamping,O=Test PKI,C=DE\n"),
           std::string("\n  serial:      01\n"),
           std::string("\n  imprint:     SHA-512\n"),
           "\n  policy:      " + std::string(zy::testing::oid::kTestPolicy) + "\n",
           std::string(" UTC (verified)\n"),
       }) {
    EXPECT_TRUE(contains(shown.out, part)) << part << "\n" << shown.out;
  }

  const ToolResult json =
      tool({"inspect", "--json", "--pinning", "skip", "--trust-store", files_->root, signed_});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  // The cachain holds the intermediate alone, since the root comes from the trust store and not
  // from the file. The .timestamp section is listed even though this file has no time-stamp and
  // its check is "not-run". The size is compared with that of the file on disk.
  EXPECT_EQ(parsedJsonLines(json.out,
                            {"properlyCodesigned", "code", "signer.keyType", "signer.keyBits",
                             "signer.extendedKeyUsages", "signer.policies", "signer.serialNumber",
                             "size", "sections.*.name", "cachain.*.subject", "checks.*.outcome"}),
            std::vector<std::string>{
                "{\"cachain.*.subject\": [" + jsonText(kIntermediateSubject) +
                "], \"checks.*.outcome\": [\"passed\", \"not-run\", \"passed\", \"passed\", "
                "\"passed\"], \"code\": 0, \"properlyCodesigned\": true, \"sections.*.name\": "
                "[\".certificate\", \".cachain\", \".timestamp\", \".signature\"], "
                "\"signer.extendedKeyUsages\": [\"1.3.6.1.5.5.7.3.3\"], \"signer.keyBits\": 2048, "
                "\"signer.keyType\": \"RSA\", \"signer.policies\": [" +
                jsonText(zy::testing::oid::kTestPolicy) +
                "], \"signer.serialNumber\": " + jsonText(good_->leaf.serialHex()) +
                ", \"size\": " + std::to_string(fs::file_size(signed_)) + "}"});
  // Only the presence of an offset is checked, not its value.
  EXPECT_TRUE(contains(parsedJsonLines(json.out, {"sections"}).at(0),
                       "{\"name\": \".signature\", \"offset\": "))
      << json.out;

  // signed_ has no time-stamp, so the TSA members are checked on the stamped file with the root
  // that issued its TSA.
  const ToolResult tsa =
      tool({"inspect", "--json", "--pinning", "skip", "--trust-store", expiredRoot_, stamped_});
  EXPECT_EQ(parsedJsonLines(tsa.out, {"timestamp.tsaSubject", "timestampVerified"}),
            std::vector<std::string>{"{\"timestamp.tsaSubject\": \"CN=Test Time Stamping,OU=Time "
                                     "Stamping,O=Test PKI,C=DE\", \"timestampVerified\": true}"});

  // Without a readable file, size and sections are null, not zero or an empty list, while cachain
  // is an empty list.
  const ToolResult missing = tool({"inspect", "--json", path("missing")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(parsedJsonLines(missing.out, {"properlyCodesigned", "size", "sections", "cachain"}),
            std::vector<std::string>{"{\"cachain\": [], \"properlyCodesigned\": false, "
                                     "\"sections\": null, \"size\": null}"});
}

// The escape hatch and the test certificates are process-wide, found from
// the installation the library is loaded from: each case runs the tool in
// an installation of its own.
TEST_F(ZycodesignReport, ThePolicyInForceIsSaidOnStderrOnEveryRunAndInTheJson) {
  // Both warnings end in a newline and lack the command's prefix, so that the cases can join them
  // into the complete stderr, hatch first and test certificates second.
  const std::string hatchWarning =
      "warning: the escape hatch is on (VerificationEscapeHatch.txt is in the installation's "
      "bin/linux64): signers are not pinned to the fingerprints\n";
  const std::string testWarning =
      "warning: test certificates are loaded (PROD_CODE_SIGNING unset): the built-in stores "
      "also trust the test signing hierarchy; release checks set PROD_CODE_SIGNING=1 and leave "
      "LOAD_TEST_CERTIFICATES unset\n";
  const std::vector<std::string> members = {"properlyCodesigned", "policy"};
  // The report's environment member shows the variable when it is set; in the cases that leave it
  // unset the object is expected to be empty.
  const std::string production = "{\"PROD_CODE_SIGNING\": \"1\"}";
  struct Case {
    const char* name;
    // marker puts the escape hatch file into the installation; testLibrary keeps the library with
    // the test certificates there. Each case combines them with its own environment and pinning
    // options.
    bool marker;
    bool testLibrary;
    std::map<std::string, std::string> env;
    std::vector<std::string> pinning;
    std::string err;
    std::string json;  // of each file
  };
  // The fingerprint list names only the other publisher, so signed_ can pass with it only when the
  // hatch has switched pinning off: properlyCodesigned shows the effect and not just the warning.
  // With --pinning skip there is nothing for the hatch to switch off, so it is reported as false
  // and no warning appears although the file is there.
  const Case cases[] = {
      {"release set-up",
       false,
       false,
       {{"PROD_CODE_SIGNING", "1"}},
       {"--fingerprints", otherFingerprints_},
       "",
       "{\"policy\": {\"environment\": " + production +
           ", \"escapeHatch\": false, \"policyDigest\": null, \"policySigner\": null, "
           "\"testCertificates\": false, \"trustStore\": \"caller\"}, "
           "\"properlyCodesigned\": false}"},
      {"escape hatch: the unlisted signer passes",
       true,
       false,
       {{"PROD_CODE_SIGNING", "1"}},
       {"--fingerprints", otherFingerprints_},
       "zycodesign verify: " + hatchWarning,
       "{\"policy\": {\"environment\": " + production +
           ", \"escapeHatch\": true, \"policyDigest\": null, \"policySigner\": null, "
           "\"testCertificates\": false, \"trustStore\": \"caller\"}, "
           "\"properlyCodesigned\": true}"},
      {"escape hatch, but pinned by a profile it does not switch off",
       true,
       false,
       {{"PROD_CODE_SIGNING", "1"}},
       {"--pinning", "skip"},
       "",
       "{\"policy\": {\"environment\": " + production +
           ", \"escapeHatch\": false, \"policyDigest\": null, \"policySigner\": null, "
           "\"testCertificates\": false, \"trustStore\": \"caller\"}, "
           "\"properlyCodesigned\": true}"},
      {"test certificates",
       false,
       true,
       {},
       {"--fingerprints", otherFingerprints_},
       "zycodesign verify: " + testWarning,
       "{\"policy\": {\"environment\": {}, \"escapeHatch\": false, \"policyDigest\": null, "
       "\"policySigner\": null, \"testCertificates\": true, "
       "\"trustStore\": \"caller\"}, \"properlyCodesigned\": false}"},
      {"both",
       true,
       true,
       {},
       {"--fingerprints", otherFingerprints_},
       "zycodesign verify: " + hatchWarning + "zycodesign verify: " + testWarning,
       "{\"policy\": {\"environment\": {}, \"escapeHatch\": true, \"policyDigest\": null, "
       "\"policySigner\": null, \"testCertificates\": true, "
       "\"trustStore\": \"caller\"}, \"properlyCodesigned\": true}"},
  };
  for (const Case& c : cases) {
    // A new installation for each case, so that a hatch file or a removed library does not carry
    // over to the next. The tool is copied into it because the policy is looked up from there.
    zy::testing::TempInstall install;
    install.addCopy(zy::testing::toolPath());
    if (c.marker) {
      install.addFile("VerificationEscapeHatch.txt", "");
    }
    if (!c.testLibrary) {
      install.remove("libzydefault_test_certificates.so");
    } else if (!fs::exists(install.binDir() / "libzydefault_test_certificates.so")) {
      // Ends the whole test, not just this case. The cases without the library come first in the
      // table and have been checked by then; those that follow need it as well.
      GTEST_SKIP() << "the build made no test-certificate library";
    }
    std::vector<std::string> args = {"verify", "--trust-store", files_->root};
    args.insert(args.end(), c.pinning.begin(), c.pinning.end());
    // Said once per run, however many files; the same with --json.
    for (const bool json : {false, true}) {
      // A fresh copy for each pass, so that the files and --json of one run do not pile up in the
      // next.
      std::vector<std::string> run = args;
      if (json) {
        run.push_back("--json");
      }
      // The same file twice: a warning given per file would appear twice on stderr and fail the
      // exact comparison, and the JSON must repeat the policy on both lines.
      run.insert(run.end(), {signed_, signed_});
      const zy::testing::ProcessResult result = install.run("zycodesign", run, c.env);
      EXPECT_EQ(result.err, c.err) << c.name << (json ? " (--json)" : "");
      if (json) {
        EXPECT_EQ(parsedJsonLines(result.out, members), (std::vector<std::string>{c.json, c.json}))
            << c.name;
      }
    }
    // inspect says it too.
    const zy::testing::ProcessResult inspected = install.run(
        "zycodesign", {"inspect", "--pinning", "skip", "--trust-store", files_->root, signed_},
        c.env);
    // The comparison works both ways: the warning must appear with the library and be absent
    // without it. The hatch warning is not looked for, since these runs skip pinning and the hatch
    // has no effect on them.
    EXPECT_EQ(contains(inspected.err, "zycodesign inspect: " + testWarning), c.testLibrary)
        << c.name << "\n"
        << inspected.err;
  }
}

}  // namespace
