/*
 * Checks what a CodesigningVerificationStatus reports after being built from a signature result,
 * from certificate validation results, or from an explicit code plus results, and that
 * CodesigningVerificationOptions hands back its inputs. A status carries a numeric code,
 * validation results and error text made of entries; the tests extend that text through
 * ErrorDescriptorTarget, which writes into the status it wraps. The copy test relies on this to
 * show that a change to one object doesn't reach another.
 */
#include <gtest/gtest.h>

#include <codesigning_verifier/status.hpp>
#include <cstdint>
#include <string>

#include "core/error_descriptor.hpp"

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace utils = foundation::crypto::utils;
using FieldType = cv::ErrorDescriptor::FieldType;

namespace {

const certs::CertificateValidationResults kNeutral(certs::CertificateChainStatus::Valid, "");

// Compares the two parts separately, so a failure shows whether the chain status or the message
// differs.
void expectNeutral(const cv::CodesigningVerificationStatus& status) {
  const auto results = status.getCertificateValidationResults();
  EXPECT_EQ(results.getCertificateChainStatus(), certs::CertificateChainStatus::Valid);
  EXPECT_EQ(results.getMessage(), "");
}

// A signature result says nothing about certificates, so both outcomes must carry neutral
// validation results. With no entries the text still ends in a colon and a space.
TEST(CodesigningVerificationStatus, FromSignatureStatus) {
  const cv::CodesigningVerificationStatus valid{utils::SignatureVerificationStatus(true)};
  EXPECT_EQ(valid.getErrorCode().value(), 0);
  EXPECT_TRUE(valid.isProperlyCodesigned());
  EXPECT_EQ(valid.getErrorMessage(), "Error 0: ");
  expectNeutral(valid);

  const cv::CodesigningVerificationStatus invalid{utils::SignatureVerificationStatus(false)};
  EXPECT_EQ(invalid.getErrorCode().value(), 1);
  EXPECT_FALSE(invalid.isProperlyCodesigned());
  EXPECT_EQ(invalid.getErrorMessage(), "Error 1: ");
  expectNeutral(invalid);
}

struct ChainStatusCase {
  // Held as a raw integer so that rows can also use numbers outside the enumeration, such as 1000
  // or INT32_MIN.
  std::int32_t chainStatus;
  int errorCode;
};

class ChainStatusMapping : public ::testing::TestWithParam<ChainStatusCase> {};

// The row {1, 6} casts 1 to a chain status and expects code 6 and a failed status, with the
// results and their text kept. Only the row with code 0 counts as properly codesigned.
TEST_P(ChainStatusMapping, GivesTheCodeAndKeepsTheResults) {
  const certs::CertificateValidationResults results(
      static_cast<certs::CertificateChainStatus>(GetParam().chainStatus), "chain text");
  const cv::CodesigningVerificationStatus status(results);
  EXPECT_EQ(status.getErrorCode().value(), GetParam().errorCode);
  EXPECT_EQ(status.isProperlyCodesigned(), GetParam().errorCode == 0);
  EXPECT_EQ(status.getCertificateValidationResults(), results);
  EXPECT_EQ(status.getCertificateValidationResults().getMessage(), "chain text");
}

// The mapping isn't the identity: 3 and 4 keep their number, 1 becomes 6, and 5, 8, negative and
// very large values fall to -1.
INSTANTIATE_TEST_SUITE_P(AllStatuses, ChainStatusMapping,
                         ::testing::Values(ChainStatusCase{0, 0}, ChainStatusCase{1, 6},
                                           ChainStatusCase{2, 7}, ChainStatusCase{3, 3},
                                           ChainStatusCase{4, 4}, ChainStatusCase{5, -1},
                                           ChainStatusCase{6, 10}, ChainStatusCase{7, 11},
                                           ChainStatusCase{8, -1}, ChainStatusCase{1000, -1},
                                           ChainStatusCase{-1, -1},
                                           ChainStatusCase{INT32_MIN, -1}));

// The code isn't derived from the results here: 77 survives next to a Revoked chain status.
TEST(CodesigningVerificationStatus, FromCodeAndResultsStoresBothUnchecked) {
  const certs::CertificateValidationResults results(certs::CertificateChainStatus::Revoked, "r");
  const cv::CodesigningVerificationStatus status(cv::ErrorCode(77), results);
  EXPECT_EQ(status.getErrorCode().value(), 77);
  EXPECT_EQ(status.getCertificateValidationResults(), results);
  EXPECT_EQ(status.getErrorMessage(), "Error 77: ");
}

TEST(CodesigningVerificationStatus, CopiesAreDeep) {
  cv::CodesigningVerificationStatus source(cv::ErrorCode(21), kNeutral);
  cv::ErrorDescriptor entry(FieldType::CheckLabel, "FP2");
  entry.add(FieldType::CertificateLabel, "L");
  cv::ErrorDescriptorTarget(source).addEntry(entry);

  cv::CodesigningVerificationStatus copy(source);
  EXPECT_EQ(copy.getErrorCode().value(), 21);
  EXPECT_EQ(copy.getErrorMessage(), "Error 21: SL=FP2,CL=L");
  // A field joins the last entry after a comma, while a further entry follows after a space, as
  // the final check shows.
  cv::ErrorDescriptorTarget(copy).addField(FieldType::StrategyName, "FPST");
  EXPECT_EQ(copy.getErrorMessage(), "Error 21: SL=FP2,CL=L,PS=FPST");
  EXPECT_EQ(source.getErrorMessage(), "Error 21: SL=FP2,CL=L");

  // Starts with other results, so the assignment must replace them as well as the code and text.
  cv::CodesigningVerificationStatus assigned(certs::CertificateValidationResults(
      certs::CertificateChainStatus::PolicyViolation, "policy"));
  assigned = source;
  EXPECT_EQ(assigned.getErrorMessage(), "Error 21: SL=FP2,CL=L");
  EXPECT_EQ(assigned.getCertificateValidationResults(), kNeutral);
  cv::ErrorDescriptorTarget(assigned).addEntry(entry);
  EXPECT_EQ(source.getErrorMessage(), "Error 21: SL=FP2,CL=L");

  // Self-assignment must keep both entries, including the one added after the copy from source.
  cv::CodesigningVerificationStatus& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.getErrorMessage(), "Error 21: SL=FP2,CL=L SL=FP2,CL=L");
}

