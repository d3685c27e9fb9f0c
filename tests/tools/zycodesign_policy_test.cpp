// zycodesign under verification policies: verify --policy and the
// one-signer flags, what they exclude, the digest in the JSON, policy check
// and policy from.
#include <gtest/gtest.h>

#include <algorithm>
#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/revocation_info_choices.hpp>
#include <string>
#include <vector>

#include "json_lines.hpp"
#include "signed_files.hpp"
#include "signer_files.hpp"
#include "test_pki.hpp"
#include "tool_runner.hpp"

namespace {

namespace zt = zy::testing;
using zt::runTool;
using zt::ToolResult;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The hexadecimal form is used both ways: as input in policies and --require options, and as the
// text expected in reports.
std::string sha256Of(const zt::Cert& cert) {
  return zt::toHex(cert.fingerprint(zt::Digest::Sha256));
}

// Two signers with separate hierarchies serve the suite: good_, which the policies name, and
// other_, which they should turn down. The tests share one folder, so each writes its files under
// names no other test uses. root.pem must stay as it is, because a policy with [trust] refers to
// it.
class ZycodesignPolicy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zt::TempDir();
    good_ = new zt::Hierarchy(zt::makeHierarchy());
    zt::HierarchyOptions other;
    other.root = zt::CertOptions::rootCa("Other Root CA");
    // Sets the second root apart from the first by its key index as well as by its name.
    other.root.keyIndex = 5;
    other.leaf = zt::CertOptions::codeSigningLeaf("Other Code Signing");
    other_ = new zt::Hierarchy(zt::makeHierarchy(other));
    // Holds the first root alone. With it as trust store the other signer's chain ends in an
    // untrusted root.
    root_ = dir_->write("root.pem", good_->root.pem()).string();
    // Holds both roots, so both signed files have a trusted chain. When verify() rejects one of
    // them under a policy, the cause is the policy and not the trust store.
    bothRoots_ = dir_->write("roots.pem", good_->root.pem() + other_->root.pem()).string();
    signed_ = zt::signCopy(*dir_, "signed", *good_).string();
    otherSigned_ = zt::signCopy(*dir_, "other-signed", *other_).string();
  }
  static void TearDownTestSuite() {
    delete other_;
    delete good_;
    delete dir_;
  }

  // Puts the command and the trust store in front of the caller's arguments. Tests that need
  // another store, another command or a global option such as --log call runTool themselves.
  static ToolResult verify(std::vector<std::string> args) {
    args.insert(args.begin(), {"verify", "--trust-store", bothRoots_});
    return runTool(args);
  }
  static std::string policyFile(const std::string& name, const std::string& text) {
    return dir_->write(name, text).string();
  }
  static std::string leafPolicy() {
    return "[[signer]]\nname = \"release\"\n[signer.leaf]\nsha256 = [\"" + sha256Of(good_->leaf) +
           "\"]\n";
  }

  static zt::TempDir* dir_;
  static zt::Hierarchy* good_;
  static zt::Hierarchy* other_;
  static std::string root_;
  static std::string bothRoots_;
  static std::string signed_;
  // Signed correctly, but by the signer that the policies do not name.
  static std::string otherSigned_;
};

zt::TempDir* ZycodesignPolicy::dir_ = nullptr;
zt::Hierarchy* ZycodesignPolicy::good_ = nullptr;
zt::Hierarchy* ZycodesignPolicy::other_ = nullptr;
std::string ZycodesignPolicy::root_;
std::string ZycodesignPolicy::bothRoots_;
std::string ZycodesignPolicy::signed_;
std::string ZycodesignPolicy::otherSigned_;

// Takes one policy through a passing run, a mixed run and the JSON output, where the digest has to
// agree with the one printed by "policy check".
TEST_F(ZycodesignPolicy, VerifyUnderAPolicyFile) {
  const std::string policy = policyFile("release.toml", leafPolicy());
  const ToolResult accepted = verify({"--policy", policy, signed_});
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_EQ(accepted.out, signed_ + ": properly codesigned\n");

  // One rejected file is enough for status 1, even though the first file passes.
  const ToolResult rejected = verify({"--policy", policy, signed_, otherSigned_});
  EXPECT_EQ(rejected.exitCode, 1);
  EXPECT_TRUE(contains(rejected.out,
                       otherSigned_ +
                           ": NOT properly codesigned (Error 21: signer pinning failed: SL=PC1,"
                           "CL=L,PS=release,TL="))
      << rejected.out;
  EXPECT_TRUE(contains(rejected.out, "  pinning: failed (pinning.signer-mismatch): "))
      << rejected.out;

  // The JSON carries the digest that policy check prints, and the signer.
  const ToolResult checked = runTool({"policy", "check", policy});
  ASSERT_EQ(checked.exitCode, 0) << checked.err;
  // "digest: " has 8 characters and a SHA-256 in hexadecimal has 64, so the piece is 72 long and
  // the digest starts at offset 8 of it.
  const std::string digestLine = checked.out.substr(checked.out.find("digest: "), 72);
  const std::string digest = digestLine.substr(8, 64);
  // Both lines carry the digest, since the same policy judged both files. The signer is null for
  // the second file because no signer of the policy accepted it.
  const ToolResult json = verify({"--policy", policy, "--json", signed_, otherSigned_});
  EXPECT_EQ(
      zt::parsedJsonLines(json.out, {"policy.policyDigest", "policy.policySigner"}),
      (std::vector<std::string>{
          "{\"policy.policyDigest\": \"" + digest + "\", \"policy.policySigner\": \"release\"}",
          "{\"policy.policyDigest\": \"" + digest + "\", \"policy.policySigner\": null}"}));
}

