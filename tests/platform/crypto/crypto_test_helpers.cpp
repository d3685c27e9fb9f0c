/*
 * Builds what the crypto tests run on: an engine over the library's own provider, OpenSSL test
 * keys turned into verifiers, digest engines picked by an enumerator, and a predictable byte
 * stream. Key data goes from the OpenSSL key through big-endian byte vectors into the engine's
 * public-key factories, so key generation and verification meet only in those bytes. Since the
 * engine has a separate factory for each key size and algorithm, the switches here turn run-time
 * values into typed calls and return the results behind interfaces. The stream and the vector
 * builder share one byte formula, which lets a test compare streamed data with data held in
 * memory.
 */
#include "crypto_test_helpers.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <algorithm>
#include <foundation/openssl/unique_ptr.hpp>
#include <stdexcept>

namespace zy::crypto_test {

namespace crypto = foundation::crypto;
namespace utils = foundation::crypto::utils;

crypto::CryptoEngine makeEngine() {
  return crypto::CryptoEngine(std::make_shared<crypto::cryptopp::CryptoProvider>());
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string hex(const Bytes& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string text;
  // The element must be unsigned: a negative char would index before the digit table. 0x1f gives
  // kDigits[1] and kDigits[15], so "1f"; 0x0a keeps its leading zero as "0a".
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0f];
  }
  return text;
}

namespace {

// BN_num_bytes gives the shortest length, so the result has no leading zero bytes: an exponent of
// 65537 comes out as 01 00 01, and a 2048-bit modulus as 256 bytes.
Bytes bignumParam(EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  // With a null pointer passed in, OpenSSL allocates the BIGNUM and the caller owns it, hence the
  // unique pointer right after the check.
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) {
    throw std::runtime_error(std::string("cannot read RSA parameter ") + name);
  }
  const foundation::openssl::UniquePtr<BIGNUM> value(raw);
  Bytes out(static_cast<std::size_t>(BN_num_bytes(value.get())));
  BN_bn2bin(value.get(), out.data());
  return out;
}

// The last branch takes every N other than 1024 and 2048 as 4096, so the caller has to restrict N
// first, as the switch in makeVerifier does.
template <unsigned N>
std::unique_ptr<crypto::interfaces::IVerifier> verifierOfSize(const crypto::CryptoEngine& engine,
                                                              const RsaMaterial& m) {
  auto prng = crypto::CryptoEngine::getDefaultCryptoPRNG();
  if constexpr (N == 1024) {
    return std::make_unique<crypto::RSAVerifier<utils::RSAKeySize<1024>>>(
        engine.createRSA1024Verifier(engine.createRSA1024PublicKey(m.modulus, m.exponent),
                                     utils::RSAPaddingMode::PKCS1v15Signature, prng));
  } else if constexpr (N == 2048) {
    return std::make_unique<crypto::RSAVerifier<utils::RSAKeySize<2048>>>(
        engine.createRSA2048Verifier(engine.createRSA2048PublicKey(m.modulus, m.exponent),
                                     utils::RSAPaddingMode::PKCS1v15Signature, prng));
  } else {
    return std::make_unique<crypto::RSAVerifier<utils::RSAKeySize<4096>>>(
        engine.createRSA4096Verifier(engine.createRSA4096PublicKey(m.modulus, m.exponent),
                                     utils::RSAPaddingMode::PKCS1v15Signature, prng));
  }
}

// The factories return engines by value; moving one to the heap lets callers hold any algorithm
// through the same interface pointer.
template <class Engine>
std::unique_ptr<crypto::interfaces::IDigestEngine> owned(Engine engine) {
  return std::make_unique<Engine>(std::move(engine));
}

}  // namespace

RsaMaterial rsaMaterial(const zy::testing::Key& key) {
  return {bignumParam(key.get(), OSSL_PKEY_PARAM_RSA_N),
          bignumParam(key.get(), OSSL_PKEY_PARAM_RSA_E)};
}

std::unique_ptr<crypto::interfaces::IVerifier> makeVerifier(const crypto::CryptoEngine& engine,
                                                            const zy::testing::Key& key) {
  const RsaMaterial m = rsaMaterial(key);
  switch (key.bits()) {
    case 1024:
      return verifierOfSize<1024>(engine, m);
    case 2048:
      return verifierOfSize<2048>(engine, m);
    case 4096:
      return verifierOfSize<4096>(engine, m);
    default:
      throw std::runtime_error("no verifier for this key size");
  }
}

std::unique_ptr<crypto::interfaces::IDigestEngine> makeDigestEngine(
    const crypto::CryptoEngine& engine, zy::testing::Digest digest) {
  using zy::testing::Digest;
  switch (digest) {
    case Digest::Md5:
      return owned(engine.createMD5DigestEngine());
    case Digest::Sha1:
      return owned(engine.createSHA1DigestEngine());
    case Digest::Sha224:
      return owned(engine.createSHA224DigestEngine());
    case Digest::Sha256:
      return owned(engine.createSHA256DigestEngine());
    case Digest::Sha384:
      return owned(engine.createSHA384DigestEngine());
    case Digest::Sha512:
      return owned(engine.createSHA512DigestEngine());
  }
  // Reached only when the value matches none of the enumerators listed above.
  throw std::runtime_error("unknown digest");
}

GeneratedStreambuf::GeneratedStreambuf(std::size_t size, std::size_t failAt)
    : size_(size), failAt_(failAt) {}

unsigned char GeneratedStreambuf::byteAt(std::size_t position) {
  // The position / 251 term keeps the pattern from repeating every 256 bytes: position 0 gives 0,
  // but position 256 gives 1. A reader that repeats or skips a 256-byte chunk therefore changes
  // the data.
  return static_cast<unsigned char>((position * 131 + position / 251) & 0xff);
}

std::streamsize GeneratedStreambuf::xsgetn(char* out, std::streamsize count) {
  const auto requested = static_cast<std::size_t>(count);
  // The size asked for is recorded, not the size delivered, so a read at the end of the data still
  // counts in full. Single bytes fetched through underflow are not recorded.
  smallest_ = std::min(smallest_, requested);
  largest_ = std::max(largest_, requested);
  std::size_t n = 0;
  // A byte handed out by underflow (a peek) comes first.
  if (requested > 0 && gptr() != egptr()) {
    out[n++] = *gptr();
    gbump(1);
  }
  while (n < requested && position_ < size_) {
    // Checked per byte, so a read may fill part of the buffer before it throws: with failAt 10, a
    // first request for 16 writes 10 bytes and leaves position_ at 10.
    if (position_ >= failAt_) {
      throw std::runtime_error("storage failed");
    }
    out[n++] = static_cast<char>(byteAt(position_++));
  }
  return static_cast<std::streamsize>(n);
}

// Serves peeks and single-character reads. The byte counts as delivered as soon as it is loaded,
// before the caller consumes it. The end is tested before the failure point, so failAt equal to
// size gives a normal end of file.
std::streambuf::int_type GeneratedStreambuf::underflow() {
  if (position_ >= size_) {
    return traits_type::eof();
  }
  if (position_ >= failAt_) {
    throw std::runtime_error("storage failed");
  }
  single_ = static_cast<char>(byteAt(position_++));
  setg(&single_, &single_, &single_ + 1);
  // to_int_type keeps a 0xff byte distinct from eof where char is signed.
  return traits_type::to_int_type(single_);
}

Bytes generatedBytes(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = GeneratedStreambuf::byteAt(i);
  }
  return out;
}

}  // namespace zy::crypto_test
