// foundation::crypto: digests and RSA signature verification.
//
// The interfaces are provider-neutral; the provider shipped in
// libzyflcryptocryptopp.so (cryptopp::CryptoProvider) is implemented on
// OpenSSL 3's EVP interfaces.
#pragma once

#include <cstddef>
#include <foundation/crypto/utils.hpp>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#define FOUNDATION_CRYPTO_API __attribute__((visibility("default")))
#define FOUNDATION_CRYPTO_PROVIDER_API __attribute__((visibility("default")))

namespace foundation::crypto {

namespace interfaces {

class IDigestEngine;

// ICryptoProvider supplies the algorithm implementations a CryptoEngine hands
// out. Providers are shared by the engines and objects made from them.
class FOUNDATION_CRYPTO_API ICryptoProvider {
 public:
  virtual ~ICryptoProvider();
  virtual std::string getName() const = 0;
  // The provider's implementation of `method` (for the OpenSSL provider an
  // `const EVP_MD*`). Throws utils::Exception when the method is unavailable.
  virtual const void* getDigestImplementation(utils::DigestMethod method) const = 0;
};

// IDigestEngine: an incremental message digest.
class FOUNDATION_CRYPTO_API IDigestEngine {
 public:
  virtual ~IDigestEngine();
  // One-shot digests; they do not disturb data added with addData.
  virtual std::vector<unsigned char> computeDigest(const std::vector<unsigned char>& data) = 0;
  virtual std::vector<unsigned char> computeDigest(std::istream& data) = 0;
  // Incremental use: addData any number of times, then computeDigestFinal,
  // which returns the digest and starts over.
  virtual void addData(const std::vector<unsigned char>& data) = 0;
  virtual void addData(const unsigned char* data, std::size_t length) = 0;
  virtual std::vector<unsigned char> computeDigestFinal() = 0;
  virtual std::string getDigestName() const = 0;           // "SHA-512"
  virtual std::string getDigestNameForEVP_MD() const = 0;  // "SHA512", for EVP_get_digestbyname
  virtual std::size_t getDigestSize() const = 0;           // bytes
  // The provider's implementation object (for the OpenSSL provider a
  // `const EVP_MD*`); owned by the provider.
  virtual const void* getImpl() const = 0;
};

// ICryptoPRNG: a cryptographically secure random generator.
class FOUNDATION_CRYPTO_API ICryptoPRNG {
 public:
  virtual ~ICryptoPRNG();
  virtual std::vector<unsigned char> generateBlock(std::size_t length) = 0;
};

// IVerifier: checks a signature over data. A wrong signature is `false`,
// never an exception.
class FOUNDATION_CRYPTO_API IVerifier {
 public:
  virtual ~IVerifier();
  virtual utils::SignatureVerificationStatus verify(const std::vector<unsigned char>& data,
                                                    const std::vector<unsigned char>& signature,
                                                    const IDigestEngine& digest) const = 0;
  virtual utils::SignatureVerificationStatus verify(std::istream& data,
                                                    const std::vector<unsigned char>& signature,
                                                    const IDigestEngine& digest) const = 0;
  // verifyDigest checks `signature` over data whose digest with the
  // algorithm of `digest` the caller has computed: `dataDigest`. A digest of
  // the wrong length gives an invalid status.
  virtual utils::SignatureVerificationStatus verifyDigest(
      const std::vector<unsigned char>& dataDigest, const std::vector<unsigned char>& signature,
      const IDigestEngine& digest) const = 0;
  virtual unsigned long getKeySize() const = 0;  // bits
};

}  // namespace interfaces

namespace detail {
struct DigestState;
struct RSAKeyData;
struct DigestStateDeleter {
  FOUNDATION_CRYPTO_API void operator()(DigestState* state) const noexcept;
};
}  // namespace detail

// DigestEngine<Algorithm>: the digest engine of one algorithm. Copyable; a
// copy carries on from the same intermediate state.
template <class Algorithm>
class FOUNDATION_CRYPTO_API DigestEngine final : public interfaces::IDigestEngine {
 public:
  explicit DigestEngine(std::shared_ptr<interfaces::ICryptoProvider> provider);
  DigestEngine(const DigestEngine& other);
  DigestEngine(DigestEngine&& other) noexcept;
  DigestEngine& operator=(const DigestEngine& other);
  DigestEngine& operator=(DigestEngine&& other) noexcept;
  ~DigestEngine() override;

