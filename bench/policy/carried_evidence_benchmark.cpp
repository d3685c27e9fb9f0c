// verifyCodesignedBinary under a policy of one 100 KiB signed file (test
// PKI: root, intermediate and RSA-2048 leaf, time-stamped by an authority
// under the root) that carries OCSP responses for the leaf, the
// intermediate and the authority in ".revocation": with revocation
// required ("ocsp", the responses judged at the signing time, no network)
// against the same file with revocation "off" (the section then not read).
//
//   ZY_BUILD_DIR=build build/bench/policy/carried_evidence_benchmark
#include <benchmark/benchmark.h>

#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/verify.hpp>
#include <ctime>
#include <filesystem>
#include <foundation/certificates/revocation_info_choices.hpp>
#include <string>

#include "signed_files.hpp"

namespace cv = foundation::codesigning_verifier;
namespace zt = zy::testing;
namespace fs = std::filesystem;

namespace {

struct Setup {
  Setup() {
    zt::HierarchyOptions options;
    options.root.notBefore = zt::Time::fromNow(-30 * zt::kDay);
    options.intermediates[0].notBefore = zt::Time::fromNow(-30 * zt::kDay);
    hierarchy = zt::makeHierarchy(options);
    zt::CertOptions tsaOptions = zt::CertOptions::timeStampingLeaf();
    tsaOptions.notBefore = zt::Time::fromNow(-30 * zt::kDay);
    const zt::Cert tsa = zt::makeCert(tsaOptions, &hierarchy.root);
    const std::time_t genTime = std::time(nullptr) - zt::kDay;

    // Responses valid around the signing time only, as they were when the
    // file was signed.
    const auto response = [&](const zt::Cert& subject, const zt::Cert& issuer) {
      zt::OcspOptions o;
      o.thisUpdate = zt::Time::at(genTime - 60);
      o.nextUpdate = zt::Time::at(genTime + 7200);
      return zt::makeOcspResponse(subject, issuer, issuer, o);
    };
    foundation::certificates::RevocationInfo evidence;
    evidence.ocspResponses = {response(hierarchy.leaf, hierarchy.intermediates.back()),
                              response(hierarchy.intermediates.back(), hierarchy.root),
                              response(tsa, hierarchy.root)};

    zt::Bytes program = zt::readFile(zt::signingSample());
    program.resize(100 * 1024, 0);
    zt::SignOptions sign;
    sign.input = dir.write("input", program);
    sign.timestamp = zt::testTsa(tsa, {}, zt::Time::at(genTime));
    sign.revocation = foundation::certificates::encodeRevocationInfoChoices(evidence).der;
    file = zt::libraryPath(zt::signCopy(dir, "signed", hierarchy, sign));
    store = zt::trustStoreOf(hierarchy.root);
    const std::string pin = "[[signer]]\n[signer.leaf]\nsha256 = [\"" +
                            zt::toHex(hierarchy.leaf.fingerprint(zt::Digest::Sha256)) +
                            "\"]\n[requirements]\ntimestamp = \"required\"\n";
    off = pin + "revocation = \"off\"\n";
    required = pin + "revocation = \"ocsp\"\n";
  }
  zt::TempDir dir;
  zt::Hierarchy hierarchy = zt::makeHierarchy();
  fl::filesystem::path file{std::string("unset")};
  foundation::certificates::TrustStore store;
  std::string off;
  std::string required;
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void run(benchmark::State& state, const std::string& policyText) {
  Setup& s = setup();
  const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(policyText);
  for (auto _ : state) {
    const cv::CodesigningVerificationStatus status =
        cv::verifyCodesignedBinary(s.file, policy, s.store);
    if (!status.isProperlyCodesigned()) {
      state.SkipWithError(status.getErrorMessage().c_str());
      break;
    }
  }
}

void BM_RevocationOff(benchmark::State& state) { run(state, setup().off); }
BENCHMARK(BM_RevocationOff)->Unit(benchmark::kMicrosecond);

void BM_EmbeddedEvidenceRequired(benchmark::State& state) { run(state, setup().required); }
BENCHMARK(BM_EmbeddedEvidenceRequired)->Unit(benchmark::kMicrosecond);

}  // namespace
