/*
 * Checks how a digest method, an RSA key size or a certificate's key leads to a digest engine, a
 * verifier or a signature method, and which exception comes out when the choice is refused. The
 * tests build an engine and usually a certificate from the test PKI, call the selection function,
 * then use the returned object or compare the failure's code and full text. The failure channel
 * differs by entry point: createVerifier turns service errors into CodesigningException with code
 * 12, createRSAVerifier lets an invalid key through untouched, and getSignatureMethod reports
 * certificate exceptions. Two helpers capture these failures so that a missing exception also
 * fails the test.
 */
#include "pipeline/crypto_selection.hpp"

#include <gtest/gtest.h>

#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/verify.hpp>
#include <memory>
#include <string>

#include "test_pki.hpp"

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace crypto = foundation::crypto;
namespace utils = foundation::crypto::utils;
namespace zt = zy::testing;

namespace {

crypto::CryptoEngine makeEngine() {
  return crypto::CryptoEngine(std::make_shared<crypto::cryptopp::CryptoProvider>());
}

// Only the key type varies between these certificates, so differing results in the tests come from
// the key.
certs::X509Certificate certificateWithKey(zt::KeyType type) {
  zt::CertOptions options = zt::CertOptions::codeSigningLeaf("Key test");
  options.keyType = type;
  return certs::X509Certificate(zt::makeCert(options).pem());
}

// Returns the caught exception so the caller can check both code and text; other exception types
// pass through and fail the test in GoogleTest. ADD_FAILURE is used because the fatal assertions
// need a function returning void.
template <class F>
cv::CodesigningException codesigningFailure(F&& f) {
  try {
    f();
  } catch (const cv::CodesigningException& e) {
    return e;
  }
  ADD_FAILURE() << "no CodesigningException";
  // The placeholder code -1 differs from the expected 12, so the caller's own checks fail as well.
  return cv::CodesigningException("", cv::ErrorCode(-1));
}

struct DigestCase {
  utils::DigestMethod method;
  // Output length in bytes, not bits: SHA224 gives 224 / 8 = 28.
  std::size_t digestBytes;
};

// Instances run under the AllMethods/ prefix, which keeps them apart from the plain test of the
// same suite name below.
class CreateDigestEngine : public ::testing::TestWithParam<DigestCase> {};

TEST_P(CreateDigestEngine, SelectsTheDigestOfTheMethod) {
  const auto engine = makeEngine();
  const auto digest = cv::createDigestEngine(GetParam().method, engine);
  // Must be fatal: the next lines dereference the pointer.
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(digest->getDigestSize(), GetParam().digestBytes);
  // Hashing one byte compares the real output with the reported size. The six expected lengths all
  // differ, so a mix-up between two methods shows here.
  EXPECT_EQ(digest->computeDigest(std::vector<unsigned char>{'a'}).size(), GetParam().digestBytes);
}

INSTANTIATE_TEST_SUITE_P(AllMethods, CreateDigestEngine,
                         ::testing::Values(DigestCase{utils::DigestMethod::MD5, 16},
                                           DigestCase{utils::DigestMethod::SHA1, 20},
                                           DigestCase{utils::DigestMethod::SHA224, 28},
                                           DigestCase{utils::DigestMethod::SHA256, 32},
                                           DigestCase{utils::DigestMethod::SHA384, 48},
                                           DigestCase{utils::DigestMethod::SHA512, 64}));

TEST(CreateDigestEngine, UnknownMethodsThrowCode12) {
  const auto engine = makeEngine();
  // The cast gets unnamed values past the enum type. Small, large and negative numbers are mixed
  // so that a check of one bound alone would not pass.
  for (int raw : {6, 7, 1000, -1}) {
    const auto e = codesigningFailure(
        [&] { cv::createDigestEngine(static_cast<utils::DigestMethod>(raw), engine); });
    EXPECT_EQ(e.getErrorCode().value(), 12) << raw;
    EXPECT_STREQ(e.what(),
                 "Cannot create digest engine with unrecognized and unsupported digest method");
  }
}

struct KeySizeCase {
  zt::KeyType keyType;
  unsigned long bits;
};

class CreateVerifier : public ::testing::TestWithParam<KeySizeCase> {};

TEST_P(CreateVerifier, BuildsTheVerifierOfTheKeySize) {
  auto engine = makeEngine();
  // No size is passed in; it has to come from the certificate's key.
  const auto verifier = cv::createVerifier(certificateWithKey(GetParam().keyType),
                                           utils::RSAPaddingMode::PKCS1v15Signature, engine);
  ASSERT_NE(verifier, nullptr);
  EXPECT_EQ(verifier->getKeySize(), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(SupportedSizes, CreateVerifier,
                         ::testing::Values(KeySizeCase{zt::KeyType::Rsa1024, 1024},
                                           KeySizeCase{zt::KeyType::Rsa2048, 2048},
                                           KeySizeCase{zt::KeyType::Rsa4096, 4096}));

// A matching key size does not prove that the verifier holds the certificate's key, so this test
// verifies a real signature. The default leaf options must therefore keep giving an RSA key of a
// supported size.
TEST(CreateVerifier, VerifierChecksSignaturesOfTheLeafKey) {
  const zt::Cert cert = zt::makeCert(zt::CertOptions::codeSigningLeaf());
  const zt::Bytes data = {1, 2, 3, 4};
  const zt::Bytes signature = zt::signData(cert.key(), zt::Digest::Sha256, data);
  auto engine = makeEngine();
  const auto verifier = cv::createVerifier(certs::X509Certificate(cert.pem()),
                                           utils::RSAPaddingMode::PKCS1v15Signature, engine);
  const auto digest = cv::createDigestEngine(utils::DigestMethod::SHA256, engine);
  EXPECT_TRUE(crypto::verify(data, signature, *verifier, *digest).isSignatureValid());
  // Only the last byte differs (4 becomes 5), and signature, verifier and digest stay the same, so
  // the rejection comes from the data.
  const zt::Bytes other = {1, 2, 3, 5};
  EXPECT_FALSE(crypto::verify(other, signature, *verifier, *digest).isSignatureValid());
}

TEST(CreateVerifier, Rsa3072IsRefusedWithItsSize) {
  auto engine = makeEngine();
  const auto e = codesigningFailure([&] {
    cv::createVerifier(certificateWithKey(zt::KeyType::Rsa3072),
                       utils::RSAPaddingMode::PKCS1v15Signature, engine);
  });
  EXPECT_EQ(e.getErrorCode().value(), 12);
  // The size refusal arrives without the "Cannot create verifier: " prefix that translated service
  // failures carry.
  EXPECT_STREQ(e.what(), "Cannot create signer because the RSA key size is unrecognized: 3072");
}

TEST(CreateVerifier, EcKeyIsRefused) {
  auto engine = makeEngine();
  const auto e = codesigningFailure([&] {
    cv::createVerifier(certificateWithKey(zt::KeyType::EcP256),
                       utils::RSAPaddingMode::PKCS1v15Signature, engine);
  });
  EXPECT_EQ(e.getErrorCode().value(), 12);
  // The text names the key type and no size, so the type is decided before the RSA size check.
  EXPECT_STREQ(e.what(), "Cannot create verifier because ECC is not yet supported (g3131132)");
}

TEST(CreateVerifier, ServiceFailuresAreTranslated) {
  auto engine = makeEngine();
  // An empty certificate: the certificate service refuses the key query.
  const auto empty = codesigningFailure([&] {
    cv::createVerifier(certs::X509Certificate(), utils::RSAPaddingMode::PKCS1v15Signature, engine);
  });
  EXPECT_EQ(empty.getErrorCode().value(), 12);
  // rfind with position 0 can match only at the start, making this a prefix test; the service's
  // own wording after it stays free to change.
  EXPECT_EQ(std::string(empty.what()).rfind("Cannot create verifier: ", 0), 0u) << empty.what();

  // A padding mode the crypto service refuses: utils::Exception.
  const auto padding = codesigningFailure([&] {
    cv::createVerifier(certificateWithKey(zt::KeyType::Rsa2048), utils::RSAPaddingMode::OAEP,
                       engine);
  });
  EXPECT_EQ(padding.getErrorCode().value(), 12);
  EXPECT_EQ(std::string(padding.what()).rfind("Cannot create verifier: ", 0), 0u) << padding.what();
}

TEST(CreateRSAVerifier, KeyTheServiceCallsInvalidPassesAsInvalidKey) {
  auto engine = makeEngine();
  // Claims 2048 bits but carries a 16-bit modulus.
  const certs::PublicKeyInfo info(certs::PublicKeyInfo::KeyType::RSA, 2048, {0xC3, 0x55},
                                  {0x01, 0x00, 0x01});
  // The claimed 2048 bits pass the size check, so the failure comes from the key bytes. A
  // CodesigningException here would fail the test.
  EXPECT_THROW(cv::createRSAVerifier(info, utils::RSAPaddingMode::PKCS1v15Signature, engine),
               utils::InvalidKey);
}

TEST(CreateRSAVerifier, UnknownSizesAreRefusedBeforeTheKeyIsRead) {
  auto engine = makeEngine();
  for (unsigned long bits : {0ul, 1023ul, 3072ul, 8192ul}) {
    // Modulus and exponent are empty, so reading the key first would produce some other error than
    // the size message. 1023 sits just below a supported size, and 8192 lies above the largest.
    const certs::PublicKeyInfo info(certs::PublicKeyInfo::KeyType::RSA, bits, {}, {});
    const auto e = codesigningFailure(
        [&] { cv::createRSAVerifier(info, utils::RSAPaddingMode::PKCS1v15Signature, engine); });
    EXPECT_EQ(e.getErrorCode().value(), 12);
    EXPECT_EQ(
        std::string(e.what()),
        "Cannot create signer because the RSA key size is unrecognized: " + std::to_string(bits));
  }
}

TEST(GetSignatureMethod, FollowsTheRsaKeySize) {
  EXPECT_EQ(cv::getSignatureMethod(certificateWithKey(zt::KeyType::Rsa1024)),
            utils::SignatureMethod::RSA1024);
  // Zero is a real method: a zero-initialized SignatureMethod means RSA1024 and cannot serve as
  // "not set".
  EXPECT_EQ(static_cast<int>(utils::SignatureMethod::RSA1024), 0);
  EXPECT_EQ(cv::getSignatureMethod(certificateWithKey(zt::KeyType::Rsa2048)),
            utils::SignatureMethod::RSA2048);
  EXPECT_EQ(cv::getSignatureMethod(certificateWithKey(zt::KeyType::Rsa4096)),
            utils::SignatureMethod::RSA4096);
}

// Exception is named by the caller and F is deduced. Handlers are tried in order, so
// CodesigningException is reported as a failure even if Exception is a base class of it; control
// then also reaches the "nothing thrown" failure and returns an empty text.
template <class Exception, class F>
std::string failureText(F&& f) {
  try {
    f();
  } catch (const cv::CodesigningException& e) {
    ADD_FAILURE() << "CodesigningException: " << e.what();
  } catch (const Exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

// Unlike createVerifier, this function must not answer with CodesigningException, which
// failureText enforces for all three causes.
TEST(GetSignatureMethod, FailuresAreCertificateExceptions) {
  EXPECT_EQ(failureText<certs::X509CertificateException>(
                [] { cv::getSignatureMethod(certs::X509Certificate()); }),
            "The verification certificate has no content");
  EXPECT_EQ(failureText<certs::X509CertificateException>(
                [] { cv::getSignatureMethod(certificateWithKey(zt::KeyType::EcP256)); }),
            "Cannot get ECC-based signature method because ECC is not supported yet");
  // The crypto service refuses 3072 bits; its text arrives unchanged, as a
  // certificate exception.
  EXPECT_EQ(failureText<certs::X509CertificateException>(
                [] { cv::getSignatureMethod(certificateWithKey(zt::KeyType::Rsa3072)); }),
            "Unsupported RSA key size: 3072 bits (1024, 2048 or 4096 expected)");
}

}  // namespace