// The pinning check says which attribute of which certificate was compared
// with what, each signer that turned the file down in the order asked.
TEST_F(ZycodesignPolicy, PinningFailuresInWords) {
  const std::string leaf = sha256Of(good_->leaf);
  const std::string otherLeaf = sha256Of(other_->leaf);
  const std::string root = sha256Of(good_->root);
  const std::string otherRoot = sha256Of(other_->root);
  // Both signers name certificates the file really has, the first its leaf and the second its
  // root, so only the dates can turn it down. One window closed in 2001 and the other opens in
  // 2199. The expected text also shows that a not_after given as a bare date lasts until 23:59:59Z
  // of that day.
  const std::string twoSigners = policyFile(
      "two-signers.toml",
      "[[signer]]\nname = \"old\"\nnot_after = 2001-01-01\n[signer.leaf]\nsha256 = [\"" + leaf +
          "\"]\n[[signer]]\nname = \"future\"\nnot_before = 2199-01-01T00:00:00Z\n"
          "[signer.root]\nsha256 = [\"" +
          root + "\"]\n");
  const struct {
    const char* what;
    std::vector<std::string> args;
    // The reason id expected in the parentheses of the pinning line.
    std::string reason;
    std::string words;  // the text up to " (signer SHA-256 "; "*" stands for the current time
  } cases[] = {
      {"an attribute of the subject",
       {"--require-subject", "O=Other Corp"},
       "pinning.signer-mismatch",
       "signer \"command-line\": the leaf's O is \"Test PKI\", the policy wants \"Other Corp\""},
      {"an attribute the subject lacks",
       {"--require-subject", "L=Berlin"},
       "pinning.signer-mismatch",
       "signer \"command-line\": the leaf's subject has no L, the policy wants \"Berlin\""},
      {"an attribute of the issuer",
       {"--require-issuer", "CN=Other CA"},
       "pinning.signer-mismatch",
       "signer \"command-line\": the leaf's issuer CN is \"Test Intermediate CA\", the policy "
       "wants \"Other CA\""},
      {"an extended key usage",
       {"--require-subject", "O=Test PKI", "--require-eku", "timeStamping"},
       "pinning.signer-mismatch",
       "signer \"command-line\": the leaf's extended key usages are 1.3.6.1.5.5.7.3.3, the "
       "policy wants 1.3.6.1.5.5.7.3.8"},
      {"a certificate policy",
       {"--require-subject", "O=Test PKI", "--require-policy", "1.2.3.4"},
       "pinning.signer-mismatch",
       "signer \"command-line\": the leaf lists no certificate policy, the policy wants 1.2.3.4"},
      {"the leaf's fingerprint",
       {"--require-leaf", otherLeaf},
       "pinning.signer-mismatch",
       "signer \"command-line\": the leaf's SHA-256 fingerprint is " + leaf +
           ", the policy wants " + otherLeaf},
      {"the root's fingerprint",
       {"--require-root", otherRoot},
       "pinning.signer-mismatch",
       "signer \"command-line\": the root's SHA-256 fingerprint is " + root +
           ", the policy wants " + otherRoot},
      {"a time-stamp required",
       {"--require-root", root, "--require-timestamp"},
       "pinning.timestamp-required",
       "signer \"command-line\": the policy requires a verified time-stamp and the file has none"},
      {"both windows missed",
       {"--policy", twoSigners},
       "pinning.outside-signer-window",
       "signer \"old\": signed at * (the current time: no verified time-stamp), after the "
       "signer's window closed (not_after 2001-01-01T23:59:59Z); signer \"future\": signed at * "
       "(the current time: no verified time-stamp), before the signer's window opens "
       "(not_before 2199-01-01T00:00:00Z)"},
      // Every strategy of the profile in turn; the last one's policy comes
      // from the test-certificate library.
      {"the built-in attribute profile",
       {"--pinning", "attribute"},
       "pinning.attribute-policy",
       "strategy \"ZEROD\": the leaf lists no certificate policy, the strategy wants one of "
       "2.23.140.1.3, 2.23.140.1.4.1; strategy \"ABPAP\": the leaf lists no certificate policy, "
       "the strategy wants 1.2.840.113635.100.5.1; strategy \"ABPZY\": the leaf lists no "
       "certificate policy, the strategy wants ..."},
      {"the built-in fingerprint profile",
       {"--pinning", "fingerprint"},
       "pinning.fingerprint-not-listed",
       "strategy \"FP\": the leaf's SHA-256 fingerprint " + leaf +
           " is not in the strategy's fingerprint store"},
      {"the built-in fingerprints",
       {"--fingerprints", "default"},
       "pinning.fingerprint-not-listed",
       "strategy \"FPST\": the leaf's SHA-256 fingerprint " + leaf +
           " is not in the strategy's fingerprint store"},
  };
  for (const auto& c : cases) {
    // The table is const, so the lambda copies the arguments before it appends the file to be
    // verified.
    const ToolResult result = verify([&] {
      std::vector<std::string> args = c.args;
      args.push_back(signed_);
      return args;
    }());
    EXPECT_EQ(result.exitCode, 1) << c.what << "\n" << result.err;
    const std::string prefix = "  pinning: failed (" + c.reason + "): ";
    // The compared words lie between this prefix and the signer's fingerprint in parentheses.
    // Finding both ends with ASSERT first keeps npos out of the arithmetic for substr below.
    const std::size_t start = result.out.find(prefix);
    ASSERT_NE(start, std::string::npos) << c.what << "\n" << result.out;
    // Searching from start, with the leaf's own fingerprint in the pattern, also checks that the
    // line ends by naming the certificate that was judged.
    const std::size_t end = result.out.find(" (signer SHA-256 " + leaf + ", root \"", start);
    ASSERT_NE(end, std::string::npos) << c.what << "\n" << result.out;
    std::string words = result.out.substr(start + prefix.size(), end - start - prefix.size());
    // The current time, "YYYY-MM-DDTHH:MM:SSZ" after "signed at ", as "*".
    for (std::size_t at = words.find("signed at "); at != std::string::npos;
         at = words.find("signed at ", at + 1)) {
      // "signed at " is 10 characters long and a time such as 2030-01-02T03:04:05Z is 20, so
      // exactly the time is replaced. The text with two signers has two of them, hence the loop.
      words.replace(at + 10, 20, "*");
    }
    // "..." ends a text that is compared up to there.
    const std::size_t open = c.words.rfind("...");
    // Only dots at the very end of the expected text count as a cut. Elsewhere they would be
    // compared literally.
    if (open != std::string::npos && open + 3 == c.words.size()) {
      // Cuts the actual text to the length before the dots and adds the same dots, so the
      // comparison below works for both kinds. A text that is too short stays whole and fails to
      // match.
      words = words.substr(0, std::min(words.size(), open)) + "...";
    }
    EXPECT_EQ(words, c.words) << c.what;
  }

  // The same comparison as fields of the pinning check in the JSON.
  const ToolResult json = verify({"--require-subject", "O=Other Corp", "--json", signed_});
  EXPECT_EQ(json.exitCode, 1);
  EXPECT_TRUE(contains(json.out,
                       "\"mismatches\":[{\"signer\":\"command-line\",\"policySigner\":true,"
                       "\"certificate\":\"leaf\",\"subject\":\"CN=Test Code Signing,OU=Code "
                       "Signing,O=Test PKI,C=DE\",\"attribute\":\"subject.O\",\"found\":[\"Test "
                       "PKI\"],\"wanted\":[\"Other Corp\"],\"match\":\"exact\",\"signingTime\":"))
      << json.out;
  // On success the list of mismatches is still there but empty, so a reader of the JSON can count
  // on the member.
  const ToolResult passed = verify({"--require-leaf", leaf, "--json", signed_});
  EXPECT_EQ(passed.exitCode, 0);
  EXPECT_TRUE(contains(passed.out, "\"reason\":\"ok\",\"text\":\"the signer is pinned"));
  EXPECT_TRUE(contains(passed.out, ",\"mismatches\":[]}")) << passed.out;
}

