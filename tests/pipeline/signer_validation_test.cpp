#include "pipeline/signer_validation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <foundation/certificates/security_level.hpp>
#include <functional>
#include <string>
#include <vector>

#include "crl_server.hpp"
#include "test_pki.hpp"

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace utils = foundation::crypto::utils;
namespace zt = zy::testing;

namespace {

using std::chrono::nanoseconds;

cv::CodesigningVerificationOptions optionsWith(
    certs::CheckCRL checkCrl = certs::CheckCRL::No,
    certs::DownloadCRL download = certs::DownloadCRL::No) {
  return cv::CodesigningVerificationOptions(
      utils::SignatureMethod::RSA2048, utils::DigestMethod::SHA256,
      utils::RSAPaddingMode::PKCS1v15Signature,
      certs::CertificateValidationOptions(certs::AllowSelfSignedCertificate::No,
                                          certs::AllowExpiredCertificate::No,
                                          certs::AllowRevokedCertificate::No, checkCrl, download));
}

// One hierarchy as the certificate service sees it.
struct Signer {
  explicit Signer(const zt::HierarchyOptions& options = {})
      : pki(zt::makeHierarchy(options)), leaf(pki.leaf.pem()), root(pki.root.pem()) {
    for (const auto& intermediate : pki.intermediates) {
      chain.add(certs::X509Certificate(intermediate.pem()));
    }
    trustStore.addCertificate(root);
  }

  zt::Hierarchy pki;
  certs::X509Certificate leaf;
  certs::X509Certificate root;
  certs::X509CertificateChain chain;
  certs::TrustStore trustStore;
};

zt::HierarchyOptions expiredLeaf() {
  zt::HierarchyOptions options;
  options.leaf.notBefore = zt::Time::fromNow(-10 * zt::kDay);
  options.leaf.notAfter = zt::Time::fromNow(-zt::kDay);
  return options;
}

void expectNeutral(const cv::CodesigningVerificationStatus& status) {
  const auto results = status.getCertificateValidationResults();
  EXPECT_EQ(results.getCertificateChainStatus(), certs::CertificateChainStatus::Valid);
  EXPECT_EQ(results.getMessage(), "");
}

TEST(ValidateSignerCertificate, ValidChainGivesCode0NeutralResultsAndTheRoot) {
  const Signer s;
  const auto [status, root] =
      cv::validateSignerCertificate(std::nullopt, s.leaf, s.chain, s.trustStore, optionsWith());
  EXPECT_EQ(status.getErrorCode().value(), 0);
  expectNeutral(status);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, s.root);
}

TEST(ValidateSignerCertificate, LeafNotForDigitalSigningGivesCode8WithoutLookingAtTheChain) {
  zt::HierarchyOptions options;
  options.leaf.keyUsage = zt::KeyUsage{zt::kKeyEncipherment, true};
  const Signer s(options);
  // An empty trust store would fail the chain; the chain is never validated.
  const auto [status, root] = cv::validateSignerCertificate(std::nullopt, s.leaf, s.chain,
                                                            certs::TrustStore(), optionsWith());
  EXPECT_EQ(status.getErrorCode().value(), 8);
  expectNeutral(status);
  EXPECT_FALSE(root.has_value());
}

// A signer must be fit to sign code: a present extKeyUsage must allow code
// signing (RFC 5280 4.2.1.12) and a CA is no code signer. Unfit gives code
// 8 before the chain is looked at, as a missing digitalSignature does.
struct FitnessCase {
  const char* name;
  std::vector<std::string> extendedKeyUsages;  // empty: no extension
  bool ca;
  int errorCode;
};

class CodeSigningFitness : public ::testing::TestWithParam<FitnessCase> {};

