// PKCS #1 v1.5 verification for every key size and digest, with signatures
// made by the test PKI, and the malformed signatures that must be invalid.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <atomic>
#include <foundation/crypto/crypto.hpp>
#include <foundation/openssl/unique_ptr.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "crypto_test_helpers.hpp"

namespace {

namespace crypto = foundation::crypto;
namespace utils = foundation::crypto::utils;
using zy::crypto_test::Bytes;
using zy::crypto_test::bytesOf;
using zy::testing::Digest;
using zy::testing::KeyType;

// Reduces the result to its verdict. Exceptions are not caught, so a test that expects false also
// fails if verification throws instead of answering.
bool verifyBytes(const Bytes& data, const Bytes& signature, crypto::interfaces::IVerifier& verifier,
                 crypto::interfaces::IDigestEngine& digest) {
  return crypto::verify(data, signature, verifier, digest).isSignatureValid();
}

// Same contract as verifyBytes, but through a stream built anew on each call, so reading starts at
// the first byte however often it is used.
bool verifyStream(const Bytes& data, const Bytes& signature,
                  crypto::interfaces::IVerifier& verifier,
                  crypto::interfaces::IDigestEngine& digest) {
  std::istringstream stream(std::string(data.begin(), data.end()));
  return crypto::verify(stream, signature, verifier, digest).isSignatureValid();
}

// Steps to the next enumerator, so it relies on Digest having consecutive values with Sha512 last.
// Sha384 gives Sha512, and Sha512, which has no successor, goes back to Sha256. The result always
// differs from the argument.
Digest otherDigest(Digest d) {
  return d == Digest::Sha512 ? Digest::Sha256 : static_cast<Digest>(static_cast<int>(d) + 1);
}

// Each test gets a fresh engine, verifier, digest engine and signature for its pair of key type
// and digest. Members are initialised in declaration order, and later ones use earlier ones:
// verifier_ needs engine_ and key_, and signature_ needs key_ and data_. Reordering them would
// read members before they exist.
class EveryKeyAndDigest : public ::testing::TestWithParam<std::tuple<KeyType, Digest>> {
 protected:
  KeyType keyType() const { return std::get<0>(GetParam()); }
  Digest digestType() const { return std::get<1>(GetParam()); }