// --log: after the library's record of the code, the tool's own record of
// each failed check with its reason id, what it means and what was found.
TEST_F(ZycodesignPolicy, LogRecordsCarryTheReason) {
  // --log stands before the command, where verify() cannot put it, so the whole line is written
  // out here.
  const ToolResult rejected = runTool({"--log", "verify", "--trust-store", bothRoots_,
                                       "--require-subject", "O=Other Corp", signed_});
  EXPECT_EQ(rejected.exitCode, 1);
  const std::string library = "Invalid artifact: '21'\n";
  const std::string tool = "zycodesign verify: " + signed_ +
                           ": pinning failed: pinning.signer-mismatch (no signer of the policy "
                           "names these certificates): signer \"command-line\": the leaf's O is "
                           "\"Test PKI\", the policy wants \"Other Corp\" (signer SHA-256 " +
                           sha256Of(good_->leaf) + ", root \"";
  // The library's record has to come before the tool's, so both positions are needed and not just
  // the presence of the texts.
  const std::size_t libraryAt = rejected.err.find(library);
  const std::size_t toolAt = rejected.err.find(tool);
  ASSERT_NE(libraryAt, std::string::npos) << rejected.err;
  ASSERT_NE(toolAt, std::string::npos) << rejected.err;
  EXPECT_LT(libraryAt, toolAt);
  // The first newline after the record's start has to be the one that follows its closing quote
  // and parenthesis, two characters after that quote. A line break inside the record would come
  // earlier and fail.
  EXPECT_EQ(rejected.err.find("\n", toolAt), rejected.err.find("\")\n", toolAt) + 2) << "one line";

  // A file that passes, or a run without --log, has no record of the tool.
  const ToolResult accepted = runTool({"--log", "verify", "--trust-store", bothRoots_,
                                       "--require-leaf", sha256Of(good_->leaf), signed_});
  EXPECT_EQ(accepted.exitCode, 0);
  // Looks for the start of a record about this file, which is the command's name and the path.
  // Other lines on stderr are allowed.
  EXPECT_EQ(accepted.err.find("zycodesign verify: " + signed_), std::string::npos) << accepted.err;
  const ToolResult quiet = verify({"--require-subject", "O=Other Corp", signed_});
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_EQ(quiet.err.find("pinning failed"), std::string::npos) << quiet.err;
}

