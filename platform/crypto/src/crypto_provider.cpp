// cryptopp::CryptoProvider: the default provider, on OpenSSL 3. It hands out
// OpenSSL's built-in EVP_MD objects, which live as long as the process.
#include <openssl/evp.h>

#include <cstdint>
#include <foundation/crypto/crypto.hpp>
#include <string>

namespace foundation::crypto::cryptopp {

CryptoProvider::CryptoProvider() = default;

CryptoProvider::~CryptoProvider() = default;

std::string CryptoProvider::getName() const { return "OpenSSL"; }

// The result is a const EVP_MD* passed as const void*, so a caller has to cast it back to exactly
// that type, as providerDigest does, and must not free it.
const void* CryptoProvider::getDigestImplementation(utils::DigestMethod method) const {
  // Stays null when the method matches no case, which an integer cast to the enumeration can
  // cause. The check after the switch then throws: a method of 9 is reported as "Digest method 9
  // is not available".
  const EVP_MD* md = nullptr;
  switch (method) {
    case utils::DigestMethod::MD5:
      md = EVP_md5();
      break;
    case utils::DigestMethod::SHA1:
      md = EVP_sha1();
      break;
    case utils::DigestMethod::SHA224:
      md = EVP_sha224();
      break;
    case utils::DigestMethod::SHA256:
      md = EVP_sha256();
      break;
    case utils::DigestMethod::SHA384:
      md = EVP_sha384();
      break;
    case utils::DigestMethod::SHA512:
      md = EVP_sha512();
      break;
  }
  if (md == nullptr) {
    throw utils::Exception("Digest method " + std::to_string(static_cast<std::int32_t>(method)) +
                           " is not available from the OpenSSL provider");
  }
  return md;
}

}  // namespace foundation::crypto::cryptopp
