// Signed files are verified at path security level 2: no RSA key below 2048
// bits and no SHA-1 or MD5 signature on the signer's path. Detached data
// keeps the plain level.
#include <gtest/gtest.h>

#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/verify.hpp>
#include <foundation/crypto/utils.hpp>
#include <functional>
#include <string>

#include "signed_files.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace utils = foundation::crypto::utils;
namespace zt = zy::testing;

// Signs a copy with the leaf of `h` and reduces the verification to one number. A refusal may
// arrive as a returned status or as a CodesigningException, and both are folded into the same int,
// so the case table can compare a single code.
int fileCode(const zt::TempDir& dir, const std::string& name, const zt::Hierarchy& h) {
  const auto file = zt::signCopy(dir, name, h);
  try {
    return cv::verifyCodesignedBinary(zt::libraryPath(file),
                                      cv::createPinningVerifier(cv::PinningID::SkipPinning),
                                      zt::trustStoreOf(h.root))
        .getErrorCode()
        .value();
  } catch (const cv::CodesigningException& e) {
    return e.getErrorCode().value();
  }
}

// Signs four bytes with the same leaf key and verifies them through the entry point for detached
// data, with leaf, chain and root taken from the same hierarchy as the file. Only the kind of
// artifact differs between the two codes.
int dataCode(const zt::Hierarchy& h) {
  std::vector<unsigned char> data = {'d', 'a', 't', 'a'};
  const zt::Bytes signature = zt::signData(h.leaf.key(), zt::Digest::Sha256, data);
  certs::X509CertificateChain chain(zt::chainPemOf(h));
  // CRL checks and downloads are off, so the result depends on no network and no revocation list.
  const cv::CodesigningVerificationOptions options(
      utils::SignatureMethod::RSA2048, utils::DigestMethod::SHA256,
      utils::RSAPaddingMode::PKCS1v15Signature,
      certs::CertificateValidationOptions(
          certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::No,
          certs::AllowRevokedCertificate::Yes, certs::CheckCRL::No, certs::DownloadCRL::No));
  return cv::verify(data, signature, std::nullopt, certs::X509Certificate(h.leaf.pem()), chain,
                    cv::createPinningVerifier(cv::PinningID::SkipPinning), zt::trustStoreOf(h.root),
                    options)
      .getErrorCode()
      .value();
}

struct StrengthCase {
  const char* name;
  // Edits the default options in place, before any certificate is issued from them.
  std::function<void(zt::HierarchyOptions&)> adjust;
  int fileCode;
};

class SignedFilePathStrength : public ::testing::TestWithParam<StrengthCase> {};

TEST_P(SignedFilePathStrength, WeakPathsFailForFilesOnly) {
  zt::HierarchyOptions options;
  GetParam().adjust(options);
  const zt::Hierarchy h = zt::makeHierarchy(options);
  const zt::TempDir dir;
  EXPECT_EQ(fileCode(dir, "signed", h), GetParam().fileCode);
  // The same hierarchy must pass for data in each case. This shows that a code 11 above comes from
  // the stricter file path, not from a broken chain.
  EXPECT_EQ(dataCode(h), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SignedFilePathStrength,
    ::testing::Values(
        StrengthCase{"Strong", [](zt::HierarchyOptions&) {}, 0},
        StrengthCase{"Sha1SignedLeaf",
                     [](zt::HierarchyOptions& o) { o.leaf.digest = zt::Digest::Sha1; }, 11},
        StrengthCase{"Rsa1024Sha1Intermediate",
                     [](zt::HierarchyOptions& o) {
                       // Index 0 relies on the default options holding at least one intermediate.
                       o.intermediates[0].keyType = zt::KeyType::Rsa1024;
                       o.intermediates[0].digest = zt::Digest::Sha1;
                     },
                     11},
        StrengthCase{"Sha1SelfSignedRoot",
                     [](zt::HierarchyOptions& o) { o.root.digest = zt::Digest::Sha1; }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
