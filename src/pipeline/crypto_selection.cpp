// Digest engine and verifier selection, and getSignatureMethod.
#include "pipeline/crypto_selection.hpp"

#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/verify.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace foundation::codesigning_verifier {

namespace {

namespace certs = foundation::certificates;
namespace crypto = foundation::crypto;
namespace utils = foundation::crypto::utils;

// The code for every failure to select or build an engine or verifier, except a key the crypto
// service itself calls invalid, which gets the code below.
const ErrorCode kCryptoSetupFailed(12);
const ErrorCode kInvalidKey(17);

// Deduces the concrete type a factory returns, so that engines of different types can all leave
// createDigestEngine as one shared interface pointer.
template <class Engine>
std::shared_ptr<crypto::interfaces::IDigestEngine> shareDigestEngine(Engine engine) {
  return std::make_shared<Engine>(std::move(engine));
}

// Builds the N-bit key; the copies of modulus and exponent die with this
// frame. The exponent is read before the modulus.
template <unsigned N, class KeyFactory>
auto makeRsaPublicKey(const certs::PublicKeyInfo& keyInfo, const crypto::CryptoEngine& engine,
                      KeyFactory keyFactory) {
  // Exponent and modulus have the same type, so passing them to the factory in the wrong order
  // would still compile; it takes the modulus first.
  const std::vector<unsigned char> exponent = keyInfo.getRSAPublicExponent();
  const std::vector<unsigned char> modulus = keyInfo.getRSAModulus();
  return (engine.*keyFactory)(modulus, exponent);
}

// N is given explicitly and fixes the verifier's type, while the two member pointers are deduced.
// All three must name the same key size, which the calls in createRSAVerifier keep in step. The
// key is built first because the verifier factory takes it together with the padding and the
// random generator.
template <unsigned N, class KeyFactory, class VerifierFactory>
std::shared_ptr<crypto::interfaces::IVerifier> makeRsaVerifier(const certs::PublicKeyInfo& keyInfo,
                                                               utils::RSAPaddingMode padding,
                                                               const crypto::CryptoEngine& engine,
                                                               KeyFactory keyFactory,
                                                               VerifierFactory verifierFactory) {
  const auto key = makeRsaPublicKey<N>(keyInfo, engine, keyFactory);
  auto prng = crypto::CryptoEngine::getDefaultCryptoPRNG();
  return std::make_shared<crypto::RSAVerifier<utils::RSAKeySize<N>>>(
      (engine.*verifierFactory)(key, padding, prng));
}

}  // namespace

std::shared_ptr<crypto::interfaces::IDigestEngine> createDigestEngine(
    utils::DigestMethod digestMethod, const crypto::CryptoEngine& engine) {
  // Unsigned, so that a negative value is as unknown as a large one.
  const auto method = static_cast<std::uint32_t>(digestMethod);
  // The cast turns -1 into 4294967295, so this one comparison rejects values on both sides of 0 to
  // 5 before the engine is touched.
  if (method > 5) {
    throw CodesigningException(
        "Cannot create digest engine with unrecognized and unsupported digest method",
        kCryptoSetupFailed);
  }
  // Only crypto service exceptions are translated to code 12; others, such as a failed allocation,
  // pass through unchanged.
  try {
    switch (method) {
      case 0:
        return shareDigestEngine(engine.createMD5DigestEngine());
      case 1:
        return shareDigestEngine(engine.createSHA1DigestEngine());
      case 2:
        return shareDigestEngine(engine.createSHA224DigestEngine());
      case 3:
        return shareDigestEngine(engine.createSHA256DigestEngine());
      case 4:
        return shareDigestEngine(engine.createSHA384DigestEngine());
      // Only 5 arrives here, since larger values were refused above. Raising that limit without
      // adding a case would silently hand out SHA-512 for the new value.
      default:
        return shareDigestEngine(engine.createSHA512DigestEngine());
    }
  } catch (const utils::Exception& e) {
    throw CodesigningException(std::string("Cannot create digest engine: ") + e.what(),
                               kCryptoSetupFailed);
  }
}

