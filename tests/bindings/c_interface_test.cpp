// The C interface: the verdicts of a C program that uses it alone, against
// the C++ interface's on the same cases, and its set-up errors.
#include <gtest/gtest.h>

#include <codesigning_verifier/codesigning_verifier.h>

#include <sys/wait.h>
#include <unistd.h>
#include <codesigning_verifier/report.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "binding_cases.hpp"
#include "signed_files.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace fs = std::filesystem;

// Makes the binding cases once for the whole suite, as signing them for each test would be
// repeated work. The tests share the folder, so a test that alters a case must work on a copy of
// its own.
class CInterface : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zy::testing::TempDir();
    zy::testing::writeBindingCases(dir_->path());
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string at(const std::string& name) { return (dir_->path() / name).string(); }

  // c_verdicts' output for `input`.
  static std::string cVerdicts(const std::string& input) {
    // The same file is rewritten by each call, so calls must not overlap. The path stands in
    // single quotes in the shell command and must not contain one itself.
    const fs::path inputFile = dir_->write("cases.txt", input);
    // Error output joins standard output, so a diagnostic from the program breaks the comparison
    // and shows up in the failure message.
    const std::string command = std::string(ZY_C_VERDICTS) + " < '" + inputFile.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      throw std::runtime_error("cannot run " + command);
    }
    std::string out;
    char buffer[4096];
    std::size_t got = 0;
    // Reads to the end of the output before pclose, since a program still writing to a closed pipe
    // would be killed by SIGPIPE.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      out.append(buffer, got);
    }
    // pclose gives the wait status, which is 0 only for a normal exit with code 0.
    EXPECT_EQ(pclose(pipe), 0) << out;
    return out;
  }

  static zy::testing::TempDir* dir_;
};
zy::testing::TempDir* CInterface::dir_ = nullptr;

// The failed checks of a C++ report in c_verdicts' form.
std::string cppVerdict(const cv::VerificationReport& report) {
  // The code comes first, then " id:reason" for each failed check in report order, as in "6
  // certificate:chain.untrusted-root". Checks with another outcome leave no trace, so a good file
  // gives just "0".
  std::string out = std::to_string(report.code.value());
  for (const cv::CheckResult& check : report.checks) {
    if (check.outcome == cv::CheckOutcome::Failed) {
      out += " " + check.id + ":" + check.reason;
    }
  }
  return out;
}

// Adds every certificate of the PEM file as a root; roots.pem, for one, holds two, for the good
// and the expired hierarchy.
certs::TrustStore storeFrom(const std::string& pemFile) {
  const zy::testing::Bytes pem = zy::testing::readFile(pemFile);
  certs::TrustStore store;
  for (const certs::X509Certificate& root :
       certs::X509CertificateChain(std::string(pem.begin(), pem.end()))) {
    store.addCertificate(root);
  }
  return store;
}

TEST_F(CInterface, SignedFilesGiveTheVerdictsOfTheCppInterface) {
  struct Row {
    std::string file, roots, pinning, expected;
  };
  // Each row differs from an accepted one in the file, the roots or the pinning, so the code can
  // be put down to that. expired.elf and stamped.elf share signer and roots: the time stamp alone
  // turns 5 into 0.
  const std::vector<Row> rows = {
      {"good.elf", "roots.pem", "skip", "0"},
      {"good.elf", "roots.pem", "fp:" + at("signer.fp"), "0"},
      {"good.elf", "roots.pem", "policy:" + at("policy.toml"), "0"},
      {"tampered.elf", "roots.pem", "skip", "1 signature:signature.mismatch"},
      {"expired.elf", "roots.pem", "skip", "5 certificate:signer.expired"},
      {"stamped.elf", "roots.pem", "skip", "0"},
      {"good.elf", "other-roots.pem", "skip", "6 certificate:chain.untrusted-root"},
      {"good.elf", "roots.pem", "fp:" + at("other.fp"), "9 pinning:pinning.fingerprint-not-listed"},
      {"malformed.elf", "roots.pem", "skip", "14 file:file.malformed"},
      {"not-signed.elf", "roots.pem", "skip", "15 file:file.not-signed"},
  };
  std::string input;
  std::string expected;
  // Ten rows by path and the same ten by descriptor must give the same twenty lines.
  for (const char* kind : {"file", "fd"}) {
    for (const Row& row : rows) {
      input +=
          std::string(kind) + " " + at(row.file) + " " + at(row.roots) + " " + row.pinning + "\n";
      expected += row.expected + "\n";
    }
  }
  // A descriptor that is not open.
  input += "fd " + at("missing.elf") + " " + at("roots.pem") + " skip\n";
  // No case is named missing.elf, so there is nothing to open. The expected line starts with
  // "setup" because this is an error of the call and not a verdict on a file.
  expected += "setup -3\n";
  // Compares the output as a whole, so a missing, extra or reordered line fails as well.
  EXPECT_EQ(cVerdicts(input), expected);

  // The C++ interface on the same cases (its own pinning forms).
  const cv::PinningVerifier skip = cv::createPinningVerifier(cv::PinningID::SkipPinning);
  // Only the rows with "skip" are run here; the "fp:" and "policy:" forms belong to the C
  // program's input.
  for (const Row& row : rows) {
    if (row.pinning != "skip") {
      continue;
    }
    const cv::VerificationReport report = cv::reportCodesignedBinary(
        zy::testing::libraryPath(at(row.file)), skip, storeFrom(at(row.roots)));
    EXPECT_EQ(cppVerdict(report), row.expected) << row.file;
  }
}

