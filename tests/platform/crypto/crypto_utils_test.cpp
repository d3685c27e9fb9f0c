// Enumeration values, the exception hierarchy, getRSASignatureMethod, the
// provider and the random generator.
#include <gtest/gtest.h>

#include <foundation/crypto/crypto.hpp>

#include "crypto_test_helpers.hpp"

namespace {

namespace crypto = foundation::crypto;
namespace utils = foundation::crypto::utils;

// Pins the numbers themselves, so inserting or reordering enumerators fails here even though code
// using the names would still compile.
TEST(CryptoUtils, EnumerationValuesAreTheContractsOnes) {
  EXPECT_EQ(static_cast<int>(utils::DigestMethod::MD5), 0);
  EXPECT_EQ(static_cast<int>(utils::DigestMethod::SHA1), 1);
  EXPECT_EQ(static_cast<int>(utils::DigestMethod::SHA224), 2);
  EXPECT_EQ(static_cast<int>(utils::DigestMethod::SHA256), 3);
  EXPECT_EQ(static_cast<int>(utils::DigestMethod::SHA384), 4);
  EXPECT_EQ(static_cast<int>(utils::DigestMethod::SHA512), 5);
  EXPECT_EQ(static_cast<int>(utils::SignatureMethod::RSA1024), 0);
  EXPECT_EQ(static_cast<int>(utils::SignatureMethod::RSA2048), 1);
  EXPECT_EQ(static_cast<int>(utils::SignatureMethod::RSA4096), 2);
  EXPECT_EQ(static_cast<int>(utils::RSAPaddingMode::PKCS1v15Signature), 3);
}

TEST(CryptoUtils, ExceptionsFormOneHierarchyAndKeepTheirMessage) {
  try {
    throw utils::InvalidKey("bad key");
  } catch (const utils::Exception& e) {
    EXPECT_STREQ(e.what(), "bad key");
    EXPECT_NE(dynamic_cast<const std::runtime_error*>(&e), nullptr);
  }
  try {
    throw utils::CouldNotComputeDigest("no digest");
  } catch (const utils::Exception& e) {
    EXPECT_STREQ(e.what(), "no digest");
    // The two derived types must stay unrelated, so that a handler for InvalidKey does not swallow
    // a digest failure.
    EXPECT_EQ(dynamic_cast<const utils::InvalidKey*>(&e), nullptr);
  }
}

TEST(CryptoUtils, SignatureMethodForEachSupportedKeySize) {
  EXPECT_EQ(utils::getRSASignatureMethod(1024), utils::SignatureMethod::RSA1024);
  EXPECT_EQ(utils::getRSASignatureMethod(2048), utils::SignatureMethod::RSA2048);
  EXPECT_EQ(utils::getRSASignatureMethod(4096), utils::SignatureMethod::RSA4096);
}

TEST(CryptoUtils, OtherKeySizesHaveNoSignatureMethod) {
  // Covers zero, the direct neighbours of supported sizes, and round sizes that are not supported.
  // The last value is 2^32 + 1024: cut to 32 bits it would become 1024 and be accepted.
  for (unsigned long size : {0UL, 512UL, 1023UL, 1025UL, 2047UL, 3072UL, 8192UL, 4294968320UL}) {
    SCOPED_TRACE(size);
    EXPECT_THROW(utils::getRSASignatureMethod(size), utils::Exception);
  }
  try {
    utils::getRSASignatureMethod(3072);
    FAIL() << "no exception";
  } catch (const utils::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("3072"), std::string::npos) << e.what();
  }
}

TEST(CryptoProvider, RefusesAnUnknownDigestMethod) {
  crypto::cryptopp::CryptoProvider provider;
  EXPECT_FALSE(provider.getName().empty());
  EXPECT_NE(provider.getDigestImplementation(utils::DigestMethod::SHA512), nullptr);
  // SHA512 is 5, so 6 is the first value past the end and -1 the last one before the start.
  EXPECT_THROW(provider.getDigestImplementation(static_cast<utils::DigestMethod>(6)),
               utils::Exception);
  EXPECT_THROW(provider.getDigestImplementation(static_cast<utils::DigestMethod>(-1)),
               utils::Exception);
}

// A null argument has to be refused by the constructor itself, not at the first use of the object.
TEST(CryptoEngine, NeedsAProvider) {
  EXPECT_THROW(crypto::CryptoEngine(nullptr), utils::Exception);
  EXPECT_THROW(crypto::DigestEngine<utils::SHA256DigestAlgorithm>(nullptr), utils::Exception);
}

TEST(CryptoPRNG, GivesBlocksOfTheAskedLength) {
  auto prng = crypto::CryptoEngine::getDefaultCryptoPRNG();
  EXPECT_TRUE(prng.generateBlock(0).empty());
  const auto a = prng.generateBlock(32);
  const auto b = prng.generateBlock(32);
  EXPECT_EQ(a.size(), 32u);
  // Two random 32-byte blocks match with a chance of about 1 in 2^256, so equality means the
  // generator repeats itself.
  EXPECT_NE(a, b);
}

}  // namespace
