// verifyCodesignedBinary of one 100 KiB signed file (test PKI, RSA-2048,
// time-stamped), with the leaf's fingerprint in a FingerprintStore, and
// under policies: the same pin; the pin with a required time-stamp and
// revocation checked against two CRLs (the signer's path and the
// time-stamping authority's). And VerificationPolicy::fromText of a
// two-signer policy.
//
//   ZY_BUILD_DIR=build build/bench/policy/policy_benchmark
#include <benchmark/benchmark.h>

#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/verify.hpp>
#include <ctime>
#include <filesystem>
#include <string>

#include "signed_files.hpp"

namespace cv = foundation::codesigning_verifier;
namespace zt = zy::testing;
namespace fs = std::filesystem;

namespace {

// Prepares one signed, time-stamped file and the trust material for it, then times its
// verification by fingerprint store and by policy. setup() builds this once, and the verifying
// benchmarks call it before their loops, so signing and file writing are not timed. The store and
// both policies pin the same leaf, which makes the results comparable. Parsing a policy is timed
// separately, without a file to verify.
struct Setup {
  Setup() {
    zt::HierarchyOptions options;
    // The time-stamp below lies one day in the past. Root and time-stamping certificate start 30
    // days back so that they are already valid at that moment.
    options.root.notBefore = zt::Time::fromNow(-30 * zt::kDay);
    hierarchy = zt::makeHierarchy(options);
    zt::CertOptions tsaOptions = zt::CertOptions::timeStampingLeaf();
    tsaOptions.notBefore = zt::Time::fromNow(-30 * zt::kDay);
    const zt::Cert tsa = zt::makeCert(tsaOptions, &hierarchy.root);
    zt::Bytes program = zt::readFile(zt::signingSample());
    // Brings the sample to exactly 102400 bytes, padding with zeros or cutting it. This comes
    // before signing, since a later change of the content would not match the signature.
    program.resize(100 * 1024, 0);
    const fs::path input = dir.write("input", program);
    zt::SignOptions sign;
    sign.input = input;
    sign.timestamp = zt::testTsa(tsa, {}, zt::Time::at(std::time(nullptr) - zt::kDay));
    file = zt::libraryPath(zt::signCopy(dir, "signed", hierarchy, sign));
    store = zt::trustStoreOf(hierarchy.root);
    fingerprints = zt::fingerprintsOf(hierarchy.leaf);
    pin = "[[signer]]\n[signer.leaf]\nsha256 = [\"" +
          zt::toHex(hierarchy.leaf.fingerprint(zt::Digest::Sha256)) + "\"]\n";
    // The root issued the time-stamping certificate directly, so its CRL answers for that one; the
    // second CRL comes from the last intermediate. The policy below lists both by these file
    // names, so they must change together.
    dir.write("root.crl", zt::makeCrl(hierarchy.root, zt::CrlOptions{}).pem);
    dir.write("ca.crl", zt::makeCrl(hierarchy.intermediates.back(), zt::CrlOptions{}).pem);
    strict = dir.write("strict.toml",
                       pin +
                           "[requirements]\ntimestamp = \"required\"\nrevocation = \"crl\"\n"
                           "crl_files = [\"root.crl\", \"ca.crl\"]\n")
                 .string();
  }
  zt::TempDir dir;
  // This initialiser runs before the constructor body, which replaces the value with the
  // back-dated hierarchy.
  zt::Hierarchy hierarchy = zt::makeHierarchy();
  fl::filesystem::path file{std::string("unset")};
  foundation::certificates::TrustStore store;
  cv::FingerprintStore fingerprints;
  std::string pin;
  std::string strict;
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// Turns a failed verification into a benchmark error, so that the time of a rejection is not taken
// for that of a success.
void check(benchmark::State& state, const cv::CodesigningVerificationStatus& status) {
  if (!status.isProperlyCodesigned()) {
    state.SkipWithError(status.getErrorMessage().c_str());
  }
}

void BM_FingerprintStore(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    check(state, cv::verifyCodesignedBinary(s.file, s.fingerprints, s.store));
  }
}
BENCHMARK(BM_FingerprintStore)->Unit(benchmark::kMicrosecond);

void BM_PolicyPin(benchmark::State& state) {
  Setup& s = setup();
  // Parsed once outside the loop, so the difference from BM_FingerprintStore is the cost of
  // verifying under a policy.
  const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(s.pin);
  for (auto _ : state) {
    check(state, cv::verifyCodesignedBinary(s.file, policy, s.store));
  }
}
BENCHMARK(BM_PolicyPin)->Unit(benchmark::kMicrosecond);

void BM_PolicyTimestampAndCrls(benchmark::State& state) {
  Setup& s = setup();
  const cv::VerificationPolicy policy = cv::VerificationPolicy::fromFile(s.strict);
  for (auto _ : state) {
    check(state, cv::verifyCodesignedBinary(s.file, policy, s.store));
  }
}
BENCHMARK(BM_PolicyTimestampAndCrls)->Unit(benchmark::kMicrosecond);

void BM_PolicyFromText(benchmark::State& state) {
  // The first signer's period ends on 2026-12-31 and the second's starts the next day, so they do
  // not overlap. The repeated letters only need the length of a SHA-256 in hex, 64 digits, as no
  // certificate is compared with them.
  const std::string text =
      "[[signer]]\nname = \"old\"\nnot_after = 2026-12-31\n[signer.leaf]\nsha256 = [\"" +
      std::string(64, 'A') +
      "\"]\neku = [\"codeSigning\"]\n[[signer]]\nname = \"new\"\nnot_before = 2027-01-01\n"
      "[signer.leaf]\nsubject = { O = \"Example Corp\", C = \"US\" }\n[signer.root]\nsha256 = "
      "[\"" +
      std::string(64, 'B') + "\"]\n[requirements]\ntimestamp = \"required\"\nmin_rsa_bits = 3072\n";
  for (auto _ : state) {
    // The time includes digest() as well as the parsing.
    benchmark::DoNotOptimize(cv::VerificationPolicy::fromText(text).digest());
  }
}
BENCHMARK(BM_PolicyFromText)->Unit(benchmark::kMicrosecond);

}  // namespace