TEST_F(CInterface, DetachedDataFromABufferAndAStream) {
  struct Row {
    std::string signature, roots, pinning, expected;
  };
  // The chain is always the good hierarchy's, so with other-roots.pem the signature still matches
  // and the failure is the untrusted root, code 6.
  const std::vector<Row> rows = {
      {"data.sig", "roots.pem", "skip", "0"},
      {"data-bad.sig", "roots.pem", "skip", "1 signature:signature.mismatch"},
      {"data.sig", "other-roots.pem", "skip", "6 certificate:chain.untrusted-root"},
      {"data.sig", "roots.pem", "fp:" + at("signer.fp"), "0"},
      {"data.sig", "roots.pem", "fp:" + at("other.fp"), "9 pinning:pinning.fingerprint-not-listed"},
  };
  std::string input;
  std::string expected;
  for (const char* kind : {"data", "stream"}) {
    for (const Row& row : rows) {
      // The three fields after the pinning, signature, leaf and chain, are the ones that detached
      // data needs beyond a signed file's line.
      input += std::string(kind) + " " + at("data.bin") + " " + at(row.roots) + " " + row.pinning +
               " " + at(row.signature) + " " + at("leaf.pem") + " " + at("chain.pem") + "\n";
      expected += row.expected + "\n";
    }
  }
  EXPECT_EQ(cVerdicts(input), expected);
}

TEST_F(CInterface, SetUpErrorsAreCodesOfTheirOwn) {
  zycv_trust_store* store = nullptr;
  // 19 is the text's length without its terminating zero.
  EXPECT_EQ(zycv_trust_store_from_pem("no certificate here", 19, &store), ZYCV_ERROR_INVALID_INPUT);
  // The PEM frame is well formed, but "AAAA" decodes to three zero bytes, which are no
  // certificate.
  const std::string damaged = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(zycv_trust_store_from_pem(damaged.data(), damaged.size(), &store),
            ZYCV_ERROR_INVALID_INPUT);
  EXPECT_EQ(zycv_trust_store_from_file(at("missing.pem").c_str(), &store), ZYCV_ERROR_UNREADABLE);
  // One check covers the three failed calls above: none of them may leave a store behind.
  EXPECT_EQ(store, nullptr);

  zycv_fingerprint_store* fingerprints = nullptr;
  ASSERT_EQ(zycv_fingerprint_store_create(&fingerprints), ZYCV_OK);
  const std::string hex(64, 'a');
  std::string pairs;
  // Builds the colon form "aa:aa:...", 32 pairs with 31 colons between them, from the 64 digits of
  // a SHA-256 value.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    pairs += (i == 0 ? "" : ":") + hex.substr(i, 2);
  }
  // In turn: 63 digits, 65 digits, a character that is not hex, a leading colon, and a colon that
  // splits a pair.
  for (const std::string& bad : {hex.substr(1), hex + "a", std::string(63, 'a') + "g", ":" + hex,
                                 hex.substr(0, 1) + ":" + hex.substr(1)}) {
    EXPECT_EQ(zycv_fingerprint_store_add(fingerprints, bad.c_str()), ZYCV_ERROR_INVALID_INPUT)
        << bad;
  }
  EXPECT_EQ(zycv_fingerprint_store_add(fingerprints, hex.c_str()), ZYCV_OK);
  // The same fingerprint as the line before in its other form, so adding a duplicate must succeed
  // too.
  EXPECT_EQ(zycv_fingerprint_store_add(fingerprints, pairs.c_str()), ZYCV_OK);
  zycv_fingerprint_store_free(fingerprints);

  zycv_pinning* pinning = nullptr;
  EXPECT_EQ(zycv_pinning_profile(7, &pinning), ZYCV_ERROR_INVALID_ARGUMENT);
  ASSERT_EQ(zycv_pinning_profile(ZYCV_PINNING_SKIP, &pinning), ZYCV_OK);
  // Any non-null address serves; the test only checks that the failed call replaces it with null.
  zycv_report* report = reinterpret_cast<zycv_report*>(&store);  // must be reset
  EXPECT_EQ(zycv_verify_file(nullptr, pinning, nullptr, &report), ZYCV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(report, nullptr);
  EXPECT_EQ(zycv_verify_file(at("good.elf").c_str(), nullptr, nullptr, &report),
            ZYCV_ERROR_INVALID_ARGUMENT);
  // The structure itself is given, so the error concerns its contents: INVALID_INPUT, where a null
  // argument gives INVALID_ARGUMENT.
  zycv_detached_signature garbled{nullptr, 0, "not a certificate", nullptr, nullptr};
  EXPECT_EQ(zycv_verify_data("x", 1, &garbled, pinning, nullptr, &report),
            ZYCV_ERROR_INVALID_INPUT);
  EXPECT_EQ(report, nullptr);
  zycv_pinning_free(pinning);
}