TEST_P(CodeSigningFitness, ExtendedKeyUsageAndCaFlagDecide) {
  zt::HierarchyOptions options;
  options.leaf.extendedKeyUsages = GetParam().extendedKeyUsages;
  options.leaf.basicConstraints = zt::BasicConstraints{GetParam().ca, std::nullopt, true};
  const Signer s(options);
  const auto [status, root] =
      cv::validateSignerCertificate(std::nullopt, s.leaf, s.chain, s.trustStore, optionsWith());
  EXPECT_EQ(status.getErrorCode().value(), GetParam().errorCode);
  expectNeutral(status);
  EXPECT_EQ(root.has_value(), GetParam().errorCode == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Leaves, CodeSigningFitness,
    ::testing::Values(FitnessCase{"CodeSigning", {zt::oid::kCodeSigning}, false, 0},
                      FitnessCase{"NoExtendedKeyUsage", {}, false, 0},
                      FitnessCase{"AnyExtendedKeyUsage", {zt::oid::kAnyExtendedKeyUsage}, false, 0},
                      FitnessCase{"ServerAuthAndCodeSigning",
                                  {zt::oid::kServerAuth, zt::oid::kCodeSigning},
                                  false,
                                  0},
                      FitnessCase{"OnlyServerAuth", {zt::oid::kServerAuth}, false, 8},
                      FitnessCase{"OnlyTimeStamping", {zt::oid::kTimeStamping}, false, 8},
                      FitnessCase{"CaLeaf", {zt::oid::kCodeSigning}, true, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidateSignerCertificate, PresentButEmptyExtendedKeyUsageGivesCode8) {
  zt::HierarchyOptions options;
  options.leaf.extendedKeyUsages.clear();
  options.leaf.rawExtensions = {zt::RawExtension{"2.5.29.37", false, {0x30, 0x00}}};
  const Signer s(options);
  const auto [status, root] =
      cv::validateSignerCertificate(std::nullopt, s.leaf, s.chain, s.trustStore, optionsWith());
  EXPECT_EQ(status.getErrorCode().value(), 8);
  EXPECT_FALSE(root.has_value());
}

// The second validation at the signing time keeps the caller's path
// security level: a weak path stays refused.
TEST(ValidateSignerCertificate, SecondValidationKeepsThePathSecurityLevel) {
  zt::HierarchyOptions options = expiredLeaf();
  options.intermediates[0].digest = zt::Digest::Sha1;
  const Signer s(options);
  const auto level2 = cv::CodesigningVerificationOptions(
      utils::SignatureMethod::RSA2048, utils::DigestMethod::SHA256,
      utils::RSAPaddingMode::PKCS1v15Signature,
      certs::withPathSecurityLevel(optionsWith().getCertificateValidationOptions(),
                                   certs::PathSecurityLevel::Level2));
  const cv::SigningTime at = s.leaf.getValidNotAfterTimePoint();
  EXPECT_EQ(cv::validateSignerCertificate(at, s.leaf, s.chain, s.trustStore, optionsWith())
                .first.getErrorCode()
                .value(),
            0);
  const auto [status, root] =
      cv::validateSignerCertificate(at, s.leaf, s.chain, s.trustStore, level2);
  EXPECT_EQ(status.getErrorCode().value(), 11);
  EXPECT_EQ(status.getCertificateValidationResults().getMessage(),
            "CA signature digest algorithm too weak");
}

TEST(ValidateSignerCertificate, OtherFailuresMapTheStatusAndKeepTheRoot) {
  // The intermediate's signature does not verify with the root's key: an
  // invalid chain (code 7) that still reached the trust store, whose root is
  // returned. The signing time changes nothing for a failure other than
  // expiry.
  zt::HierarchyOptions options;
  options.intermediates.front().signingKeyOverride = zt::key(zt::KeyType::Rsa2048, 7);
  const Signer s(options);
  const auto [status, root] =
      cv::validateSignerCertificate(cv::SigningTime(std::chrono::system_clock::now()), s.leaf,
                                    s.chain, s.trustStore, optionsWith());
  EXPECT_EQ(status.getErrorCode().value(), 7);
  EXPECT_EQ(status.getCertificateValidationResults().getCertificateChainStatus(),
            certs::CertificateChainStatus::InvalidChain);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, s.root);

  // Untrusted root: code 6, and no root, since the path reached no
  // certificate of the store.
  const auto [untrusted, untrustedRoot] = cv::validateSignerCertificate(
      std::nullopt, Signer().leaf, Signer().chain, certs::TrustStore(), optionsWith());
  EXPECT_EQ(untrusted.getErrorCode().value(), 6);
  EXPECT_EQ(untrusted.getCertificateValidationResults().getCertificateChainStatus(),
            certs::CertificateChainStatus::UntrustedRoot);
  EXPECT_FALSE(untrustedRoot.has_value());
}

TEST(ValidateSignerCertificate, ExpiredLeafWithoutSigningTimeGivesCode5) {
  const Signer s(expiredLeaf());
  const auto [status, root] =
      cv::validateSignerCertificate(std::nullopt, s.leaf, s.chain, s.trustStore, optionsWith());
  EXPECT_EQ(status.getErrorCode().value(), 5);
  EXPECT_EQ(status.getCertificateValidationResults().getCertificateChainStatus(),
            certs::CertificateChainStatus::Expired);
  EXPECT_FALSE(root.has_value());
}

struct WindowCase {
  const char* name;
  bool fromNotBefore;  // else from notAfter
  std::int64_t offsetNanoseconds;
  int errorCode;
};

class ExpiredLeafSigningTime : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ExpiredLeafSigningTime, InsideTheInclusiveWindowIsRevalidated) {
  static const Signer s(expiredLeaf());
  const auto bound = GetParam().fromNotBefore ? s.leaf.getValidNotBeforeTimePoint()
                                              : s.leaf.getValidNotAfterTimePoint();
  const cv::SigningTime at = bound + nanoseconds(GetParam().offsetNanoseconds);
  const auto [status, root] =
      cv::validateSignerCertificate(at, s.leaf, s.chain, s.trustStore, optionsWith());
  EXPECT_EQ(status.getErrorCode().value(), GetParam().errorCode);
  if (GetParam().errorCode == 0) {
    expectNeutral(status);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(*root, s.root);
  } else {
    EXPECT_EQ(status.getCertificateValidationResults().getCertificateChainStatus(),
              certs::CertificateChainStatus::Expired);
    EXPECT_FALSE(root.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, ExpiredLeafSigningTime,
                         ::testing::Values(WindowCase{"AtNotBefore", true, 0, 0},
                                           WindowCase{"AtNotAfter", false, 0, 0},
                                           WindowCase{"InBetween", true, 3'600'000'000'000, 0},
                                           WindowCase{"OneNanosecondBeforeNotBefore", true, -1, 2},
                                           WindowCase{"OneNanosecondAfterNotAfter", false, 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ValidateSignerCertificate, SecondValidationAllowsExpiryAndKeepsCrlChecks) {
  // The caller asks for CRL checks with downloads; the CRLs are in the store
  // and nothing names a place to download from, so both validations see the
  // same CRLs and the second, with expiry allowed, passes.
  Signer s(expiredLeaf());
  s.trustStore.addCRL(zt::makeCrl(s.pki.intermediates.back()).der);
  s.trustStore.addCRL(zt::makeCrl(s.pki.root).der);
  const auto [status, root] = cv::validateSignerCertificate(
      s.leaf.getValidNotAfterTimePoint(), s.leaf, s.chain, s.trustStore,
      optionsWith(certs::CheckCRL::Yes, certs::DownloadCRL::Yes));
  EXPECT_EQ(status.getErrorCode().value(), 0)
      << status.getCertificateValidationResults().getMessage();
  EXPECT_TRUE(root.has_value());
}

// The caller's CRL check holds at the signing time too. The second
// validation downloads nothing (the first one did), so CRLs that only a
// download would bring are missing there: revocation unknown, code 4. That
// is the answer by design, failing closed; a caller who wants such files to
// pass puts the CRLs into the trust store (the test above).
TEST(ValidateSignerCertificate, CrlsThatOnlyADownloadBringsAreMissingAtTheSigningTime) {
  zt::CrlServer server;
  zt::HierarchyOptions options = expiredLeaf();
  options.intermediates[0].crlDistributionPointUrl = server.url("/root.crl");
  options.leaf.crlDistributionPointUrl = server.url("/intermediate.crl");
  Signer s(options);
  server.serveAt("/root.crl", zt::makeCrl(s.pki.root).der);
  server.serveAt("/intermediate.crl", zt::makeCrl(s.pki.intermediates.back()).der);
  const auto signingTime = s.leaf.getValidNotAfterTimePoint();

  const auto [status, root] =
      cv::validateSignerCertificate(signingTime, s.leaf, s.chain, s.trustStore,
                                    optionsWith(certs::CheckCRL::Yes, certs::DownloadCRL::Yes));
  EXPECT_GT(server.requests(), 0) << "the first validation downloads the CRLs";
  EXPECT_EQ(status.getErrorCode().value(), 4)
      << status.getCertificateValidationResults().getMessage();
  EXPECT_EQ(status.getCertificateValidationResults().getCertificateChainStatus(),
            certs::CertificateChainStatus::RevocationUnknown);

  // Without CRL checks the same signer passes: only the CRL check decides.
  const auto [unchecked, uncheckedRoot] = cv::validateSignerCertificate(
      signingTime, s.leaf, s.chain, s.trustStore, optionsWith());
  EXPECT_EQ(unchecked.getErrorCode().value(), 0);
}

// An expired, self-signed leaf that is itself in the trust store: the first
// validation stops at the expiry; the second, with expiry allowed, passes
// the path and then refuses the self-signed leaf, which the options do not
// allow. Its mapped code (policy violation, 11) is the answer, beside the
// root the service reports: the leaf itself.
TEST(ValidateSignerCertificate, ExpiredLeafWhoseChainAlsoFailsGivesTheMappedCode) {
  zt::CertOptions options = zt::CertOptions::codeSigningLeaf("Self-signed signer");
  options.notBefore = zt::Time::fromNow(-10 * zt::kDay);
  options.notAfter = zt::Time::fromNow(-zt::kDay);
  const certs::X509Certificate leaf(zt::makeCert(options).pem());
  certs::TrustStore store;
  store.addCertificate(leaf);
  const auto first = leaf.validateCertificate(
      certs::X509CertificateChain(), optionsWith().getCertificateValidationOptions(), store);
  ASSERT_EQ(first.getCertificateChainStatus(), certs::CertificateChainStatus::Expired);

  const auto [status, root] = cv::validateSignerCertificate(
      leaf.getValidNotAfterTimePoint(), leaf, certs::X509CertificateChain(), store, optionsWith());
  EXPECT_EQ(status.getErrorCode().value(), 11);
  EXPECT_EQ(status.getCertificateValidationResults().getCertificateChainStatus(),
            certs::CertificateChainStatus::PolicyViolation);
  EXPECT_EQ(status.getCertificateValidationResults().getMessage(), "self-signed certificate");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, leaf);
}

// Tolerating expiry at the signing time holds only for a path whose every
// certificate (leaf, intermediates, anchor) was valid then; otherwise the
// expiry of the first validation stands: code 5 with its results, no root.
struct SigningTimePathCase {
  const char* name;
  std::function<void(zt::HierarchyOptions&)> adjust;
  std::int64_t signedSecondsAgo;  // the signing time, relative to now
  int errorCode;
};

const zt::Time k2015 = zt::Time::asn1("20150101000000Z");
const zt::Time k2020 = zt::Time::asn1("20200101000000Z");
const zt::Time k2021 = zt::Time::asn1("20210101000000Z");
const zt::Time k2022 = zt::Time::asn1("20220101000000Z");
constexpr std::int64_t kHour = 3600;
// Seconds from 2021-07-01T00:00:00Z, inside 2021..2022, to now.
std::int64_t secondsSinceMid2021() {
  return static_cast<std::int64_t>(std::time(nullptr)) - 1625097600;
}

class SigningTimePath : public ::testing::TestWithParam<SigningTimePathCase> {};

TEST_P(SigningTimePath, EveryCertificateOfThePathMustHaveBeenValid) {
  zt::HierarchyOptions options;
  GetParam().adjust(options);
  const Signer s(options);
  const cv::SigningTime at =
      std::chrono::system_clock::now() - std::chrono::seconds(GetParam().signedSecondsAgo);
  const auto first = s.leaf.validateCertificate(
      s.chain, optionsWith().getCertificateValidationOptions(), s.trustStore);
  ASSERT_EQ(first.getCertificateChainStatus(), certs::CertificateChainStatus::Expired);

  const auto [status, root] =
      cv::validateSignerCertificate(at, s.leaf, s.chain, s.trustStore, optionsWith());
  EXPECT_EQ(status.getErrorCode().value(), GetParam().errorCode);
  if (GetParam().errorCode == 0) {
    expectNeutral(status);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(*root, s.root);
  } else {
    EXPECT_EQ(status.getCertificateValidationResults(), first);
    EXPECT_FALSE(root.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SigningTimePath,
    ::testing::Values(
        // An issuing CA that expired in 2020 mints a leaf valid today.
        SigningTimePathCase{"CaExpiredIn2020LeafValidToday",
                            [](zt::HierarchyOptions& o) {
                              o.intermediates[0].notBefore = k2015;
                              o.intermediates[0].notAfter = k2020;
                            },
                            kHour, 5},
        // The leaf, itself expired, was issued after its CA had expired.
        SigningTimePathCase{"LeafIssuedAfterItsCaExpired",
                            [](zt::HierarchyOptions& o) {
                              o.intermediates[0].notBefore = k2015;
                              o.intermediates[0].notAfter = k2020;
                              o.leaf.notBefore = k2021;
                              o.leaf.notAfter = k2022;
                            },
                            secondsSinceMid2021(), 5},
        SigningTimePathCase{"TrustAnchorExpired",
                            [](zt::HierarchyOptions& o) {
                              o.root.notBefore = k2015;
                              o.root.notAfter = k2020;
                            },
                            kHour, 5},
        // The intermediate began after the signing time.
        SigningTimePathCase{"CaNotYetValidAtTheSigningTime",
                            [](zt::HierarchyOptions& o) {
                              o.intermediates[0].notBefore = zt::Time::fromNow(-2 * zt::kDay);
                              o.intermediates[0].notAfter = zt::Time::fromNow(-zt::kDay);
                              o.leaf.notBefore = zt::Time::fromNow(-10 * zt::kDay);
                              o.leaf.notAfter = zt::Time::fromNow(-zt::kDay);
                            },
                            5 * zt::kDay, 5},
        // Leaf, intermediate and anchor have all expired since, and all were
        // valid when the leaf signed.
        SigningTimePathCase{"WholePathValidAtTheSigningTime",
                            [](zt::HierarchyOptions& o) {
                              o.root.notBefore = zt::Time::fromNow(-30 * zt::kDay);
                              o.root.notAfter = zt::Time::fromNow(-3 * zt::kDay);
                              o.intermediates[0].notBefore = zt::Time::fromNow(-20 * zt::kDay);
                              o.intermediates[0].notAfter = zt::Time::fromNow(-2 * zt::kDay);
                              o.leaf.notBefore = zt::Time::fromNow(-10 * zt::kDay);
                              o.leaf.notAfter = zt::Time::fromNow(-zt::kDay);
                            },
                            5 * zt::kDay, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidateSignerCertificate, SigningTimeIsIgnoredUnlessTheLeafExpired) {
  const Signer s;
  const cv::SigningTime longAgo = s.leaf.getValidNotBeforeTimePoint() - std::chrono::hours(1000);
  const auto [status, root] =
      cv::validateSignerCertificate(longAgo, s.leaf, s.chain, s.trustStore, optionsWith());
  EXPECT_EQ(status.getErrorCode().value(), 0);
  EXPECT_TRUE(root.has_value());
}

}  // namespace
