// A host's view of policies, through the exported headers and the shared
// library alone: a policy gives the same verdicts as the PinningVerifier a
// host would build by hand for the same rule.
#include <gtest/gtest.h>

#include <codesigning_verifier/codesigning_verifier.hpp>
#include <memory>
#include <string>

#include "publisher_pki.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace zt = zy::testing;
namespace fs = std::filesystem;

// "The leaf with this fingerprint, under a root named CN=Example Root CA",
// written as a host would write a strategy.
class HostRule : public cv::IPinningStrategy {
 public:
  explicit HostRule(std::string leafFingerprint) : leaf_(std::move(leafFingerprint)) {}

  // Both certificates are optional and are tested before use, so a missing leaf or root gives 21,
  // the same code as a mismatch. The chain result is a fixed Valid because this rule decides on
  // pinning alone.
  cv::CodesigningVerificationStatus verify(std::optional<certs::X509Certificate> leaf,
                                           std::optional<certs::X509Certificate> root) override {
    const bool pinned = leaf && root && leaf->getSHA256Fingerprint() == leaf_ &&
                        root->getSubjectNameAsRDNs()["CN"] == "Example Root CA";
    return cv::CodesigningVerificationStatus(
        cv::ErrorCode(pinned ? 0 : 21),
        certs::CertificateValidationResults(certs::CertificateChainStatus::Valid, ""));
  }
  std::string getName() override { return "HOST"; }

 private:
  std::string leaf_;
};

// Keeps how a verdict arrived as well as its code, so two calls are equal only if both returned or
// both threw. The initial -100 is none of the codes expected below.
struct Verdict {
  int code = -100;
  bool thrown = false;
  bool operator==(const Verdict& other) const {
    return code == other.code && thrown == other.thrown;
  }
};

// Takes the verification as a callable so that it runs inside the try block; an already evaluated
// argument would have thrown before this function was entered.
template <class Call>
Verdict verdictOf(const Call& call) {
  try {
    return Verdict{call().getErrorCode().value(), false};
  } catch (const cv::CodesigningException& e) {
    return Verdict{e.getErrorCode().value(), true};
  }
}

TEST(PolicyHost, SameVerdictsAsTheEquivalentPinningVerifier) {
  const zt::PublisherPki pki = zt::PublisherPki::make();
  const zt::TempDir dir;
  const std::string leafPrint = zt::fingerprintOf(pki.main.leaf);
  const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(
      "[[signer]]\n[signer.leaf]\nsha256 = [\"" + leafPrint +
      "\"]\n[signer.root]\nsubject = { CN = \"Example Root CA\" }\n");
  const cv::PinningVerifier byHand({std::make_shared<HostRule>(leafPrint)}, std::nullopt);

  // Trusting both roots means that the file of the other publisher has a known root and is refused
  // by the pins, not for want of trust.
  certs::TrustStore both = zt::trustStoreOf(pki.main.root);
  both.addCertificate(certs::X509Certificate(pki.other.root.pem()));
  const fs::path good = zt::signedFile(dir, "good", pki.main);
  const fs::path tampered = dir.path() / "tampered";
  // The byte is flipped in a copy, as the intact file is still needed for the accepted row and the
  // untrusted root row.
  fs::copy_file(good, tampered);
  zt::flipByte(tampered, 0x40);
  zt::HierarchyOptions expiredOptions;
  expiredOptions.leaf.notBefore = zt::Time::fromNow(-10 * zt::kDay);
  expiredOptions.leaf.notAfter = zt::Time::fromNow(-zt::kDay);
  const zt::Hierarchy expired = zt::makeHierarchy(expiredOptions);
  // Each row has its own store, because the expired signer comes from a separate hierarchy whose
  // root must be trusted for that row.
  const struct {
    const char* what;
    fs::path file;
    certs::TrustStore store;
    int code;
  } cases[] = {
      {"pinned signer", good, both, 0},
      {"another leaf of the same root",
       zt::signedFile(dir, "rotated", pki.withLeaf(pki.rotatedLeaf)), both, 21},
      {"another publisher", zt::signedFile(dir, "other", pki.other), both, 21},
      {"tampered", tampered, both, 1},
      {"untrusted root", good, zt::trustStoreOf(pki.other.root), 21},
      {"expired signer", zt::signedFile(dir, "expired", expired), zt::trustStoreOf(expired.root),
       21},
      {"not signed", dir.write("plain", zt::readFile(zt::signingSample())), both, 15},
      {"not a file", dir.path() / "missing", both, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fl::filesystem::path path(c.file.string());
    const Verdict underPolicy =
        verdictOf([&] { return cv::verifyCodesignedBinary(path, policy, c.store); });
    const Verdict underVerifier =
        verdictOf([&] { return cv::verifyCodesignedBinary(path, byHand, c.store); });
    // Checking the policy's code against the table and then the two verdicts against each other
    // keeps a row from passing when both sides agree on a wrong code.
    EXPECT_EQ(underPolicy.code, c.code);
    EXPECT_TRUE(underPolicy == underVerifier)
        << "policy " << underPolicy.code << ", by hand " << underVerifier.code;
  }
}

}  // namespace