TEST_F(CInterface, APolicyErrorNamesItsLine) {
  const std::string text = "[[signer]]\nname = \"a\"\nunknown_key = 1\n";
  zycv_policy* policy = nullptr;
  // Starts at a value no answer here can have, so the checks below prove that the call wrote the
  // line.
  std::size_t line = 99;
  char* message = nullptr;
  EXPECT_EQ(zycv_policy_from_text(text.data(), text.size(), &policy, &line, &message),
            ZYCV_ERROR_POLICY);
  EXPECT_EQ(policy, nullptr);
  EXPECT_EQ(line, 3u);
  ASSERT_NE(message, nullptr);
  // rfind with position 0 looks only at the start, so this is a prefix test that leaves the rest
  // of the wording free.
  EXPECT_EQ(std::string(message).rfind("line 3: ", 0), 0u) << message;
  zycv_string_free(message);

  line = 99;
  // The file cannot be read, so there is no line to name and 0 is expected. The message pointer
  // may be null when the caller does not want the text.
  EXPECT_EQ(zycv_policy_from_file(at("missing.toml").c_str(), &policy, &line, nullptr),
            ZYCV_ERROR_UNREADABLE);
  EXPECT_EQ(line, 0u);

  ASSERT_EQ(zycv_policy_from_file(at("policy.toml").c_str(), &policy, nullptr, nullptr), ZYCV_OK);
  EXPECT_EQ(std::string(zycv_policy_digest(policy)).size(), 64u);
  zycv_policy_free(policy);
}

TEST_F(CInterface, TheReportHoldsSignerTimestampAndJson) {
  zycv_pinning* pinning = nullptr;
  zycv_trust_store* roots = nullptr;
  ASSERT_EQ(zycv_pinning_profile(ZYCV_PINNING_SKIP, &pinning), ZYCV_OK);
  ASSERT_EQ(zycv_trust_store_from_file(at("roots.pem").c_str(), &roots), ZYCV_OK);
  zycv_report* report = nullptr;
  ASSERT_EQ(zycv_verify_file(at("stamped.elf").c_str(), pinning, roots, &report), ZYCV_OK);
  EXPECT_STREQ(zycv_report_message(report), "");
  // The certificates are made at run time, so the expected subject, fingerprint and genTime come
  // from the C++ report on the same file.
  const cv::VerificationReport cpp = cv::reportCodesignedBinary(
      zy::testing::libraryPath(at("stamped.elf")),
      cv::createPinningVerifier(cv::PinningID::SkipPinning), storeFrom(at("roots.pem")));
  // An ASSERT, because both optionals are dereferenced below.
  ASSERT_TRUE(cpp.signer && cpp.timestamp);
  EXPECT_EQ(zycv_report_signer_subject(report), cpp.signer->subject);
  EXPECT_EQ(zycv_report_signer_sha256(report), cpp.signer->sha256);
  int verified = 0;
  std::int64_t genTime = 0;
  EXPECT_EQ(zycv_report_timestamp(report, &verified, &genTime), 1);
  EXPECT_EQ(verified, 1);
  EXPECT_EQ(genTime, cpp.timestamp->genTime.value());
  ASSERT_EQ(zycv_report_check_count(report), cpp.checks.size());
  EXPECT_STREQ(zycv_report_check_id(report, 0), "file");
  EXPECT_EQ(zycv_report_check_outcome(report, 0), ZYCV_CHECK_PASSED);
  // The count is one past the last index: the identifier is then null and the outcome an error
  // code.
  EXPECT_EQ(zycv_report_check_id(report, cpp.checks.size()), nullptr);
  EXPECT_EQ(zycv_report_check_outcome(report, cpp.checks.size()), ZYCV_ERROR_INVALID_ARGUMENT);
  const std::string json = zycv_report_json(report);
  // Fixes the order of the first members, file first. The path is inserted as it is, so it must
  // hold nothing that JSON would escape.
  EXPECT_EQ(json.rfind("{\"file\":\"" + at("stamped.elf") +
                           "\",\"properlyCodesigned\":true,"
                           "\"code\":0,\"errorMessage\":null,",
                       0),
            0u)
      << json;
  EXPECT_NE(json.find("\"schemaVersion\":1,"), std::string::npos) << json;
  EXPECT_EQ(json.back(), '\n');
  zycv_report_free(report);
  zycv_trust_store_free(roots);
  zycv_pinning_free(pinning);
}