TEST(CodesigningVerificationOptions, ReturnsWhatItWasGiven) {
  // Neighbouring answers alternate between Yes and No, so options stored in swapped places would
  // break the comparison.
  const certs::CertificateValidationOptions validation(
      certs::AllowSelfSignedCertificate::Yes, certs::AllowExpiredCertificate::No,
      certs::AllowRevokedCertificate::Yes, certs::CheckCRL::No, certs::DownloadCRL::Yes);
  const cv::CodesigningVerificationOptions options(
      utils::SignatureMethod::RSA4096, utils::DigestMethod::SHA512,
      utils::RSAPaddingMode::PKCS1v15Signature, validation);
  EXPECT_EQ(options.getSignatureMethod(), utils::SignatureMethod::RSA4096);
  EXPECT_EQ(options.getDigestMethod(), utils::DigestMethod::SHA512);
  EXPECT_EQ(options.getRSAPaddingMode(), utils::RSAPaddingMode::PKCS1v15Signature);
  EXPECT_EQ(options.getCertificateValidationOptions(), validation);

  // Values outside the enumerations are stored as given.
  const cv::CodesigningVerificationOptions odd(static_cast<utils::SignatureMethod>(9),
                                               static_cast<utils::DigestMethod>(7),
                                               static_cast<utils::RSAPaddingMode>(-3), validation);
  EXPECT_EQ(static_cast<int>(odd.getSignatureMethod()), 9);
  EXPECT_EQ(static_cast<int>(odd.getDigestMethod()), 7);
  EXPECT_EQ(static_cast<int>(odd.getRSAPaddingMode()), -3);
}

}  // namespace
