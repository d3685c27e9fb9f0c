// RSA public keys: the exact-size rule, the exponent rules, and the padding
// modes a verifier accepts.
#include <gtest/gtest.h>

#include <foundation/crypto/crypto.hpp>
#include <functional>
#include <string>

#include "crypto_test_helpers.hpp"

namespace {

namespace crypto = foundation::crypto;
namespace utils = foundation::crypto::utils;
using zy::crypto_test::Bytes;
using zy::testing::KeyType;

// All three key materials are extracted on the first call, whichever type is asked for, and kept
// in function-local statics, so the returned reference stays valid for later tests. A type other
// than Rsa1024 and Rsa2048 falls through to the 4096-bit material.
const zy::crypto_test::RsaMaterial& material(KeyType type) {
  static const auto m1024 = zy::crypto_test::rsaMaterial(zy::testing::key(KeyType::Rsa1024));
  static const auto m2048 = zy::crypto_test::rsaMaterial(zy::testing::key(KeyType::Rsa2048));
  static const auto m4096 = zy::crypto_test::rsaMaterial(zy::testing::key(KeyType::Rsa4096));
  return type == KeyType::Rsa1024 ? m1024 : type == KeyType::Rsa2048 ? m2048 : m4096;
}

// The first operand is taken by value and grown, so the caller's bytes stay as they are. The tests
// use this to put leading bytes in front of a number.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Big-endian n - 2: odd, below n.
Bytes minusTwo(Bytes n) {
  // Subtraction runs from the last, least significant byte upwards. The test `i-- > 0` decrements
  // after comparing, so the unsigned index reaches 0 and the loop ends without wrapping.
  for (std::size_t i = n.size(); i-- > 0;) {
    // The last byte gives up the 2 itself; a byte further left gives up only the 1 borrowed from
    // it.
    const unsigned borrow = (i + 1 == n.size()) ? 2 : 1;
    if (n[i] >= borrow) {
      n[i] = static_cast<unsigned char>(n[i] - borrow);
      break;
    }
    // The byte was too small, so it takes 256 from its left neighbour and the loop goes on. For 05
    // 01 the last byte becomes 1 + 256 - 2 = ff, then 05 pays the borrow, giving 04 ff.
    n[i] = static_cast<unsigned char>(n[i] + 256 - borrow);
  }
  // The length is unchanged even if the top byte has become zero.
  return n;
}

using KeyFactory = std::function<void(const Bytes&, const Bytes&)>;

// Picks the factory by size, with anything but 1024 and 2048 going to the 4096-bit one. The engine
// is captured by reference and must outlive the returned function. The created key is dropped,
// since callers look only at whether creation throws.
KeyFactory factoryFor(const crypto::CryptoEngine& engine, unsigned bits) {
  return [&engine, bits](const Bytes& n, const Bytes& e) {
    if (bits == 1024) {
      engine.createRSA1024PublicKey(n, e);
    } else if (bits == 2048) {
      engine.createRSA2048PublicKey(n, e);
    } else {
      engine.createRSA4096PublicKey(n, e);
    }
  };
}

// Crosses three key sizes with three factories: the three matching pairs must succeed, and the six
// others must throw InvalidKey, both when the material is too short and when it is too long.
TEST(RSAPublicKey, EachFactoryTakesOnlyAModulusOfItsOwnSize) {
  const crypto::CryptoEngine engine = zy::crypto_test::makeEngine();
  const struct {
    KeyType type;
    unsigned bits;
  } keys[] = {{KeyType::Rsa1024, 1024}, {KeyType::Rsa2048, 2048}, {KeyType::Rsa4096, 4096}};
  for (const auto& key : keys) {
    for (unsigned factoryBits : {1024u, 2048u, 4096u}) {
      SCOPED_TRACE(std::to_string(key.bits) + "-bit material, " + std::to_string(factoryBits) +
                   "-bit factory");
      const auto& m = material(key.type);
      if (key.bits == factoryBits) {
        EXPECT_NO_THROW(factoryFor(engine, factoryBits)(m.modulus, m.exponent));
      } else {
        EXPECT_THROW(factoryFor(engine, factoryBits)(m.modulus, m.exponent), utils::InvalidKey);
      }
    }
  }
}

TEST(RSAPublicKey, SizeMismatchMessageNamesBothSizes) {
  const crypto::CryptoEngine engine = zy::crypto_test::makeEngine();
  const auto& m = material(KeyType::Rsa1024);
  try {
    engine.createRSA2048PublicKey(m.modulus, m.exponent);
    // FAIL returns from the test, so a missing exception cannot pass unnoticed. An exception of
    // another type escapes the handler and fails the test as well.
    FAIL() << "no exception";
  } catch (const utils::InvalidKey& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("1024"), std::string::npos) << what;
    EXPECT_NE(what.find("2048"), std::string::npos) << what;
  }
}