TEST_F(CInterface, AVerifiedFileHoldsTheBytesVerifiedAndRunsThem) {
  zycv_pinning* pinning = nullptr;
  zycv_trust_store* roots = nullptr;
  ASSERT_EQ(zycv_pinning_profile(ZYCV_PINNING_SKIP, &pinning), ZYCV_OK);
  ASSERT_EQ(zycv_trust_store_from_file(at("roots.pem").c_str(), &roots), ZYCV_OK);
  zycv_verified_file* file = nullptr;
  zycv_report* report = nullptr;
  char* why = nullptr;

  // Not properly codesigned: nothing held, the report says why.
  EXPECT_EQ(zycv_verified_file_open(at("tampered.elf").c_str(), ZYCV_HOLD_SNAPSHOT, 0, pinning,
                                    roots, &file, &report, &why),
            1);
  // The result 1 comes with a report, which the caller frees, but with no file to hold.
  EXPECT_EQ(file, nullptr);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(zycv_report_code(report), 1);
  zycv_report_free(report);
  // Held as asked only: a snapshot over its limit, in place under the
  // world-writable temporary folder.
  for (const int hold : {ZYCV_HOLD_SNAPSHOT, ZYCV_HOLD_IN_PLACE}) {
    // An ELF header alone is longer than 16 bytes, so the snapshot cannot fit. The limit of 0 in
    // the other calls does not refuse the file.
    EXPECT_EQ(zycv_verified_file_open(at("good.elf").c_str(), hold, 16, pinning, roots, &file,
                                      &report, &why),
              ZYCV_ERROR_NOT_HELD)
        << hold;
    EXPECT_EQ(file, nullptr);
    // Failing to hold the file is no verdict, so the explanation arrives in `why` instead of a
    // report.
    EXPECT_EQ(report, nullptr);
    ASSERT_NE(why, nullptr);
    zycv_string_free(why);
    // Cleared so that the second round cannot pass on the first round's freed pointer.
    why = nullptr;
  }

  // A snapshot keeps the bytes verified when the file changes after.
  const fs::path copy = dir_->path() / "held.elf";
  // Works on a copy, as the byte flipped below would spoil good.elf for the other tests.
  fs::copy_file(at("good.elf"), copy, fs::copy_options::overwrite_existing);
  const zy::testing::Bytes verified = zy::testing::readFile(copy);
  ASSERT_EQ(zycv_verified_file_open(copy.c_str(), ZYCV_HOLD_SNAPSHOT, 0, pinning, roots, &file,
                                    &report, &why),
            ZYCV_OK);
  // On success the report is reached through the file, and the separate pointer stays null.
  EXPECT_EQ(report, nullptr);
  EXPECT_EQ(zycv_report_code(zycv_verified_file_report(file)), 0);
  zy::testing::flipByte(copy, 0x40);
  // One byte of room beyond the expected size, so that a snapshot that is too long gives a larger
  // count instead of passing unnoticed.
  std::vector<unsigned char> held(verified.size() + 1);
  EXPECT_EQ(pread(zycv_verified_file_fd(file), held.data(), held.size(), 0),
            static_cast<ssize_t>(verified.size()));
  held.resize(verified.size());
  EXPECT_EQ(held, verified);

  // exec runs the snapshot (in a child, whose output comes back by a pipe).
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    char name[] = "held.elf";
    char* const argv[] = {name, nullptr};
    char* const envp[] = {nullptr};
    // Returns only on failure. _exit then ends the child without running the parent's exit
    // handlers or flushing its copied buffers, and 127 fails the status check below.
    zycv_verified_file_exec(file, argv, envp, nullptr);
    _exit(127);
  }
  // The parent must close its own write end, or the read loop would never see the end of the
  // output.
  close(output[1]);
  std::string ran;
  char buffer[256];
  ssize_t got = 0;
  while ((got = read(output[0], buffer, sizeof buffer)) > 0) {
    ran.append(buffer, static_cast<std::size_t>(got));
  }
  close(output[0]);
  int status = 0;
  // Waits only after the pipe is drained; a child blocked on a full pipe would never exit.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The file at the path was altered before this run, so the output comes from the held bytes.
  EXPECT_EQ(ran, "signing sample ran\n");

  zycv_verified_file_free(file);
  zycv_trust_store_free(roots);
  zycv_pinning_free(pinning);
}

}  // namespace