// Options that another option or the policy makes void are warned about,
// on stderr and in the JSON; the verdict and the exit status stay.
TEST_F(ZycodesignPolicy, WarnsOfOptionsThatHaveNoEffect) {
  // Names root.pem without a folder; that file lies next to this policy in the shared folder. It
  // is the good signer's root, so the good file still passes once the policy's roots replace the
  // trust store.
  const std::string trusted =
      policyFile("trusted.toml", leafPolicy() + "[trust]\nroots = [\"root.pem\"]\n");
  const std::string untrusted = policyFile("untrusted.toml", leafPolicy());
  // Names bothRoots_ because verify() always passes that file as --trust-store.
  const std::string replaced =
      "zycodesign verify: warning: the policy's [trust] roots replace --trust-store " + bothRoots_ +
      ": the signer's path and the time-stamp are checked against the policy's roots only\n";
  const std::string verbose =
      "zycodesign verify: warning: --verbose has no effect with --json, which lists every "
      "check\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    // Compared in full once the notice about test certificates is taken out. An empty string
    // therefore means no warning at all, and a warning repeated for each file fails.
    std::string warnings;  // all of stderr
  } cases[] = {
      {"[trust] replaces --trust-store", {"--policy", trusted, signed_}, 0, replaced},
      {"and says so once for many files",
       {"--policy", trusted, signed_, otherSigned_},
       1,
       replaced},
      {"a policy without [trust]", {"--policy", untrusted, signed_}, 0, ""},
      {"--verbose with --json", {"--policy", untrusted, "--json", "-v", signed_}, 0, verbose},
      {"both", {"--policy", trusted, "--json", "--verbose", signed_}, 0, verbose + replaced},
  };
  // Without the warning of a test build's loaded test certificates.
  const auto warningsOf = [](const std::string& err) {
    // Collects the lines to keep. An empty text never enters the loop, so size() - 1 below cannot
    // wrap around.
    std::string kept;
    for (std::size_t at = 0; at < err.size();) {
      // Finds the end of the line, just past its newline. For "a\nb" the first end is 2; then find
      // returns npos, the minimum is 2 and the end is 3, so a last line without a newline is taken
      // whole and the loop stops.
      const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
      const std::string line = err.substr(at, end - at);
      if (line.find("warning: test certificates are loaded") == std::string::npos) {
        kept += line;
      }
      at = end;
    }
    return kept;
  };
  for (const auto& c : cases) {
    const ToolResult result = verify(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what << "\n" << result.err;
    EXPECT_EQ(warningsOf(result.err), c.warnings) << c.what;
  }

  // In the JSON the warning has neither the "zycodesign verify: " in front nor the newline behind,
  // only the text from "warning:" on.
  const ToolResult json = verify({"--policy", trusted, "--json", signed_});
  EXPECT_EQ(zt::parsedJsonLines(json.out, {"warnings"}),
            (std::vector<std::string>{
                "{\"warnings\": [\"warning: the policy's [trust] roots replace --trust-store " +
                bothRoots_ +
                ": the signer's path and the time-stamp are checked against the policy's roots "
                "only\"]}"}));
  // Without a warning the member is left out altogether and not written as an empty list.
  const ToolResult plain = verify({"--policy", untrusted, "--json", signed_});
  EXPECT_EQ(plain.out.find("\"warnings\""), std::string::npos) << plain.out;

  // inspect gives the same warning under its own command name and also ends with 0.
  const ToolResult inspected =
      runTool({"inspect", "--trust-store", bothRoots_, "--policy", trusted, signed_});
  EXPECT_EQ(inspected.exitCode, 0);
  EXPECT_EQ(warningsOf(inspected.err),
            "zycodesign inspect: warning: the policy's [trust] roots replace --trust-store " +
                bothRoots_ +
                ": the signer's path and the time-stamp are checked against the policy's roots "
                "only\n");
}