TEST(RSAPublicKey, MaterialRules) {
  const crypto::CryptoEngine engine = zy::crypto_test::makeEngine();
  const auto& m = material(KeyType::Rsa2048);
  Bytes topBitCleared = m.modulus;
  // The array stays 256 bytes long, so a check that counted bytes instead of significant bits
  // would let this modulus through.
  topBitCleared[0] &= 0x7f;  // 2047 bits
  Bytes evenModulus = m.modulus;
  // Clearing the lowest bit keeps the size right and breaks only the oddness, which a product of
  // two odd primes must have.
  evenModulus.back() &= 0xfe;

  // Rows marked true fix the accepted edges. Leading zero bytes do not change the number, so a few
  // are allowed, but 70000 of them are refused although the value is still the same. The largest
  // odd exponent is n - 2 because n is odd and n - 1 is therefore even. The bytes 1, 0, 0 spell
  // 65536, and an empty exponent counts as zero.
  const struct {
    const char* name;
    Bytes modulus;
    Bytes exponent;
    bool accepted;
  } cases[] = {
      {"the key as it is", m.modulus, m.exponent, true},
      {"leading zero bytes on both", concat(Bytes{0, 0}, m.modulus), concat(Bytes{0}, m.exponent),
       true},
      {"exponent 3", m.modulus, Bytes{3}, true},
      {"largest odd exponent below the modulus", m.modulus, minusTwo(m.modulus), true},
      {"2047-bit modulus", topBitCleared, m.exponent, false},
      {"2056-bit modulus", concat(Bytes{1}, m.modulus), m.exponent, false},
      {"empty modulus", Bytes{}, m.exponent, false},
      {"even modulus", evenModulus, m.exponent, false},
      {"empty exponent (zero)", m.modulus, Bytes{}, false},
      {"exponent 1", m.modulus, Bytes{1}, false},
      {"exponent 2", m.modulus, Bytes{2}, false},
      {"even exponent 65536", m.modulus, Bytes{1, 0, 0}, false},
      {"exponent equal to the modulus", m.modulus, m.modulus, false},
      {"exponent above the modulus", m.modulus, concat(Bytes{1}, m.modulus), false},
      {"oversized modulus encoding", concat(Bytes(70000, 0), m.modulus), m.exponent, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.accepted) {
      EXPECT_NO_THROW(engine.createRSA2048PublicKey(c.modulus, c.exponent));
    } else {
      EXPECT_THROW(engine.createRSA2048PublicKey(c.modulus, c.exponent), utils::InvalidKey);
    }
  }
}

TEST(RSAVerifier, OnlyPkcs1v15PaddingIsAcceptedAndOthersFailAtCreation) {
  const crypto::CryptoEngine engine = zy::crypto_test::makeEngine();
  const auto& m = material(KeyType::Rsa2048);
  const auto key = engine.createRSA2048PublicKey(m.modulus, m.exponent);
  auto prng = crypto::CryptoEngine::getDefaultCryptoPRNG();

  const auto verifier =
      engine.createRSA2048Verifier(key, utils::RSAPaddingMode::PKCS1v15Signature, prng);
  EXPECT_EQ(verifier.getKeySize(), 2048u);
  EXPECT_EQ(key.getKeySize(), 2048u);

  // These integers are cast to the enum to stand for modes the verifier must refuse. InvalidKey
  // has its own handler ahead of the general one, so blaming the key is reported as a failure
  // while another utils::Exception passes. ADD_FAILURE does not return, so the remaining modes
  // still run.
  for (int mode : {0, 1, 2, 4, -1}) {
    SCOPED_TRACE(mode);
    try {
      engine.createRSA2048Verifier(key, static_cast<utils::RSAPaddingMode>(mode), prng);
      ADD_FAILURE() << "no exception";
    } catch (const utils::InvalidKey&) {
      ADD_FAILURE() << "an unsupported padding is no key fault";
    } catch (const utils::Exception&) {
    }
  }
}

TEST(RSAVerifier, RefusesAMovedFromKey) {
  const crypto::CryptoEngine engine = zy::crypto_test::makeEngine();
  const auto& m = material(KeyType::Rsa1024);
  auto key = engine.createRSA1024PublicKey(m.modulus, m.exponent);
  // The key is now deliberately in its moved-from state. Using it must give InvalidKey, while the
  // object that took over its contents must still build a verifier.
  const auto moved = std::move(key);
  auto prng = crypto::CryptoEngine::getDefaultCryptoPRNG();
  EXPECT_THROW(engine.createRSA1024Verifier(key, utils::RSAPaddingMode::PKCS1v15Signature, prng),
               utils::InvalidKey);
  EXPECT_NO_THROW(
      engine.createRSA1024Verifier(moved, utils::RSAPaddingMode::PKCS1v15Signature, prng));
}

}  // namespace
