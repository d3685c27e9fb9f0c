/*
 * Holds a public key's type, size and RSA numbers, and gives out the numbers only for RSA keys.
 */
#include <foundation/certificates/certificates.hpp>
#include <utility>

namespace foundation::certificates {

// The type is not checked against the vectors; the getters go by the type alone.
PublicKeyInfo::PublicKeyInfo(KeyType type, unsigned long keySize,
                             std::vector<unsigned char> rsaModulus,
                             std::vector<unsigned char> rsaPublicExponent)
    : type_(type),
      keySize_(keySize),
      modulus_(std::move(rsaModulus)),
      exponent_(std::move(rsaPublicExponent)) {}

// Returns a copy, so changing the result leaves this object as it was.
std::vector<unsigned char> PublicKeyInfo::getRSAModulus() const {
  if (type_ != KeyType::RSA) {
    throw CertificateException("The public key is not an RSA key; it has no modulus");
  }
  return modulus_;
}

std::vector<unsigned char> PublicKeyInfo::getRSAPublicExponent() const {
  if (type_ != KeyType::RSA) {
    throw CertificateException("The public key is not an RSA key; it has no public exponent");
  }
  return exponent_;
}

}  // namespace foundation::certificates