  std::vector<unsigned char> computeDigest(const std::vector<unsigned char>& data) override;
  std::vector<unsigned char> computeDigest(std::istream& data) override;
  void addData(const std::vector<unsigned char>& data) override;
  void addData(const unsigned char* data, std::size_t length) override;
  std::vector<unsigned char> computeDigestFinal() override;
  std::string getDigestName() const override;
  std::string getDigestNameForEVP_MD() const override;
  std::size_t getDigestSize() const override;
  const void* getImpl() const override;

 private:
  std::shared_ptr<interfaces::ICryptoProvider> provider_;
  std::unique_ptr<detail::DigestState, detail::DigestStateDeleter> state_;
};

// RSAPublicKey<RSAKeySize<N>>: an RSA public key of exactly N bits.
template <class KeySize>
class FOUNDATION_CRYPTO_API RSAPublicKey {
 public:
  // Throws utils::InvalidKey unless the modulus has exactly KeySize::value
  // bits and the exponent is odd, greater than 1 and less than the modulus.
  RSAPublicKey(const std::vector<unsigned char>& modulus,
               const std::vector<unsigned char>& exponent);
  unsigned long getKeySize() const noexcept { return KeySize::value; }
  const std::shared_ptr<const detail::RSAKeyData>& data() const noexcept { return data_; }

 private:
  std::shared_ptr<const detail::RSAKeyData> data_;
};

// CryptoPRNG<Algorithm>: the provider's random generator.
template <class Algorithm>
class FOUNDATION_CRYPTO_API CryptoPRNG final : public interfaces::ICryptoPRNG {
 public:
  std::vector<unsigned char> generateBlock(std::size_t length) override;
};

// RSAVerifier<RSAKeySize<N>>: verifies signatures made with an N-bit key.
// Copyable; copies share the immutable key.
template <class KeySize>
class FOUNDATION_CRYPTO_API RSAVerifier final : public interfaces::IVerifier {
 public:
  // Throws utils::Exception for a padding mode it does not support.
  RSAVerifier(const RSAPublicKey<KeySize>& key, utils::RSAPaddingMode padding);

  utils::SignatureVerificationStatus verify(const std::vector<unsigned char>& data,
                                            const std::vector<unsigned char>& signature,
                                            const interfaces::IDigestEngine& digest) const override;
  utils::SignatureVerificationStatus verify(std::istream& data,
                                            const std::vector<unsigned char>& signature,
                                            const interfaces::IDigestEngine& digest) const override;
  utils::SignatureVerificationStatus verifyDigest(
      const std::vector<unsigned char>& dataDigest, const std::vector<unsigned char>& signature,
      const interfaces::IDigestEngine& digest) const override;
  unsigned long getKeySize() const override { return KeySize::value; }

 private:
  std::shared_ptr<const detail::RSAKeyData> key_;
  utils::RSAPaddingMode padding_;
};

// CryptoEngine: the factory of digest engines, keys and verifiers.
class FOUNDATION_CRYPTO_API CryptoEngine {
 public:
  explicit CryptoEngine(std::shared_ptr<interfaces::ICryptoProvider> provider);

  DigestEngine<utils::MD5DigestAlgorithm> createMD5DigestEngine() const;
  DigestEngine<utils::SHA1DigestAlgorithm> createSHA1DigestEngine() const;
  DigestEngine<utils::SHA224DigestAlgorithm> createSHA224DigestEngine() const;
  DigestEngine<utils::SHA256DigestAlgorithm> createSHA256DigestEngine() const;
  DigestEngine<utils::SHA384DigestAlgorithm> createSHA384DigestEngine() const;
  DigestEngine<utils::SHA512DigestAlgorithm> createSHA512DigestEngine() const;

