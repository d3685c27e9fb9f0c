// The cost of a ".timestamp" section: verifyCodesignedBinary of a 100 KiB
// signed file with and without an RFC 3161 time-stamp, against a trust store
// the size of the default one (the system certificates plus the test root
// the signer and the time-stamping authority chain to). The difference is
// the time-stamp check: parsing the response, verifying the token and its
// authority's chain at genTime, and one more pass over the file for the
// imprint.
//
//   build-*/bin/linux64/timestamp_benchmark
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/verify.hpp>
#include <filesystem>
#include <foundation/certificates/certificates.hpp>
#include <string>

#include "signed_files.hpp"
#include "test_pki.hpp"

namespace cv = foundation::codesigning_verifier;
namespace fs = std::filesystem;
namespace zt = zy::testing;

namespace {

// signingSample() finds the sample program through ZY_BUILD_DIR.
bool buildDirKnown() { return ::setenv("ZY_BUILD_DIR", ZY_BENCH_BUILD_DIR, 0) == 0; }

struct Files {
  Files()
      : known(buildDirKnown()),
        signers(zt::makeHierarchy()),
        tsaCa(zt::makeCert(zt::CertOptions::intermediateCa("Bench TSA CA", 1), &signers.root)),
        tsa(zt::makeCert(zt::CertOptions::timeStampingLeaf(), &tsaCa)) {
    zt::Bytes program = zt::readFile(zt::signingSample());
    program.resize(std::max<std::size_t>(program.size(), 100 * 1024 - 6000), 0x5a);
    zt::SignOptions options;
    options.input = dir.write("input", program);
    plain = zt::signCopy(dir, "plain", signers, options);
    options.timestamp = zt::testTsa(tsa, {tsaCa}, zt::Time::fromNow(-60));
    stamped = zt::signCopy(dir, "stamped", signers, options);
    store.addSystemCertificates(foundation::certificates::TrustStore::Usage::CodeSigning, false);
    store.addCertificate(foundation::certificates::X509Certificate(signers.root.pem()));
  }

  bool known;
  zt::Hierarchy signers;
  zt::Cert tsaCa;
  zt::Cert tsa;
  zt::TempDir dir;
  fs::path plain;
  fs::path stamped;
  foundation::certificates::TrustStore store;
};

const Files& files() {
  static const Files f;
  return f;
}

void verifyFile(benchmark::State& state, const fs::path& file) {
  const fl::filesystem::path path(file.string());
  const cv::FingerprintStore fingerprints = zt::fingerprintsOf(files().signers.leaf);
  for (auto _ : state) {
    const auto status = cv::verifyCodesignedBinary(path, fingerprints, files().store);
    if (!status.isProperlyCodesigned()) {
      state.SkipWithError(("not properly codesigned: " + status.getErrorMessage()).c_str());
    }
  }
  state.counters["store certificates"] =
      static_cast<double>(files().store.getCertificates().size());
}

void BM_Verify100KiBWithoutTimestamp(benchmark::State& state) { verifyFile(state, files().plain); }
BENCHMARK(BM_Verify100KiBWithoutTimestamp)->Unit(benchmark::kMicrosecond);

void BM_Verify100KiBWithTimestamp(benchmark::State& state) { verifyFile(state, files().stamped); }
BENCHMARK(BM_Verify100KiBWithTimestamp)->Unit(benchmark::kMicrosecond);

}  // namespace
