// A policy never lowers the strength a signed file's path must have: a SHA-1
// signature or an RSA-1024 key on the path is refused under a policy as
// without one, also when the policy checks revocation (another validation
// with the policy's CRLs), and min_rsa_bits holds for every key of the path,
// the trust anchor's included.
#include <gtest/gtest.h>

#include <codesigning_verifier/policy.hpp>
#include <functional>
#include <string>

#include "publisher_pki.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace zt = zy::testing;
namespace fs = std::filesystem;

struct PathCase {
  const char* name;
  std::function<void(zt::HierarchyOptions&)> adjust;
  const char* requirements;  // the policy's [requirements], without CRLs
  int code;
  const char* certificateReason;  // of the report's certificate check
  const char* certificateText;    // part of that check's text
};

class PolicyPathStrength : public ::testing::TestWithParam<PathCase> {};

TEST_P(PolicyPathStrength, HoldsOnEveryRoute) {
  zt::HierarchyOptions options;
  options.root = zt::CertOptions::rootCa("Strength Root CA");
  options.root.subject = {{"O", "Strength Corp"}, {"CN", "Strength Root CA"}};
  options.root.keyType = zt::KeyType::Rsa3072;
  options.intermediates = {zt::CertOptions::intermediateCa("Strength CA")};
  options.intermediates[0].subject = {{"O", "Strength Corp"}, {"CN", "Strength CA"}};
  options.intermediates[0].keyType = zt::KeyType::Rsa3072;
  options.leaf = zt::CertOptions::codeSigningLeaf("Strength Release");
  options.leaf.subject = {{"O", "Strength Corp"}, {"CN", "Strength Release"}};
  options.leaf.keyType = zt::KeyType::Rsa4096;
  GetParam().adjust(options);
  const zt::Hierarchy h = zt::makeHierarchy(options);

  const zt::TempDir dir;
  const fs::path file = zt::signCopy(dir, "signed", h);
  dir.write("root.crl", zt::makeCrl(h.root, zt::CrlOptions{}).pem);
  dir.write("ca.crl", zt::makeCrl(h.intermediates.back(), zt::CrlOptions{}).pem);
  const std::string signer = "[[signer]]\n[signer.leaf]\nsubject = { O = \"Strength Corp\" }\n";
  const std::string requirements = std::string("[requirements]\n") + GetParam().requirements;
  const certs::TrustStore store = zt::trustStoreOf(h.root);
  const struct {
    const char* what;
    std::string text;
  } policies[] = {
      {"pins only", signer + requirements},
      {"revocation by CRL",
       signer + requirements + "revocation = \"crl\"\ncrl_files = [\"root.crl\", \"ca.crl\"]\n"},
  };
  for (const auto& p : policies) {
    SCOPED_TRACE(p.what);
    const cv::VerificationPolicy policy =
        cv::VerificationPolicy::fromFile(dir.write("policy.toml", p.text).string());
    int code = -1;
    try {
      code =
          cv::verifyCodesignedBinary(zt::libraryPath(file), policy, store).getErrorCode().value();
    } catch (const cv::CodesigningException& e) {
      code = e.getErrorCode().value();
    }
    EXPECT_EQ(code, GetParam().code);
    const cv::VerificationReport report =
        cv::reportCodesignedBinary(zt::libraryPath(file), policy, store);
    EXPECT_EQ(report.code.value(), GetParam().code);
    bool found = false;
    for (const cv::CheckResult& check : report.checks) {
      if (check.id == "certificate") {
        found = true;
        EXPECT_EQ(check.reason, GetParam().certificateReason) << check.text;
        EXPECT_NE(check.text.find(GetParam().certificateText), std::string::npos) << check.text;
      }
    }
    EXPECT_TRUE(found);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PolicyPathStrength,
    ::testing::Values(
        PathCase{"Strong", [](zt::HierarchyOptions&) {}, "min_rsa_bits = 3072\n", 0, "ok", ""},
        PathCase{"Sha1SignedLeaf",
                 [](zt::HierarchyOptions& o) { o.leaf.digest = zt::Digest::Sha1; }, "", 11,
                 "chain.policy", "CA signature digest algorithm too weak"},
        PathCase{"Rsa1024Intermediate",
                 [](zt::HierarchyOptions& o) { o.intermediates[0].keyType = zt::KeyType::Rsa1024; },
                 "", 11, "chain.policy", "CA certificate key too weak"},
        PathCase{"AnchorBelowTheMinimum",
                 [](zt::HierarchyOptions& o) { o.root.keyType = zt::KeyType::Rsa2048; },
                 "min_rsa_bits = 3072\n", 11, "chain.key-too-small",
                 "has 2048 bits, fewer than the policy's minimum of 3072"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