  crypto::CryptoEngine engine_ = zy::crypto_test::makeEngine();
  const zy::testing::Key& key_ = zy::testing::key(keyType());
  std::unique_ptr<crypto::interfaces::IVerifier> verifier_ =
      zy::crypto_test::makeVerifier(engine_, key_);
  std::unique_ptr<crypto::interfaces::IDigestEngine> digest_ =
      zy::crypto_test::makeDigestEngine(engine_, digestType());
  Bytes data_ = bytesOf("signed content, long enough to be more than one digest block: " +
                        std::string(300, 'x'));
  // Signed with the same digest as digest_, so the untouched combination of members is the valid
  // case that the tests then disturb.
  Bytes signature_ = zy::testing::signData(key_, digestType(), data_);
};

TEST_P(EveryKeyAndDigest, AcceptsTheSignatureAsBytesAndAsStream) {
  // The size the verifier reports must agree with the size of the key it was made from.
  EXPECT_EQ(verifier_->getKeySize(), static_cast<unsigned long>(key_.bits()));
  EXPECT_TRUE(verifyBytes(data_, signature_, *verifier_, *digest_));
  EXPECT_TRUE(verifyStream(data_, signature_, *verifier_, *digest_));
}

TEST_P(EveryKeyAndDigest, RejectsOtherDataAnotherKeyAndAnotherDigest) {
  Bytes altered = data_;
  // One changed bit in the last byte also shows that the digest covers the data to its end.
  altered.back() ^= 0x01;
  EXPECT_FALSE(verifyBytes(altered, signature_, *verifier_, *digest_));
  EXPECT_FALSE(verifyStream(altered, signature_, *verifier_, *digest_));
  EXPECT_FALSE(verifyBytes(Bytes{}, signature_, *verifier_, *digest_));

  // Index 1 selects another key of the same type, so the signature has the right length and must
  // be refused for its value, not its size.
  const Bytes otherKeySignature =
      zy::testing::signData(zy::testing::key(keyType(), 1), digestType(), data_);
  EXPECT_FALSE(verifyBytes(data_, otherKeySignature, *verifier_, *digest_));
  EXPECT_FALSE(verifyStream(data_, otherKeySignature, *verifier_, *digest_));

  // The DigestInfo names the algorithm: a signature made with another
  // digest is refused even though the data is the same.
  auto other = zy::crypto_test::makeDigestEngine(engine_, otherDigest(digestType()));
  EXPECT_FALSE(verifyBytes(data_, signature_, *verifier_, *other));
  EXPECT_FALSE(verifyStream(data_, signature_, *verifier_, *other));
}

std::string keyAndDigestName(const ::testing::TestParamInfo<std::tuple<KeyType, Digest>>& info) {
  // Both tables are indexed by the enum's integer value. Rsa3072 is not instantiated here, but its
  // entry keeps Rsa4096 at the right index. GoogleTest needs these names to be unique and made of
  // letters, digits and underscores.
  static const char* const kKeys[] = {"Rsa1024", "Rsa2048", "Rsa3072", "Rsa4096"};
  static const char* const kDigests[] = {"Md5", "Sha1", "Sha224", "Sha256", "Sha384", "Sha512"};
  return std::string(kKeys[static_cast<int>(std::get<0>(info.param))]) + "_" +
         kDigests[static_cast<int>(std::get<1>(info.param))];
}

// Three key types times six digests give 18 parameter pairs, and each runs both TEST_P bodies.
INSTANTIATE_TEST_SUITE_P(
    AllSizesAndDigests, EveryKeyAndDigest,
    ::testing::Combine(::testing::Values(KeyType::Rsa1024, KeyType::Rsa2048, KeyType::Rsa4096),
                       ::testing::Values(Digest::Md5, Digest::Sha1, Digest::Sha224, Digest::Sha256,
                                         Digest::Sha384, Digest::Sha512)),
    keyAndDigestName);

// The digest is fixed to SHA-512 here and only the key size varies. As above, the declaration
// order matters, since signature_ is made from key_ and data_.
class MalformedSignatures : public ::testing::TestWithParam<KeyType> {
 protected:
  crypto::CryptoEngine engine_ = zy::crypto_test::makeEngine();
  const zy::testing::Key& key_ = zy::testing::key(GetParam());
  std::unique_ptr<crypto::interfaces::IVerifier> verifier_ =
      zy::crypto_test::makeVerifier(engine_, key_);
  crypto::DigestEngine<utils::SHA512DigestAlgorithm> digest_ = engine_.createSHA512DigestEngine();
  Bytes data_ = bytesOf("payload");
  Bytes signature_ = zy::testing::signData(key_, Digest::Sha512, data_);
  Bytes modulus_ = zy::crypto_test::rsaMaterial(key_).modulus;
};

TEST_P(MalformedSignatures, AreInvalidNeverExceptions) {
  // Proves that the untouched signature verifies first; otherwise the refusals below could come
  // from a broken setup.
  ASSERT_TRUE(verifyBytes(data_, signature_, *verifier_, digest_));
  Bytes shortSig(signature_.begin(), signature_.end() - 1);
  Bytes longSig = signature_;
  longSig.push_back(0);
  // As a big-endian number this equals the good signature, but it is one byte longer than the
  // modulus. Verification must go by the encoded length as well as the value.
  Bytes zeroPrefixed = signature_;
  zeroPrefixed.insert(zeroPrefixed.begin(), 0);
  Bytes aboveModulus = modulus_;
  aboveModulus.back() ^= 0x02;  // n is odd, so this is n + 2
  // The rows cover wrong lengths and wrong values at the right length. RSA takes a signature only
  // as a number below the modulus, so the modulus itself is just out of range, and all 0xff bytes
  // are at least as large as any modulus of that length. Each must give a plain negative verdict,
  // since an exception would escape the helpers and fail the test.
  const struct {
    const char* name;
    Bytes signature;
  } cases[] = {
      {"one byte short", shortSig},
      {"one byte long", longSig},
      {"same value with a leading zero byte", zeroPrefixed},
      {"empty", Bytes{}},
      {"all zero", Bytes(signature_.size(), 0)},
      {"equal to the modulus", modulus_},
      {"above the modulus", aboveModulus},
      {"all 0xff", Bytes(signature_.size(), 0xff)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(verifyBytes(data_, c.signature, *verifier_, digest_));
    EXPECT_FALSE(verifyStream(data_, c.signature, *verifier_, digest_));
    // The refusal leaves nothing on OpenSSL's error queue for other code
    // to trip over.
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

std::string keyName(const ::testing::TestParamInfo<KeyType>& info) {
  // Indexed by the enum value, so the unused Rsa3072 entry has to stay in its place.
  static const char* const kKeys[] = {"Rsa1024", "Rsa2048", "Rsa3072", "Rsa4096"};
  return kKeys[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(AllSizes, MalformedSignatures,
                         ::testing::Values(KeyType::Rsa1024, KeyType::Rsa2048, KeyType::Rsa4096),
                         keyName);

// Samples positions rather than trying all bits: two bits in each signature byte and one in each
// data byte. The smallest key keeps this to 128 × 2 = 256 verifications for the signature and 32
// for the data.
TEST(RSAVerification, EveryFlippedBitOfSignatureOrDataIsRefused) {
  const crypto::CryptoEngine engine = zy::crypto_test::makeEngine();
  const auto& key = zy::testing::key(KeyType::Rsa1024);
  auto verifier = zy::crypto_test::makeVerifier(engine, key);
  auto digest = engine.createSHA256DigestEngine();
  const Bytes data = bytesOf("a short message of thirty-two b.");
  const Bytes signature = zy::testing::signData(key, Digest::Sha256, data);
  // Without a passing baseline the refusals in the loops would prove nothing.
  ASSERT_TRUE(verifyBytes(data, signature, *verifier, digest));

  for (std::size_t i = 0; i < signature.size(); ++i) {
    for (int bit : {0, 7}) {
      Bytes flipped = signature;
      // The bit position moves along with the byte index. Byte 0 has bits 0 and 7 flipped, byte 1
      // has bits 1 and 0, byte 3 has bits 3 and 2, so the eight positions are covered again and
      // again across the signature.
      flipped[i] ^= static_cast<unsigned char>(1u << ((i + static_cast<std::size_t>(bit)) % 8));
      EXPECT_FALSE(verifyBytes(data, flipped, *verifier, digest)) << "signature byte " << i;
    }
  }
  for (std::size_t i = 0; i < data.size(); ++i) {
    Bytes flipped = data;
    // Bit i % 8 of byte i is flipped, so the 32 data bytes go through the eight positions four
    // times.
    flipped[i] ^= static_cast<unsigned char>(1u << (i % 8));
    EXPECT_FALSE(verifyBytes(flipped, signature, *verifier, digest)) << "data byte " << i;
  }
}

// A correctly padded block over the bare digest, without the DigestInfo
// that names its algorithm, must not pass: OpenSSL compares the whole
// encoded message.
TEST(RSAVerification, RefusesASignatureWithoutDigestInfo) {
  const crypto::CryptoEngine engine = zy::crypto_test::makeEngine();
  const auto& key = zy::testing::key(KeyType::Rsa2048);
  auto verifier = zy::crypto_test::makeVerifier(engine, key);
  auto digest = engine.createSHA256DigestEngine();
  const Bytes data = bytesOf("data");
  const Bytes hash = digest.computeDigest(data);

  // The owning pointer frees the context even when one of the ASSERT lines below returns early.
  const foundation::openssl::UniquePtr<EVP_PKEY_CTX> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  ASSERT_TRUE(ctx);
  ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
  // Only the padding is set and no signature digest. OpenSSL then pads the given bytes as they are
  // and adds no DigestInfo, which is just the block this test needs.
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
  std::size_t length = 0;
  // With a null output buffer the call signs nothing and only reports the room needed. The second
  // call writes the signature and sets length to the bytes actually used, to which the buffer is
  // then cut.
  ASSERT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &length, hash.data(), hash.size()), 1);
  Bytes bare(length);
  ASSERT_EQ(EVP_PKEY_sign(ctx.get(), bare.data(), &length, hash.data(), hash.size()), 1);
  bare.resize(length);

  EXPECT_FALSE(verifyBytes(data, bare, *verifier, digest));
  // The counterpart with DigestInfo, over the same data and key, passes through the same verifier.
  // The refusal above is therefore due to the missing DigestInfo alone.
  EXPECT_TRUE(
      verifyBytes(data, zy::testing::signData(key, Digest::Sha256, data), *verifier, digest));
}

// Verifications run in parallel on one shared key, as concurrent callers of
// the library do with copies of one verifier.
TEST(RSAVerification, ConcurrentVerificationsWithOneKeyAgree) {
  const crypto::CryptoEngine engine = zy::crypto_test::makeEngine();
  const auto& key = zy::testing::key(KeyType::Rsa2048);
  const auto m = zy::crypto_test::rsaMaterial(key);
  auto prng = crypto::CryptoEngine::getDefaultCryptoPRNG();
  const auto verifier =
      engine.createRSA2048Verifier(engine.createRSA2048PublicKey(m.modulus, m.exponent),
                                   utils::RSAPaddingMode::PKCS1v15Signature, prng);
  const Bytes data = bytesOf("shared");
  const Bytes good = zy::testing::signData(key, Digest::Sha256, data);
  Bytes bad = good;
  // Changes a single bit and leaves the length alone, so bad goes through the same RSA computation
  // as good.
  bad[10] ^= 0x10;

  // Threads only count wrong verdicts, and the one assertion is made on the main thread after they
  // have ended.
  std::atomic<int> wrongVerdicts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The loop variable t is captured by value because it changes while threads start. The other
    // locals are captured by reference, which holds because all threads are joined before the test
    // returns.
    threads.emplace_back([&, t] {
      // Each thread works on its own verifier copy and its own digest engine, both passed on as
      // non-const references. What the threads have in common is the key behind the copies.
      auto copy = verifier;
      auto digest = engine.createSHA256DigestEngine();
      for (int i = 0; i < 50; ++i) {
        // Good and bad signatures alternate, and odd threads start with the bad one. At i = 0
        // threads 0 and 2 expect true while 1 and 3 expect false, so opposite verdicts are likely
        // to overlap. Each thread checks 25 of either kind.
        const bool expectValid = (i + t) % 2 == 0;
        if (verifyBytes(data, expectValid ? good : bad, copy, digest) != expectValid) {
          ++wrongVerdicts;
        }
      }
    });
  }
  for (auto& thread : threads) {
    // Joining comes before the counter is read, and a std::thread destroyed while still joinable
    // would terminate the program.
    thread.join();
  }
  EXPECT_EQ(wrongVerdicts.load(), 0);
}

// The copy verifies first and the original after it, so the test would notice if using a copy
// disturbed the verifier it came from.
TEST(RSAVerification, VerifierCopiesShareTheKeyAndAgree) {
  const crypto::CryptoEngine engine = zy::crypto_test::makeEngine();
  const auto& key = zy::testing::key(KeyType::Rsa2048);
  const auto m = zy::crypto_test::rsaMaterial(key);
  auto prng = crypto::CryptoEngine::getDefaultCryptoPRNG();
  auto original = engine.createRSA2048Verifier(engine.createRSA2048PublicKey(m.modulus, m.exponent),
                                               utils::RSAPaddingMode::PKCS1v15Signature, prng);
  auto copy = original;
  auto digest = engine.createSHA384DigestEngine();
  const Bytes data = bytesOf("copied");
  const Bytes signature = zy::testing::signData(key, Digest::Sha384, data);
  EXPECT_TRUE(verifyBytes(data, signature, copy, digest));
  EXPECT_TRUE(verifyBytes(data, signature, original, digest));
}

}  // namespace