TEST_F(ZycodesignPolicy, InvalidPolicyIsASetUpError) {
  const std::string policy =
      policyFile("broken.toml", leafPolicy() + "[requirements]\ntimestamp = \"always\"\n");
  const ToolResult text = verify({"--policy", policy, signed_});
  // A policy that cannot be used is status 2 for verify, apart from the 1 of a rejected file, and
  // nothing is printed on stdout in text mode.
  EXPECT_EQ(text.exitCode, 2);
  EXPECT_EQ(text.out, "");
  EXPECT_TRUE(contains(text.err, "zycodesign verify: cannot use the policy: " + policy +
                                     ":6: 'timestamp' is \"required\" or \"optional\""))
      << text.err;
  const ToolResult json = verify({"--policy", policy, "--json", signed_});
  EXPECT_EQ(json.exitCode, 2);
  // With --json the failure still appears on stdout as one JSON object, so a program reading the
  // output does not have to parse stderr.
  EXPECT_EQ(zt::parsedJsonLines(json.out, {"error"}),
            (std::vector<std::string>{"{\"error\": \"setup\"}"}));

  const ToolResult checked = runTool({"policy", "check", policy});
  // For "policy check" the policy is what is being judged, so an invalid one gives 1 here although
  // the same file gives 2 under verify.
  EXPECT_EQ(checked.exitCode, 1);
  EXPECT_EQ(checked.out, "");
  EXPECT_TRUE(contains(checked.err, "zycodesign policy check: " + policy + ":6: ")) << checked.err;
}

