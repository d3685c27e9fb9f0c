// The stream form of verify: same verdicts as the byte form over data larger
// than one read block, large reads, and failing or already failed streams.
#include <gtest/gtest.h>

#include <foundation/crypto/crypto.hpp>
#include <fstream>
#include <sstream>
#include <string>

#include "crypto_test_helpers.hpp"

namespace {

namespace crypto = foundation::crypto;
namespace utils = foundation::crypto::utils;
using zy::crypto_test::Bytes;
using zy::crypto_test::GeneratedStreambuf;
using zy::testing::Digest;
using zy::testing::KeyType;

// Larger than two read blocks, and not a multiple of any block size.
constexpr std::size_t kDataSize = 3 * 1024 * 1024 + 17;

// The data and its signature are made once for the whole suite, because generating and signing
// over 3 MiB for each test would be wasteful. Tests share them through the static pointers and
// must not change them. Engine, verifier and digest engine are made anew for each test.
class StreamVerify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // data_ has to be filled first, because the signature is computed over it. The size is 3145728
    // + 17 = 3145745 bytes.
    data_ = new Bytes(zy::crypto_test::generatedBytes(kDataSize));
    signature_ = new Bytes(
        zy::testing::signData(zy::testing::key(KeyType::Rsa2048), Digest::Sha512, *data_));
  }
  static void TearDownTestSuite() {
    delete data_;
    delete signature_;
  }

  static Bytes* data_;
  static Bytes* signature_;
  crypto::CryptoEngine engine_ = zy::crypto_test::makeEngine();
  std::unique_ptr<crypto::interfaces::IVerifier> verifier_ =
      zy::crypto_test::makeVerifier(engine_, zy::testing::key(KeyType::Rsa2048));
  crypto::DigestEngine<utils::SHA512DigestAlgorithm> digest_ = engine_.createSHA512DigestEngine();
};

Bytes* StreamVerify::data_ = nullptr;
Bytes* StreamVerify::signature_ = nullptr;

TEST_F(StreamVerify, GivesTheVerdictOfTheByteFormOverManyBlocks) {
  Bytes altered = *data_;
  altered[2 * 1024 * 1024 + 5] ^= 0x40;  // inside the third block
  // Iterating over pointers lets the loop tell the two inputs apart by address.
  for (const Bytes* data : {data_, &altered}) {
    std::istringstream stream(std::string(data->begin(), data->end()));
    const bool fromStream =
        crypto::verify(stream, *signature_, *verifier_, digest_).isSignatureValid();
    const bool fromBytes =
        crypto::verify(*data, *signature_, *verifier_, digest_).isSignatureValid();
    EXPECT_EQ(fromStream, fromBytes);
    // True only for the original buffer. Comparing the two forms with each other is not enough,
    // since they could agree on a wrong verdict.
    EXPECT_EQ(fromStream, data == data_);
  }
}

TEST_F(StreamVerify, ReadsInLargeBlocksToTheEnd) {
  // The signature was made over generatedBytes of the same size, so a valid verdict also requires
  // this buffer to produce exactly those bytes.
  GeneratedStreambuf buffer(kDataSize);
  std::istream stream(&buffer);
  EXPECT_TRUE(crypto::verify(stream, *signature_, *verifier_, digest_).isSignatureValid());
  EXPECT_EQ(buffer.delivered(), kDataSize);
  // Holds for the smallest request, not the average. Even near the end, where only a few bytes
  // remain, the reader must still ask for at least 65536.
  EXPECT_GE(buffer.smallestRequest(), 64u * 1024u);
  EXPECT_TRUE(stream.eof());
  EXPECT_FALSE(stream.bad());
}

TEST_F(StreamVerify, ReadsAFile) {
  zy::testing::TempDir dir;
  // Binary mode passes the bytes through untranslated. The stream is declared after the directory,
  // so it is closed before the directory object is destroyed.
  std::ifstream file(dir.write("signed.bin", *data_), std::ios::binary);
  EXPECT_TRUE(crypto::verify(file, *signature_, *verifier_, digest_).isSignatureValid());
}

TEST_F(StreamVerify, AStreamThatFailsWhileReadIsAnError) {
  // With goodbit the stream never throws by itself, while the other two masks make it throw
  // std::ios_base::failure when badbit is set. The caller must see CouldNotComputeDigest in all
  // three cases.
  for (const auto mask : {std::ios::goodbit, std::ios::badbit,
                          std::ios::badbit | std::ios::failbit | std::ios::eofbit}) {
    SCOPED_TRACE(static_cast<int>(mask));
    // The buffer fails after 1536 KiB, about half of the data, when part of it has already been
    // read.
    GeneratedStreambuf buffer(kDataSize, 1536 * 1024);
    std::istream stream(&buffer);
    stream.exceptions(mask);
    EXPECT_THROW(crypto::verify(stream, *signature_, *verifier_, digest_),
                 utils::CouldNotComputeDigest);
    EXPECT_TRUE(stream.bad());
  }
}

TEST_F(StreamVerify, TheDigestEngineStreamFormFailsTheSameWay) {
  // Failing after 100 bytes hits the very first block, and calling the digest engine directly
  // leaves the verifier out of it.
  GeneratedStreambuf buffer(kDataSize, 100);
  std::istream stream(&buffer);
  EXPECT_THROW(digest_.computeDigest(stream), utils::CouldNotComputeDigest);
}

TEST_F(StreamVerify, AnExceptionMaskOnEndOfInputIsNoFailure) {
  GeneratedStreambuf buffer(kDataSize);
  std::istream stream(&buffer);
  // A read that runs into the end of input sets both eofbit and failbit, so under this mask an
  // ordinary end makes the stream throw. That must count as the end of the data, not as an error.
  stream.exceptions(std::ios::failbit | std::ios::eofbit);
  EXPECT_TRUE(crypto::verify(stream, *signature_, *verifier_, digest_).isSignatureValid());
}

TEST_F(StreamVerify, AnAlreadyFailedStreamIsAnError) {
  std::istringstream stream(std::string(data_->begin(), data_->end()));
  // The content is intact and unread, but the stream is already marked as failed. It must be
  // refused with an error and not be treated as empty data that simply does not match.
  stream.setstate(std::ios::failbit);
  EXPECT_THROW(crypto::verify(stream, *signature_, *verifier_, digest_),
               utils::CouldNotComputeDigest);
  std::istringstream bad("x");
  bad.setstate(std::ios::badbit);
  EXPECT_THROW(digest_.computeDigest(bad), utils::CouldNotComputeDigest);
}

TEST_F(StreamVerify, AWrongLengthSignatureIsInvalidWithoutAnError) {
  // A signature one byte short is the signer's problem, not a read error, so the answer is a false
  // verdict while the stream itself is fine.
  Bytes shortSig(signature_->begin(), signature_->end() - 1);
  std::istringstream stream(std::string(data_->begin(), data_->end()));
  EXPECT_FALSE(crypto::verify(stream, shortSig, *verifier_, digest_).isSignatureValid());
}

}  // namespace
