// verifyCodesignedBinary under a policy of a signed file (test PKI: root,
// intermediate and RSA-2048 leaf, time-stamped by an authority under the
// root) that carries OCSP responses for the leaf, the intermediate and the
// authority in ".revocation": with revocation required ("ocsp", the
// responses judged at the signing time, no network) against the same file
// with revocation "off" (the section then not read). Beside them, the same
// responses given by the caller for a file without the section, the cost
// of judging revocation whatever carries the evidence. Files of 100 KiB and
// 4 MiB (the argument, in KiB).
//
//   ZY_BUILD_DIR=build build/bench/policy/carried_evidence_benchmark
#include <benchmark/benchmark.h>

#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/revocation_evidence.hpp>
#include <codesigning_verifier/verify.hpp>
#include <ctime>
#include <filesystem>
#include <foundation/certificates/revocation_info_choices.hpp>
#include <map>
#include <string>
#include <vector>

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
    tsa = zt::makeCert(tsaOptions, &hierarchy.root);
    genTime = std::time(nullptr) - zt::kDay;

    // Responses valid around the signing time only, as they were when the
    // file was signed; the given ones valid now.
    const auto response = [&](const zt::Cert& subject, const zt::Cert& issuer, std::time_t at) {
      zt::OcspOptions o;
      o.thisUpdate = zt::Time::at(at - 60);
      o.nextUpdate = zt::Time::at(at + 7200);
      return zt::makeOcspResponse(subject, issuer, issuer, o);
    };
    for (const std::time_t at : {genTime, std::time(nullptr)}) {
      std::vector<zt::Bytes>& list = at == genTime ? carried : given;
      list = {response(hierarchy.leaf, hierarchy.intermediates.back(), at),
              response(hierarchy.intermediates.back(), hierarchy.root, at),
              response(tsa, hierarchy.root, at)};
    }
    store = zt::trustStoreOf(hierarchy.root);
    const std::string pin = "[[signer]]\n[signer.leaf]\nsha256 = [\"" +
                            zt::toHex(hierarchy.leaf.fingerprint(zt::Digest::Sha256)) +
                            "\"]\n[requirements]\ntimestamp = \"required\"\n";
    off = pin + "revocation = \"off\"\n";
    required = pin + "revocation = \"ocsp\"\n";
  }

  // The signed file of `kib` KiB, with the carried evidence or without.
  const fl::filesystem::path& file(long kib, bool withEvidence) {
    const auto key = std::make_pair(kib, withEvidence);
    auto found = files.find(key);
    if (found == files.end()) {
      zt::Bytes program = zt::readFile(zt::signingSample());
      program.resize(static_cast<std::size_t>(kib) * 1024, 0);
      zt::SignOptions sign;
      sign.input = dir.write("input", program);
      sign.timestamp = zt::testTsa(tsa, {}, zt::Time::at(genTime));
      if (withEvidence) {
        foundation::certificates::RevocationInfo evidence;
        evidence.ocspResponses = carried;
        sign.revocation = foundation::certificates::encodeRevocationInfoChoices(evidence).der;
      }
      const std::string name =
          "signed-" + std::to_string(kib) + (withEvidence ? "-evidence" : "-plain");
      found = files.emplace(key, zt::libraryPath(zt::signCopy(dir, name, hierarchy, sign))).first;
    }
    return found->second;
  }

  zt::TempDir dir;
  zt::Hierarchy hierarchy = zt::makeHierarchy();
  zt::Cert tsa = hierarchy.leaf;
  std::time_t genTime = 0;
  std::vector<zt::Bytes> carried;
  std::vector<zt::Bytes> given;
  std::map<std::pair<long, bool>, fl::filesystem::path> files;
  foundation::certificates::TrustStore store;
  std::string off;
  std::string required;
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void run(benchmark::State& state, const cv::VerificationPolicy& policy,
         const fl::filesystem::path& file) {
  Setup& s = setup();
  for (auto _ : state) {
    const cv::CodesigningVerificationStatus status =
        cv::verifyCodesignedBinary(file, policy, s.store);
    if (!status.isProperlyCodesigned()) {
      state.SkipWithError(status.getErrorMessage().c_str());
      break;
    }
  }
}

void BM_RevocationOff(benchmark::State& state) {
  run(state, cv::VerificationPolicy::fromText(setup().off), setup().file(state.range(0), true));
}
BENCHMARK(BM_RevocationOff)->Arg(100)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_EmbeddedEvidenceRequired(benchmark::State& state) {
  run(state, cv::VerificationPolicy::fromText(setup().required),
      setup().file(state.range(0), true));
}
BENCHMARK(BM_EmbeddedEvidenceRequired)->Arg(100)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_GivenResponsesRequired(benchmark::State& state) {
  run(state,
      cv::withOcspResponses(cv::VerificationPolicy::fromText(setup().required), setup().given),
      setup().file(state.range(0), false));
}
BENCHMARK(BM_GivenResponsesRequired)->Arg(100)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