TEST_F(ZycodesignPolicy, OneSignerFlags) {
  // Status 1 means that the file was judged and rejected, 2 that the options make no usable
  // request. The file has no time-stamp, which is why the case that requires one is rejected
  // although its root matches. In the case with --policy the message is about the exclusion and
  // not about reading x.toml.
  const struct {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    // Searched for as a part of stderr. The empty string is found in every text, so cases with ""
    // check the status alone.
    std::string message;  // on stderr
  } cases[] = {
      {"leaf", {"--require-leaf", sha256Of(good_->leaf)}, 0, ""},
      {"another leaf", {"--require-leaf", sha256Of(other_->leaf)}, 1, ""},
      {"root", {"--require-root", sha256Of(good_->root)}, 0, ""},
      {"subject with blanks after commas",
       {"--require-subject", "O=Test PKI, CN=Test Code Signing"},
       0,
       ""},
      {"subject of another signer", {"--require-subject", "CN=Other Code Signing"}, 1, ""},
      {"issuer and usage",
       {"--require-issuer", "CN=Test Intermediate CA", "--require-eku", "codeSigning"},
       0,
       ""},
      {"time-stamp required",
       {"--require-root", sha256Of(good_->root), "--require-timestamp"},
       1,
       ""},
      {"bad fingerprint",
       {"--require-leaf", "12:34"},
       2,
       "zycodesign verify: --require-leaf: '12:34' is not a SHA-256 fingerprint"},
      {"bad usage",
       {"--require-subject", "O=Test PKI", "--require-eku", "codesign"},
       2,
       "zycodesign verify: --require-eku: 'codesign' is neither a dotted OID"},
      {"subject that is no pair",
       {"--require-subject", "Test PKI"},
       2,
       "zycodesign verify: --require-subject takes ATTRIBUTE=VALUE pairs"},
      {"subject naming an attribute twice",
       {"--require-subject", "O=a,O=a"},
       2,
       "zycodesign verify: --require-subject names the attribute O twice; give each attribute "
       "once\n"},
      {"issuer naming an attribute twice, blanks around",
       {"--require-issuer", "CN=x, CN =y"},
       2,
       "zycodesign verify: --require-issuer names the attribute CN twice; give each attribute "
       "once\n"},
      {"subject naming an attribute twice by two names",
       {"--require-subject", "O=a,organizationName=a"},
       2,
       "zycodesign verify: --require-subject: 'organizationName' names the attribute O again\n"},
      {"nothing pinned",
       {"--require-timestamp"},
       2,
       "zycodesign verify: the --require options, --crl, --ocsp-response and --check-revocation "
       "need a signer"},
      {"with --pinning",
       {"--require-leaf", sha256Of(good_->leaf), "--pinning", "skip"},
       2,
       "zycodesign verify: --pinning and --require-leaf exclude each other"},
      {"with --fingerprints",
       {"--fingerprints", "default", "--check-revocation"},
       2,
       "zycodesign verify: --fingerprints and --check-revocation exclude each other; pin the "
       "signer's fingerprint with --require-leaf SHA256 instead\n"},
      {"--require-timestamp with --fingerprints",
       {"--require-timestamp", "--fingerprints", "default"},
       2,
       "zycodesign verify: --fingerprints and --require-timestamp exclude each other; pin the "
       "signer's fingerprint with --require-leaf SHA256 instead\n"},
      {"with --policy",
       {"--policy", "x.toml", "--require-root", sha256Of(good_->root)},
       2,
       "exclude each other"},
      {"missing CRL",
       {"--require-root", sha256Of(good_->root), "--crl", "/nonexistent.crl"},
       2,
       "zycodesign verify: --crl: cannot read CRL file '/nonexistent.crl'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.push_back(signed_);
    const ToolResult result = verify(args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    // The message may be followed by more text, such as a usage hint, without failing the case.
    EXPECT_TRUE(contains(result.err, c.message)) << result.err;
  }
}

// The chain has two certificates to check. The root's CRL answers for the intermediate and the
// intermediate's CRL for the leaf, so a run needs both before it can pass.
TEST_F(ZycodesignPolicy, CrlFlagsCheckRevocation) {
  const std::string rootCrl =
      dir_->write("root.crl", zt::makeCrl(good_->root, zt::CrlOptions{}).pem).string();
  // The last intermediate is the leaf's issuer, so its CRL is the one that speaks for the leaf.
  // This one lists nothing as revoked.
  const std::string clean =
      dir_->write("clean.crl", zt::makeCrl(good_->intermediates.back(), zt::CrlOptions{}).pem)
          .string();
  // The same issuer's CRL, this time listing the leaf's serial number.
  const std::string revoking =
      dir_->write("revoking.crl",
                  zt::makeCrl(good_->intermediates.back(), {good_->leaf.serialHex()}).pem)
          .string();
  const std::string root = sha256Of(good_->root);
  const ToolResult fine =
      verify({"--require-root", root, "--crl", rootCrl, "--crl", clean, signed_});
  EXPECT_EQ(fine.exitCode, 0) << fine.out << fine.err;
  // Swaps the leaf's CRL for the revoking one and writes the option as --crl=FILE, so both
  // spellings and their mix in one command are covered.
  const ToolResult revoked =
      verify({"--require-root", root, "--crl", rootCrl, "--crl=" + revoking, signed_});
  EXPECT_EQ(revoked.exitCode, 1);
  EXPECT_TRUE(contains(revoked.out,
                       "NOT properly codesigned (Error 3: a certificate of the chain is revoked)"))
      << revoked.out;
  EXPECT_TRUE(contains(revoked.out, "certificate: failed (chain.revoked): ")) << revoked.out;
  // Reads the subject through the library's own certificate class, so that the expected name has
  // the library's order and format and is not a second spelling of it kept here.
  const std::string leafSubject =
      foundation::certificates::X509Certificate(good_->leaf.der()).getSubjectName();
  // The revocation check names each certificate and the evidence that settled it.
  EXPECT_TRUE(contains(revoked.out, "revocation: failed (revocation.revoked): depth 0 \"" +
                                        leafSubject + "\": revoked on "))
      << revoked.out;
  EXPECT_TRUE(contains(revoked.out, "(a CRL file, thisUpdate ")) << revoked.out;
  // With the leaf's CRL missing its status is unknown. That counts as a failure with its own
  // reason id and is not passed over.
  const ToolResult unknown = verify({"--require-root", root, "--crl", rootCrl, signed_});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_TRUE(contains(unknown.out, "(chain.revocation-unknown)")) << unknown.out;
  EXPECT_TRUE(contains(unknown.out, "revocation: failed (revocation.missing): depth 0 \"" +
                                        leafSubject + "\": unknown, no CRL from the issuer of \"" +
                                        leafSubject + "\" (depth 0)"))
      << unknown.out;

  // The passing run again as JSON: the revocation check is reported as passed, and the evidence is
  // listed for each certificate starting with the leaf at depth 0.
  const ToolResult json =
      verify({"--json", "--require-root", root, "--crl", rootCrl, "--crl", clean, signed_});
  EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
  EXPECT_TRUE(
      contains(json.out, "{\"id\":\"revocation\",\"outcome\":\"passed\",\"reason\":\"ok\","))
      << json.out;
  EXPECT_TRUE(contains(json.out, "\"revocation\":[{\"depth\":0,\"subject\":\"" + leafSubject))
      << json.out;
  EXPECT_TRUE(contains(json.out, "\"status\":\"good\",\"evidence\":\"file-crl\",\"source\":null,"))
      << json.out;
  // Without revocation checking there is neither the check nor the member.
  const ToolResult plain = verify({"--json", "--require-root", root, signed_});
  EXPECT_EQ(plain.exitCode, 0) << plain.out << plain.err;
  // The word must not occur in the output in any form, neither as a check id nor as a member name.
  EXPECT_FALSE(contains(plain.out, "revocation")) << plain.out;
}

// The same three outcomes as with CRLs, followed by how --ocsp-response combines with a policy
// file. The policy decides whether revocation is checked; the option only adds evidence to it.
TEST_F(ZycodesignPolicy, OcspResponsesCheckRevocationAloneAndWithAPolicy) {
  // Makes a response about one certificate, good or revoked as asked. Each response answers for
  // its subject alone, so the chain needs one for the intermediate and one for the leaf.
  const auto responseOf = [&](const zt::Cert& subject, const zt::Cert& issuer, bool revoked) {
    zt::OcspOptions o;
    o.status = revoked ? zt::OcspStatus::Revoked : zt::OcspStatus::Good;
    return zt::makeOcspResponse(subject, issuer, issuer, o);
  };
  const std::string ca =
      dir_->write("ca.ocsp", responseOf(good_->intermediates.back(), good_->root, false)).string();
  const std::string leaf =
      dir_->write("leaf.ocsp", responseOf(good_->leaf, good_->intermediates.back(), false))
          .string();
  const std::string revoking =
      dir_->write("revoking.ocsp", responseOf(good_->leaf, good_->intermediates.back(), true))
          .string();
  const std::string root = sha256Of(good_->root);
  const ToolResult fine =
      verify({"--require-root", root, "--ocsp-response", ca, "--ocsp-response", leaf, signed_});
  EXPECT_EQ(fine.exitCode, 0) << fine.out << fine.err;
  // The intermediate is still good and only the leaf's response says revoked, which is enough to
  // fail the chain.
  const ToolResult revoked = verify(
      {"--require-root", root, "--ocsp-response", ca, "--ocsp-response=" + revoking, signed_});
  EXPECT_EQ(revoked.exitCode, 1);
  EXPECT_TRUE(contains(revoked.out, "certificate: failed (chain.revoked): ")) << revoked.out;
  const ToolResult unknown = verify({"--require-root", root, "--ocsp-response", ca, signed_});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_TRUE(contains(unknown.out, "(chain.revocation-unknown)")) << unknown.out;

  // With a policy file: added to the policy's evidence, which must check it.
  const std::string any =
      policyFile("ocsp-any.toml", leafPolicy() + "[requirements]\nrevocation = \"any\"\n");
  EXPECT_EQ(
      verify({"--policy", any, "--ocsp-response", ca, "--ocsp-response", leaf, signed_}).exitCode,
      0);
  // The same policy without the responses fails, because this file carries no evidence of its own.
  // The pass above therefore comes from the two given responses.
  EXPECT_EQ(verify({"--policy", any, signed_}).exitCode, 1);
  // leafPolicy() alone asks for no revocation check, so a response would have no use. The tool
  // reports that as an error with status 2 instead of ignoring the option.
  const ToolResult off = verify(
      {"--policy", policyFile("ocsp-off.toml", leafPolicy()), "--ocsp-response", ca, signed_});
  EXPECT_EQ(off.exitCode, 2);
  EXPECT_TRUE(contains(off.err, "--ocsp-response " + ca +
                                    ": OCSP responses need a policy whose revocation "
                                    "is \"ocsp\" or \"any\""))
      << off.err;
  const ToolResult garbage = verify(
      {"--policy", any, "--ocsp-response", dir_->write("garbage.ocsp", "junk").string(), signed_});
  EXPECT_EQ(garbage.exitCode, 2);
  // Responses are counted from 1 in the message, so the first one given is response 1.
  EXPECT_TRUE(contains(garbage.err, "OCSP response 1 is not a DER OCSP response")) << garbage.err;
}

// Covers the text form of "policy check", whose digest line VerifyUnderAPolicyFile compares with
// the JSON.
TEST_F(ZycodesignPolicy, PolicyCheckPrintsDigestAndSummary) {
  const std::string policy = policyFile("check.toml", leafPolicy());
  const ToolResult checked = runTool({"policy", "check", policy});
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
  EXPECT_TRUE(contains(checked.out, policy + ": a valid policy\ndigest: ")) << checked.out;
  EXPECT_TRUE(contains(checked.out, "  release: signed at any time; a leaf with SHA-256 " +
                                        sha256Of(good_->leaf) + "\n"))
      << checked.out;
  // A missing file name and a missing subcommand are usage errors with status 2, unlike the 1 for
  // a policy that is invalid.
  EXPECT_EQ(runTool({"policy", "check"}).exitCode, 2);
  EXPECT_EQ(runTool({"policy"}).exitCode, 2);
}

// A round trip: the policy is written from a verified file and then used to verify that file and
// one by another signer.
TEST_F(ZycodesignPolicy, PolicyFromWritesAPolicyForTheSigner) {
  // Uses the store with the first root alone, so that the same command can fail for the other
  // signer further down.
  const ToolResult written = runTool({"policy", "from", "--trust-store", root_, signed_});
  ASSERT_EQ(written.exitCode, 0) << written.err;
  // The subject's attributes come in alphabetical order of their names, whereas the report's
  // subject string starts with CN.
  EXPECT_TRUE(contains(written.out,
                       "subject = { \"C\" = \"DE\", \"CN\" = \"Test Code Signing\", "
                       "\"O\" = \"Test PKI\", \"OU\" = \"Code Signing\" }\n"))
      << written.out;
  EXPECT_TRUE(contains(written.out, "eku = [\"codeSigning\"]\n")) << written.out;
  // The policy pins the root's fingerprint and not the leaf's; the leaf is described by its
  // subject and usage.
  EXPECT_TRUE(contains(written.out, "sha256 = [\"" + sha256Of(good_->root) + "\"]\n"))
      << written.out;
  const std::string policy = policyFile("from.toml", written.out);
  EXPECT_EQ(verify({"--policy", policy, signed_}).exitCode, 0);
  // verify() trusts both roots, so it is the written policy that turns the other signer down.
  EXPECT_EQ(verify({"--policy", policy, otherSigned_}).exitCode, 1);

  // A file that does not verify names no signer.
  const ToolResult untrusted = runTool({"policy", "from", "--trust-store", root_, otherSigned_});
  // Nothing is written to stdout on failure, so redirecting the output to a file cannot leave a
  // partial policy there. The reason goes to stderr.
  EXPECT_EQ(untrusted.exitCode, 1);
  EXPECT_EQ(untrusted.out, "");
  EXPECT_TRUE(contains(untrusted.err, "certificate: failed (chain.untrusted-root)"))
      << untrusted.err;
}

// Evidence the file carries settles what --check-revocation, --crl and
// --ocsp-response ask for, beside what they give; a section that is not
// evidence fails those verifications and no other.
TEST_F(ZycodesignPolicy, EmbeddedEvidenceCountsWhereRevocationIsChecked) {
  // The leaf's issuer. The root's certificate vouches for this one, so evidence from both issuers
  // is needed to settle the chain.
  const zt::Cert& ca = good_->intermediates.back();
  foundation::certificates::RevocationInfo evidence;
  // Responses for both the leaf and the intermediate. Together they settle the chain without
  // anything given on the command line.
  evidence.ocspResponses = {zt::makeOcspResponse(good_->leaf, ca, ca),
                            zt::makeOcspResponse(ca, good_->root, good_->root)};
  // Only the intermediate's CRL is embedded. It answers for the leaf, while the intermediate
  // itself needs the root's CRL, which the --crl case supplies.
  evidence.crls = {zt::makeCrl(ca, zt::CrlOptions{}).der};
  zt::SignOptions options;
  options.revocation = foundation::certificates::encodeRevocationInfoChoices(evidence).der;
  const std::string embedded = zt::signCopy(*dir_, "embedded", *good_, options).string();
  // Reuses the options with the evidence replaced, so this file is signed in the same way and
  // differs from the embedded one in that section.
  options.revocation = {0x31, 0x03, 0x04, 0x01, 0x00};
  const std::string garbage = zt::signCopy(*dir_, "garbage-evidence", *good_, options).string();
  const std::string rootCrl =
      dir_->write("embedded-root.crl", zt::makeCrl(good_->root, zt::CrlOptions{}).pem).string();
  const std::string caResponse =
      dir_->write("embedded-ca.ocsp", zt::makeOcspResponse(ca, good_->root, good_->root)).string();
  const std::string root = sha256Of(good_->root);
  const struct {
    std::vector<std::string> args;
    // The status for the file that carries the evidence.
    int withEvidence;
    // The status for the plain signed file. The 1 in each row shows that the options alone do not
    // settle the chain: --crl and --ocsp-response give evidence for the intermediate but none for
    // the leaf.
    int without;
  } cases[] = {
      {{"--check-revocation"}, 0, 1},
      {{"--crl", rootCrl}, 0, 1},  // the leaf's CRL is embedded
      {{"--ocsp-response", caResponse}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> args = {"--require-root", root};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Runs the case's options on one file. It copies the arguments each time, so the three runs
    // below differ in the file alone.
    const auto on = [&](const std::string& file) {
      std::vector<std::string> all = args;
      all.push_back(file);
      return verify(all);
    };
    const ToolResult fine = on(embedded);
    EXPECT_EQ(fine.exitCode, c.withEvidence) << fine.out << fine.err;
    EXPECT_EQ(on(signed_).exitCode, c.without);
    // The failure is reported for the file check and not as unknown revocation, even where the
    // command line gives evidence as well.
    const ToolResult refused = on(garbage);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(contains(refused.out, "file: failed (file.bad-revocation)")) << refused.out;
  }
  // The same file passes when no option asks about revocation, so its bad section matters only
  // where the evidence is used.
  EXPECT_EQ(verify({"--require-root", root, garbage}).exitCode, 0);

  // The report names the embedded evidence beside the given.
  const ToolResult json = verify({"--json", "--require-root", root, "--crl", rootCrl, embedded});
  EXPECT_EQ(json.exitCode, 0) << json.out << json.err;
  EXPECT_TRUE(contains(json.out, "\"depth\":0,")) << json.out;
  EXPECT_TRUE(contains(json.out, "\"evidence\":\"embedded-crl\"")) << json.out;
  // Both sources have to appear, since the embedded CRL settles the leaf and the given one the
  // intermediate.
  EXPECT_TRUE(contains(json.out, "\"evidence\":\"file-crl\"")) << json.out;
  EXPECT_TRUE(contains(json.out, "\"missing\":null,\"path\":\"signer\"}")) << json.out;
  // No revocation entry may name a time-stamp authority, as only the signer's path is checked
  // here.
  EXPECT_FALSE(contains(json.out, "\"path\":\"timestamp authority\"")) << json.out;
  const ToolResult inspected = runTool({"inspect", "--trust-store", bothRoots_, "--require-root",
                                        root, "--check-revocation", embedded});
  EXPECT_EQ(inspected.exitCode, 0) << inspected.out << inspected.err;
  EXPECT_TRUE(contains(inspected.out, "  revocation: passed: depth 0 \"")) << inspected.out;
  // With --check-revocation and no files given, the embedded OCSP responses are named as the
  // source of the verdict.
  EXPECT_TRUE(contains(inspected.out, ": good (the embedded OCSP response ")) << inspected.out;
  // The root is listed but not checked: it is trusted by being in the store, and revocation
  // evidence does not decide about it.
  EXPECT_TRUE(contains(inspected.out, ": not checked (the trust anchor)")) << inspected.out;
}

}  // namespace
