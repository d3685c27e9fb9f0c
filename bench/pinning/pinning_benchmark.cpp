// PinningVerifier::verify over a leaf and a self-signed root (RSA-2048 test
// PKI): the fingerprint-store adapter's strategy accepting and rejecting,
// an attribute strategy accepting, and FingerprintStore membership at the
// end of a long store.
//
//   build-*/bin/linux64/pinning_benchmark --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <codesigning_verifier/fingerprint_store.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <memory>
#include <string>

#include "pinning/attribute_pinning_strategy.hpp"
#include "pinning/fingerprint_pinning_strategy.hpp"
#include "test_pki.hpp"

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace zt = zy::testing;

namespace {

// Times certificate pinning decisions for one leaf and root pair, and the store lookup by itself.
// The certificates come from a generated test hierarchy that fixture() builds once and the
// benchmarks share. Verifiers and stores are set up ahead of the loops, so the loops time
// decisions and lookups, not configuration.
struct Fixture {
  Fixture()
      : pki(zt::makeHierarchy()),
        leaf(pki.leaf.der()),
        root(pki.root.der()),
        leafFingerprint(zt::toHex(pki.leaf.fingerprint(zt::Digest::Sha256))) {}

  // Must stay the first member: members are initialised in declaration order, and the three below
  // are made from pki.
  zt::Hierarchy pki;
  certs::X509Certificate leaf;
  certs::X509Certificate root;
  std::string leafFingerprint;
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

cv::PinningVerifier fingerprintVerifier(bool pinned) {
  cv::FingerprintStore store;
  // A filler of the right length, 64 digits, keeps the store from being empty when the leaf is not
  // pinned. With pinned set, the leaf's fingerprint comes second.
  store.addFingerprint(std::string(64, 'A'));
  if (pinned) {
    store.addFingerprint(fixture().leafFingerprint);
  }
  return cv::PinningVerifier({std::make_shared<cv::FingerprintPinningStrategy>(store, "FPST")},
                             std::nullopt);
}

void BM_FingerprintPinned(benchmark::State& state) {
  const cv::PinningVerifier verifier = fingerprintVerifier(true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(verifier.verify(fixture().leaf, fixture().root));
  }
}
BENCHMARK(BM_FingerprintPinned);

void BM_FingerprintRejected(benchmark::State& state) {
  const cv::PinningVerifier verifier = fingerprintVerifier(false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(verifier.verify(fixture().leaf, fixture().root).getErrorMessage());
  }
}
BENCHMARK(BM_FingerprintRejected);

void BM_AttributeAccepted(benchmark::State& state) {
  auto strategy = std::make_shared<cv::AttributePinningStrategy>("ZEROD");
  // The leaf is held to its extended key usage and subject, the root to its subject alone.
  strategy->skipPolicyCheck(cv::CertificatePosition::Leaf)
      .addAcceptedExtendedKeyUsages(cv::CertificatePosition::Leaf, {zt::oid::kCodeSigning})
      .addAcceptedSubjects(cv::CertificatePosition::Leaf, {{{"CN", "Test Code Signing"}}})
      .skipPolicyCheck(cv::CertificatePosition::Root)
      .skipExtendedKeyUsageCheck(cv::CertificatePosition::Root)
      .addAcceptedSubjects(cv::CertificatePosition::Root, {{{"CN", "Test Root CA"}}});
  const cv::PinningVerifier verifier({strategy}, cv::PinningID::AttributePinning);
  // One trial run before timing: if the names above stopped matching the test hierarchy, the loop
  // would otherwise time a rejection.
  if (!verifier.verify(fixture().leaf, fixture().root).isProperlyCodesigned()) {
    state.SkipWithError("attribute strategy did not accept the fixture");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(verifier.verify(fixture().leaf, fixture().root));
  }
}
BENCHMARK(BM_AttributeAccepted);

void BM_StoreContainsLast(benchmark::State& state) {
  cv::FingerprintStore store;
  for (int i = 0; i < state.range(0); ++i) {
    // 63 letters and one digit keep an entry at 64 characters: i = 57 ends in 7. From i = 10 on
    // the values repeat.
    store.addFingerprint(std::string(63, 'A') + std::to_string(i % 10));
  }
  // Added last, so a search in insertion order passes the fillers first.
  store.addFingerprint(fixture().leafFingerprint);
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.containsFingerprint(fixture().leafFingerprint));
  }
}
BENCHMARK(BM_StoreContainsLast)->Arg(3)->Arg(100);

}  // namespace
