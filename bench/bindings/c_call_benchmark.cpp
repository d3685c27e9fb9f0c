// One call of the C interface against the C++ call it wraps: a signed file
// (zycv_verify_file against reportCodesignedBinary) and detached data
// (zycv_verify_data against reportSignedData), on the same case files and
// with the same roots and pinning. The C side includes what a C caller pays:
// the report handle made and freed.
#include <benchmark/benchmark.h>

#include <codesigning_verifier/codesigning_verifier.h>

#include <codesigning_verifier/report.hpp>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "binding_cases.hpp"
#include "test_pki.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The case files, made once for the process.
struct Cases {
  zy::testing::TempDir dir;
  Cases() {
    // Where the signing sample is, as CTest tells the tests.
    setenv("ZY_BUILD_DIR", ZY_BENCH_BUILD_DIR, 0);
    zy::testing::writeBindingCases(dir.path());
  }
  std::string at(const char* name) const { return (dir.path() / name).string(); }
};

const Cases& cases() {
  static const Cases made;
  return made;
}

certs::TrustStore roots() {
  certs::TrustStore store;
  for (const certs::X509Certificate& root :
       certs::X509CertificateChain(readText(cases().at("roots.pem")))) {
    store.addCertificate(root);
  }
  return store;
}

void BM_CppReportCodesignedBinary(benchmark::State& state) {
  const cv::PinningVerifier skip = cv::createPinningVerifier(cv::PinningID::SkipPinning);
  const certs::TrustStore store = roots();
  const fl::filesystem::path path(cases().at("good.elf"));
  for (auto _ : state) {
    const cv::VerificationReport report = cv::reportCodesignedBinary(path, skip, store);
    if (!report.isProperlyCodesigned()) {
      state.SkipWithError("not properly codesigned");
    }
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_CppReportCodesignedBinary)->Unit(benchmark::kMicrosecond);

struct CHandles {
  zycv_pinning* pinning = nullptr;
  zycv_trust_store* roots = nullptr;
  CHandles() {
    if (zycv_pinning_profile(ZYCV_PINNING_SKIP, &pinning) != ZYCV_OK ||
        zycv_trust_store_from_file(cases().at("roots.pem").c_str(), &roots) != ZYCV_OK) {
      throw std::runtime_error("set-up failed");
    }
  }
  ~CHandles() {
    zycv_pinning_free(pinning);
    zycv_trust_store_free(roots);
  }
};

void BM_CVerifyFile(benchmark::State& state) {
  const CHandles handles;
  const std::string path = cases().at("good.elf");
  for (auto _ : state) {
    zycv_report* report = nullptr;
    if (zycv_verify_file(path.c_str(), handles.pinning, handles.roots, &report) != ZYCV_OK) {
      state.SkipWithError("not properly codesigned");
    }
    zycv_report_free(report);
  }
}
BENCHMARK(BM_CVerifyFile)->Unit(benchmark::kMicrosecond);

void BM_CppReportSignedData(benchmark::State& state) {
  const cv::PinningVerifier skip = cv::createPinningVerifier(cv::PinningID::SkipPinning);
  const certs::TrustStore store = roots();
  const std::string data = readText(cases().at("data.bin"));
  const std::string signatureText = readText(cases().at("data.sig"));
  const std::vector<unsigned char> signature(signatureText.begin(), signatureText.end());
  for (auto _ : state) {
    // What the C call does for each call: the certificates parsed, the
    // options made, the data copied.
    const certs::X509Certificate leaf(readText(cases().at("leaf.pem")));
    const certs::X509CertificateChain chain(readText(cases().at("chain.pem")));
    const cv::CodesigningVerificationOptions options(
        cv::getSignatureMethod(leaf), foundation::crypto::utils::DigestMethod::SHA256,
        foundation::crypto::utils::RSAPaddingMode::PKCS1v15Signature,
        certs::CertificateValidationOptions(
            certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::No,
            certs::AllowRevokedCertificate::No, certs::CheckCRL::No, certs::DownloadCRL::No));
    std::vector<unsigned char> bytes(data.begin(), data.end());
    const cv::VerificationReport report =
        cv::reportSignedData(bytes, signature, std::nullopt, leaf, chain, skip, store, options);
    if (!report.isProperlyCodesigned()) {
      state.SkipWithError("not properly codesigned");
    }
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_CppReportSignedData)->Unit(benchmark::kMicrosecond);

void BM_CVerifyData(benchmark::State& state) {
  const CHandles handles;
  const std::string data = readText(cases().at("data.bin"));
  const std::string signature = readText(cases().at("data.sig"));
  for (auto _ : state) {
    // The certificate texts as a caller has them, read each time like the
    // C++ side's.
    const std::string leaf = readText(cases().at("leaf.pem"));
    const std::string chain = readText(cases().at("chain.pem"));
    const zycv_detached_signature detached{reinterpret_cast<const unsigned char*>(signature.data()),
                                           signature.size(), leaf.c_str(), chain.c_str(), nullptr};
    zycv_report* report = nullptr;
    if (zycv_verify_data(data.data(), data.size(), &detached, handles.pinning, handles.roots,
                         &report) != ZYCV_OK) {
      state.SkipWithError("not properly codesigned");
    }
    zycv_report_free(report);
  }
}
BENCHMARK(BM_CVerifyData)->Unit(benchmark::kMicrosecond);

}  // namespace
