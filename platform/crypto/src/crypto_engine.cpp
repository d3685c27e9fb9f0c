// CryptoEngine: the factory of digest engines, RSA keys and verifiers.
#include <foundation/crypto/crypto.hpp>
#include <utility>

namespace foundation::crypto {

// Takes shared ownership of the provider. Each digest engine made below gets its own share, so it
// can outlive this CryptoEngine.
CryptoEngine::CryptoEngine(std::shared_ptr<interfaces::ICryptoProvider> provider)
    : provider_(std::move(provider)) {
  // Tests the member, not the parameter, which has been moved from and is empty by now.
  if (!provider_) {
    throw utils::Exception("A crypto engine needs a crypto provider");
  }
}

// Every call returns a separate engine with its own running digest, so data added to one does not
// reach another. The DigestEngine constructor throws utils::Exception when the provider has no
// usable MD5.
DigestEngine<utils::MD5DigestAlgorithm> CryptoEngine::createMD5DigestEngine() const {
  return DigestEngine<utils::MD5DigestAlgorithm>(provider_);
}

DigestEngine<utils::SHA1DigestAlgorithm> CryptoEngine::createSHA1DigestEngine() const {
  return DigestEngine<utils::SHA1DigestAlgorithm>(provider_);
}

DigestEngine<utils::SHA224DigestAlgorithm> CryptoEngine::createSHA224DigestEngine() const {
  return DigestEngine<utils::SHA224DigestAlgorithm>(provider_);
}

DigestEngine<utils::SHA256DigestAlgorithm> CryptoEngine::createSHA256DigestEngine() const {
  return DigestEngine<utils::SHA256DigestAlgorithm>(provider_);
}

DigestEngine<utils::SHA384DigestAlgorithm> CryptoEngine::createSHA384DigestEngine() const {
  return DigestEngine<utils::SHA384DigestAlgorithm>(provider_);
}

DigestEngine<utils::SHA512DigestAlgorithm> CryptoEngine::createSHA512DigestEngine() const {
  return DigestEngine<utils::SHA512DigestAlgorithm>(provider_);
}

// The key is built from the caller's bytes alone, without the provider. Modulus and exponent have
// the same type, so swapping them still compiles: the modulus comes first.
RSAPublicKey<utils::RSAKeySize<1024>> CryptoEngine::createRSA1024PublicKey(
    const std::vector<unsigned char>& modulus, const std::vector<unsigned char>& exponent) const {
  return RSAPublicKey<utils::RSAKeySize<1024>>(modulus, exponent);
}

RSAPublicKey<utils::RSAKeySize<2048>> CryptoEngine::createRSA2048PublicKey(
    const std::vector<unsigned char>& modulus, const std::vector<unsigned char>& exponent) const {
  return RSAPublicKey<utils::RSAKeySize<2048>>(modulus, exponent);
}

RSAPublicKey<utils::RSAKeySize<4096>> CryptoEngine::createRSA4096PublicKey(
    const std::vector<unsigned char>& modulus, const std::vector<unsigned char>& exponent) const {
  return RSAPublicKey<utils::RSAKeySize<4096>>(modulus, exponent);
}

// Does not depend on provider_: the generator draws from OpenSSL's RAND_bytes whatever provider
// the engine was given.
CryptoPRNG<utils::DefaultPRNGAlgorithm> CryptoEngine::getDefaultCryptoPRNG() {
  return CryptoPRNG<utils::DefaultPRNGAlgorithm>();
}

// Verification needs no randomness: the generator is accepted for the
// interface's sake and not used.
RSAVerifier<utils::RSAKeySize<1024>> CryptoEngine::createRSA1024Verifier(
    const RSAPublicKey<utils::RSAKeySize<1024>>& key, utils::RSAPaddingMode padding,
    interfaces::ICryptoPRNG& /*prng*/) const {
  // The padding is not examined here but handed to the RSAVerifier constructor as it came.
  return RSAVerifier<utils::RSAKeySize<1024>>(key, padding);
}

// The key size is part of the key's type, so the 2048-bit key type is distinct from the 1024-bit
// and 4096-bit ones and a mix-up shows at compile time.
RSAVerifier<utils::RSAKeySize<2048>> CryptoEngine::createRSA2048Verifier(
    const RSAPublicKey<utils::RSAKeySize<2048>>& key, utils::RSAPaddingMode padding,
    interfaces::ICryptoPRNG& /*prng*/) const {
  return RSAVerifier<utils::RSAKeySize<2048>>(key, padding);
}

RSAVerifier<utils::RSAKeySize<4096>> CryptoEngine::createRSA4096Verifier(
    const RSAPublicKey<utils::RSAKeySize<4096>>& key, utils::RSAPaddingMode padding,
    interfaces::ICryptoPRNG& /*prng*/) const {
  return RSAVerifier<utils::RSAKeySize<4096>>(key, padding);
}

}  // namespace foundation::crypto