  RSAPublicKey<utils::RSAKeySize<1024>> createRSA1024PublicKey(
      const std::vector<unsigned char>& modulus, const std::vector<unsigned char>& exponent) const;
  RSAPublicKey<utils::RSAKeySize<2048>> createRSA2048PublicKey(
      const std::vector<unsigned char>& modulus, const std::vector<unsigned char>& exponent) const;
  RSAPublicKey<utils::RSAKeySize<4096>> createRSA4096PublicKey(
      const std::vector<unsigned char>& modulus, const std::vector<unsigned char>& exponent) const;

  static CryptoPRNG<utils::DefaultPRNGAlgorithm> getDefaultCryptoPRNG();

  RSAVerifier<utils::RSAKeySize<1024>> createRSA1024Verifier(
      const RSAPublicKey<utils::RSAKeySize<1024>>& key, utils::RSAPaddingMode padding,
      interfaces::ICryptoPRNG& prng) const;
  RSAVerifier<utils::RSAKeySize<2048>> createRSA2048Verifier(
      const RSAPublicKey<utils::RSAKeySize<2048>>& key, utils::RSAPaddingMode padding,
      interfaces::ICryptoPRNG& prng) const;
  RSAVerifier<utils::RSAKeySize<4096>> createRSA4096Verifier(
      const RSAPublicKey<utils::RSAKeySize<4096>>& key, utils::RSAPaddingMode padding,
      interfaces::ICryptoPRNG& prng) const;

 private:
  std::shared_ptr<interfaces::ICryptoProvider> provider_;
};

// verify checks `signature` over `data`. A wrong signature, one of the wrong
// length or one not below the modulus gives an invalid status. The stream
// form reads in large blocks and never holds the whole input; a stream that
// fails while being read (badbit) throws utils::CouldNotComputeDigest.
FOUNDATION_CRYPTO_API utils::SignatureVerificationStatus verify(
    const std::vector<unsigned char>& data, const std::vector<unsigned char>& signature,
    interfaces::IVerifier& verifier, interfaces::IDigestEngine& digest);
FOUNDATION_CRYPTO_API utils::SignatureVerificationStatus verify(
    std::istream& data, const std::vector<unsigned char>& signature,
    interfaces::IVerifier& verifier, interfaces::IDigestEngine& digest);

// verifyDigest checks `signature` over data the caller has already hashed
// with the algorithm of `digest` (`dataDigest`), for callers that read their
// data once for several purposes.
FOUNDATION_CRYPTO_API utils::SignatureVerificationStatus verifyDigest(
    const std::vector<unsigned char>& dataDigest, const std::vector<unsigned char>& signature,
    interfaces::IVerifier& verifier, interfaces::IDigestEngine& digest);

namespace cryptopp {

// CryptoProvider: the default provider. Its internals are OpenSSL 3 (EVP).
class FOUNDATION_CRYPTO_PROVIDER_API CryptoProvider final : public interfaces::ICryptoProvider {
 public:
  CryptoProvider();
  ~CryptoProvider() override;
  std::string getName() const override;
  const void* getDigestImplementation(utils::DigestMethod method) const override;
};

}  // namespace cryptopp

extern template class DigestEngine<utils::MD5DigestAlgorithm>;
extern template class DigestEngine<utils::SHA1DigestAlgorithm>;
extern template class DigestEngine<utils::SHA224DigestAlgorithm>;
extern template class DigestEngine<utils::SHA256DigestAlgorithm>;
extern template class DigestEngine<utils::SHA384DigestAlgorithm>;
extern template class DigestEngine<utils::SHA512DigestAlgorithm>;
extern template class RSAPublicKey<utils::RSAKeySize<1024>>;
extern template class RSAPublicKey<utils::RSAKeySize<2048>>;
extern template class RSAPublicKey<utils::RSAKeySize<4096>>;
extern template class RSAVerifier<utils::RSAKeySize<1024>>;
extern template class RSAVerifier<utils::RSAKeySize<2048>>;
extern template class RSAVerifier<utils::RSAKeySize<4096>>;
extern template class CryptoPRNG<utils::DefaultPRNGAlgorithm>;

}  // namespace foundation::crypto
