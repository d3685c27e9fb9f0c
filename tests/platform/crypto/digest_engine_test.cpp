// Digest engines: NIST/RFC known answers for every algorithm through every
// input path, names and sizes, and the incremental and copy semantics.
#include <gtest/gtest.h>

#include <foundation/crypto/crypto.hpp>
#include <sstream>
#include <string>

#include "crypto_test_helpers.hpp"

namespace {

namespace crypto = foundation::crypto;
namespace utils = foundation::crypto::utils;
using zy::crypto_test::Bytes;
using zy::crypto_test::bytesOf;
using zy::crypto_test::hex;
using zy::testing::Digest;

// The message has 56 bytes. Padding adds at least 9 more for the algorithms with 64-byte blocks,
// making 65, so they need a second block. SHA-384 and SHA-512 have 128-byte blocks and still fit
// it into one.
const char* const kTwoBlockMessage = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// One row for each algorithm. Digests are lower-case hex, to match hex(), and so have twice as
// many characters as size has bytes.
struct KnownAnswers {
  Digest digest;
  const char* name;
  const char* evpName;
  std::size_t size;
  const char* empty;
  const char* abc;
  const char* twoBlock;  // kTwoBlockMessage
  const char* millionA;  // 1,000,000 times 'a'
};

// FIPS 180-4 examples (NIST CSRC) and RFC 1321 appendix A.5.
const KnownAnswers kKnownAnswers[] = {
    {Digest::Md5, "MD5", "MD5", 16, "d41d8cd98f00b204e9800998ecf8427e",
     "900150983cd24fb0d6963f7d28e17f72", "8215ef0796a20bcaaae116d3876c664a",
     "7707d6ae4e027c70eea2a935c2296f21"},
    {Digest::Sha1, "SHA-1", "SHA1", 20, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "a9993e364706816aba3e25717850c26c9cd0d89d", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {Digest::Sha224, "SHA-224", "SHA224", 28,
     "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
     "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
     "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525",
     "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
    {Digest::Sha256, "SHA-256", "SHA256", 32,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {Digest::Sha384, "SHA-384", "SHA384", 48,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b"
     "95b",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c82"
     "5a7",
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c84"
     "52b",
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8"
     "985"},
    {Digest::Sha512, "SHA-512", "SHA512", 64,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877ee"
     "c2f63b931bd47417a81a538327af927da3e",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd454d4423643ce80e2a9ac94fa54ca49f",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789"
     "ca031ad85c7a71dd70354ec631238ca3445",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c"
     "31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

class DigestKnownAnswers : public ::testing::TestWithParam<KnownAnswers> {
 protected:
  // Must stay declared before digest_, whose initializer uses it; members are initialized in
  // declaration order.
  crypto::CryptoEngine engine_ = zy::crypto_test::makeEngine();
  std::unique_ptr<crypto::interfaces::IDigestEngine> digest_ =
      zy::crypto_test::makeDigestEngine(engine_, GetParam().digest);
};

TEST_P(DigestKnownAnswers, NameAndSize) {
  EXPECT_EQ(digest_->getDigestName(), GetParam().name);
  EXPECT_EQ(digest_->getDigestNameForEVP_MD(), GetParam().evpName);
  EXPECT_EQ(digest_->getDigestSize(), GetParam().size);
  EXPECT_NE(digest_->getImpl(), nullptr);
}

TEST_P(DigestKnownAnswers, OneShotOverBytes) {
  EXPECT_EQ(hex(digest_->computeDigest(Bytes{})), GetParam().empty);
  EXPECT_EQ(hex(digest_->computeDigest(bytesOf("abc"))), GetParam().abc);
  EXPECT_EQ(hex(digest_->computeDigest(bytesOf(kTwoBlockMessage))), GetParam().twoBlock);
}

TEST_P(DigestKnownAnswers, OneShotOverStreams) {
  // A stream with nothing to read counts as empty input and gives the digest of zero bytes, not an
  // error.
  std::istringstream empty("");
  EXPECT_EQ(hex(digest_->computeDigest(empty)), GetParam().empty);
  std::istringstream abc("abc");
  EXPECT_EQ(hex(digest_->computeDigest(abc)), GetParam().abc);
  std::istringstream millionA(std::string(1000000, 'a'));
  EXPECT_EQ(hex(digest_->computeDigest(millionA)), GetParam().millionA);
}

TEST_P(DigestKnownAnswers, IncrementalInPiecesAndRestartAfterFinal) {
  const std::string message(1000000, 'a');
  const auto* p = reinterpret_cast<const unsigned char*>(message.data());
  // Piece sizes that straddle the 64- and 128-byte block boundaries.
  std::size_t done = 0;
  // The sizes run 1, 4, 13, 40, 121, 364, 62 and so on. The remainder is at most 1030 and one is
  // added, so a piece is never empty and the loop always advances. The fifth piece covers bytes 58
  // to 178 and crosses both the 64- and the 128-byte boundary in one call.
  for (std::size_t piece = 1; done < message.size(); piece = piece * 3 % 1031 + 1) {
    const std::size_t n = std::min(piece, message.size() - done);
    digest_->addData(p + done, n);
    done += n;
  }
  EXPECT_EQ(hex(digest_->computeDigestFinal()), GetParam().millionA);
  // computeDigestFinal starts over.
  EXPECT_EQ(hex(digest_->computeDigestFinal()), GetParam().empty);
  digest_->addData(bytesOf("ab"));
  // A null pointer is allowed when the length is zero, and must neither fail nor disturb the "ab"
  // already added.
  digest_->addData(nullptr, 0);
  digest_->addData(bytesOf("c"));
  EXPECT_EQ(hex(digest_->computeDigestFinal()), GetParam().abc);
}

// evpName serves as the test suffix because GoogleTest accepts only letters, digits and
// underscores there; "SHA-1" would be rejected for its hyphen.
INSTANTIATE_TEST_SUITE_P(AllAlgorithms, DigestKnownAnswers, ::testing::ValuesIn(kKnownAnswers),
                         [](const auto& info) { return std::string(info.param.evpName); });

// Holds the engine as a concrete value and not through the interface pointer, since the tests
// below copy, assign and move it.
class Sha256Engine : public ::testing::Test {
 protected:
  crypto::CryptoEngine engine_ = zy::crypto_test::makeEngine();
  crypto::DigestEngine<utils::SHA256DigestAlgorithm> digest_ = engine_.createSHA256DigestEngine();
};

// Both one-shot calls run between adding "ab" and "c", and the final digest must still be that of
// "abc". If they reset the running state, the result would be the digest of "c" alone.
TEST_F(Sha256Engine, OneShotDigestsLeaveAddedDataAlone) {
  digest_.addData(bytesOf("ab"));
  EXPECT_EQ(hex(digest_.computeDigest(bytesOf("xyz"))),
            "3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282");
  std::istringstream stream("xyz");
  digest_.computeDigest(stream);
  digest_.addData(bytesOf("c"));
  EXPECT_EQ(hex(digest_.computeDigestFinal()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Sha256Engine, CopiesCarryOnIndependentlyFromTheSameState) {
  digest_.addData(bytesOf("ab"));
  // Copied in mid-message, with "ab" already hashed. The copy goes on to "abc" and the original to
  // "abcd"; a hashing state shared between them would mix the two inputs and spoil both digests.
  auto copy = digest_;
  copy.addData(bytesOf("c"));
  digest_.addData(bytesOf("cd"));
  EXPECT_EQ(hex(copy.computeDigestFinal()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(digest_.computeDigestFinal()),
            "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589");  // "abcd"

  crypto::DigestEngine<utils::SHA256DigestAlgorithm> assigned = engine_.createSHA256DigestEngine();
  // The computeDigestFinal call above left digest_ empty, so its state here is "a" alone. The
  // assignment passes that on, and adding "bc" completes "abc".
  digest_.addData(bytesOf("a"));
  assigned = digest_;
  assigned = assigned;  // self-assignment keeps the state
  assigned.addData(bytesOf("bc"));
  EXPECT_EQ(hex(assigned.computeDigestFinal()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Sha256Engine, AMovedFromEngineRefusesWorkInsteadOfCrashing) {
  auto moved = std::move(digest_);
  EXPECT_EQ(hex(moved.computeDigest(bytesOf("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The use after the move is deliberate. One-shot and incremental input are both tried, because
  // each has to notice by itself that the engine no longer holds a state.
  EXPECT_THROW(digest_.computeDigest(bytesOf("abc")),
               utils::Exception);  // NOLINT(bugprone-use-after-move)
  EXPECT_THROW(digest_.addData(bytesOf("abc")), utils::Exception);
}

// The counterpart of the null pointer with length zero, which is accepted. Here there is a byte to
// read, so the call must throw, and with the specific digest exception instead of just the base
// type.
TEST_F(Sha256Engine, ANullPointerWithALengthIsRefused) {
  EXPECT_THROW(digest_.addData(nullptr, 1), utils::CouldNotComputeDigest);
}

// A provider that hands out the wrong algorithm cannot make an engine hash
// with it under another name.
class WrongDigestProvider final : public crypto::interfaces::ICryptoProvider {
 public:
  std::string getName() const override { return "wrong"; }
  // Ignores the requested method and returns the real SHA-256 implementation each time. The
  // pointer is thus non-null and usable, and a null check alone would not catch the mismatch.
  const void* getDigestImplementation(utils::DigestMethod) const override {
    return inner_.getDigestImplementation(utils::DigestMethod::SHA256);
  }

 private:
  crypto::cryptopp::CryptoProvider inner_;
};

TEST(DigestEngine, RefusesAProviderWithTheWrongAlgorithm) {
  crypto::CryptoEngine engine(std::make_shared<WrongDigestProvider>());
  // SHA-256 happens to be the right answer for this request, which shows that the provider works
  // and that the throws below come from the mismatch.
  EXPECT_NO_THROW(engine.createSHA256DigestEngine());
  EXPECT_THROW(engine.createSHA512DigestEngine(), utils::Exception);
  // SHA-224 is the closer case: it shares SHA-256's 64-byte block and differs in digest size, 28
  // bytes against 32, so comparing block sizes would not tell them apart.
  EXPECT_THROW(engine.createSHA224DigestEngine(), utils::Exception);
}

}  // namespace
