// foundation::crypto::utils: enumerations, exceptions, algorithm tags and the
// signature-method helper of the crypto service.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#define FOUNDATION_CRYPTO_UTILS_API __attribute__((visibility("default")))

namespace foundation::crypto::utils {

enum class DigestMethod : std::int32_t {
  MD5 = 0,
  SHA1 = 1,
  SHA224 = 2,
  SHA256 = 3,
  SHA384 = 4,
  SHA512 = 5,
};

enum class SignatureMethod : std::int32_t {
  RSA1024 = 0,
  RSA2048 = 1,
  RSA4096 = 2,
};

// Only PKCS1v15Signature (RSASSA-PKCS1-v1_5, RFC 8017 section 8.2) is
// supported for verification; the others are refused when a verifier is made.
enum class RSAPaddingMode : std::int32_t {
  NoPadding = 0,
  OAEP = 1,
  PSS = 2,
  PKCS1v15Signature = 3,
};

// Exception: every failure of the crypto service.
class FOUNDATION_CRYPTO_UTILS_API Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message);
};

// InvalidKey: key material that does not form a usable key of the asked size.
class FOUNDATION_CRYPTO_UTILS_API InvalidKey : public Exception {
 public:
  explicit InvalidKey(const std::string& message);
};

// CouldNotComputeDigest: the data could not be read or hashed.
class FOUNDATION_CRYPTO_UTILS_API CouldNotComputeDigest : public Exception {
 public:
  explicit CouldNotComputeDigest(const std::string& message);
};

// SignatureVerificationStatus: the verdict of a signature check.
class SignatureVerificationStatus {
 public:
  explicit SignatureVerificationStatus(bool valid) noexcept : valid_(valid) {}
  bool isSignatureValid() const noexcept { return valid_; }

 private:
  bool valid_;
};

// Algorithm tags of the digest engines, keys and random generators. They
// carry the export attribute because a template instantiation is no more
// visible than its arguments: hidden tags would hide DigestEngine<...> too.
struct FOUNDATION_CRYPTO_UTILS_API MD5DigestAlgorithm {};
struct FOUNDATION_CRYPTO_UTILS_API SHA1DigestAlgorithm {};
struct FOUNDATION_CRYPTO_UTILS_API SHA224DigestAlgorithm {};
struct FOUNDATION_CRYPTO_UTILS_API SHA256DigestAlgorithm {};
struct FOUNDATION_CRYPTO_UTILS_API SHA384DigestAlgorithm {};
struct FOUNDATION_CRYPTO_UTILS_API SHA512DigestAlgorithm {};
template <unsigned N>
struct FOUNDATION_CRYPTO_UTILS_API RSAKeySize {
  static constexpr unsigned value = N;
};
struct FOUNDATION_CRYPTO_UTILS_API DefaultPRNGAlgorithm {};

// getRSASignatureMethod maps a key size in bits to its method: 1024, 2048 and
// 4096 only; any other size throws Exception.
FOUNDATION_CRYPTO_UTILS_API SignatureMethod getRSASignatureMethod(unsigned long keySize);

}  // namespace foundation::crypto::utils