// Sizes must match exactly: a 3072-bit key is refused, not rounded to a neighbour. Each size has
// its own pair of engine functions, so supporting another one takes a new branch with a matching N
// and both pointers.
std::shared_ptr<crypto::interfaces::IVerifier> createRSAVerifier(
    const certs::PublicKeyInfo& keyInfo, utils::RSAPaddingMode padding,
    crypto::CryptoEngine& engine) {
  const unsigned long keySize = keyInfo.getKeySize();
  if (keySize == 2048) {
    return makeRsaVerifier<2048>(keyInfo, padding, engine,
                                 &crypto::CryptoEngine::createRSA2048PublicKey,
                                 &crypto::CryptoEngine::createRSA2048Verifier);
  }
  if (keySize == 4096) {
    return makeRsaVerifier<4096>(keyInfo, padding, engine,
                                 &crypto::CryptoEngine::createRSA4096PublicKey,
                                 &crypto::CryptoEngine::createRSA4096Verifier);
  }
  if (keySize == 1024) {
    // Accepted for detached data; signed binaries refuse RSA-1024 before
    // they get here.
    return makeRsaVerifier<1024>(keyInfo, padding, engine,
                                 &crypto::CryptoEngine::createRSA1024PublicKey,
                                 &crypto::CryptoEngine::createRSA1024Verifier);
  }
  throw CodesigningException("Cannot create signer because the RSA key size is unrecognized: " +
                                 std::to_string(keyInfo.getKeySize()),
                             kCryptoSetupFailed);
}

std::shared_ptr<crypto::interfaces::IVerifier> createVerifier(const certs::X509Certificate& signer,
                                                              utils::RSAPaddingMode padding,
                                                              crypto::CryptoEngine& engine) {
  // The block covers reading the key as well as building the verifier, so a certificate whose key
  // cannot be read is also reported as a CodesigningException.
  try {
    const certs::PublicKeyInfo keyInfo = signer.getPublicKeyInfo();
    switch (keyInfo.getType()) {
      case certs::PublicKeyInfo::KeyType::RSA:
        return createRSAVerifier(keyInfo, padding, engine);
      case certs::PublicKeyInfo::KeyType::ECC:
        throw CodesigningException(
            "Cannot create verifier because ECC is not yet supported (g3131132)",
            kCryptoSetupFailed);
      default:
        throw CodesigningException("Cannot create verifier because the KeyType is unrecognized",
                                   kCryptoSetupFailed);
    }
  } catch (const utils::InvalidKey& e) {
    // This handler stands before the general one because the first match wins; behind it, an
    // invalid key could end up with code 12 and a prefixed text.
    throw CodesigningException(e.what(), kInvalidKey);
  } catch (const utils::Exception& e) {
    throw CodesigningException(std::string("Cannot create verifier: ") + e.what(),
                               kCryptoSetupFailed);
  } catch (const certs::CertificateException& e) {
    throw CodesigningException(std::string("Cannot create verifier: ") + e.what(),
                               kCryptoSetupFailed);
  }
  // A CodesigningException is none of the above and leaves unchanged.
}

// Derives the method from the key's type and size alone. Unlike createVerifier, it reports an
// empty certificate, an EC key and crypto service errors as X509CertificateException, so callers
// of the two need different handlers.
utils::SignatureMethod getSignatureMethod(const certs::X509Certificate& certificate) {
  if (certificate.empty()) {
    throw certs::X509CertificateException("The verification certificate has no content");
  }
  // Declared outside the block because the EC test below reads it. It is always set by then, as
  // the handler throws and never falls through.
  certs::PublicKeyInfo::KeyType keyType;
  try {
    const certs::PublicKeyInfo keyInfo = certificate.getPublicKeyInfo();
    keyType = keyInfo.getType();
    if (keyType == certs::PublicKeyInfo::KeyType::RSA) {
      // Returned from inside the block, so that a crypto service exception over the key size is
      // translated too. Other key types go on to the checks below.
      return utils::getRSASignatureMethod(keyInfo.getKeySize());
    }
  } catch (const utils::Exception& e) {
    throw certs::X509CertificateException(e.what());
  }
  if (keyType == certs::PublicKeyInfo::KeyType::ECC) {
    throw certs::X509CertificateException(
        "Cannot get ECC-based signature method because ECC is not supported yet");
  }
  // Outside the try above: this one reaches the caller untranslated.
  throw utils::Exception("Cannot infer signature method because key type is unsupported");
}

}  // namespace foundation::codesigning_verifier
