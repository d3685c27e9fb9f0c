// getRSASignatureMethod: the signature method of an RSA key size.
#include <foundation/crypto/utils.hpp>
#include <string>

namespace foundation::crypto::utils {

SignatureMethod getRSASignatureMethod(unsigned long keySize) {
  switch (keySize) {
    case 1024:
      return SignatureMethod::RSA1024;
    case 2048:
      return SignatureMethod::RSA2048;
    case 4096:
      return SignatureMethod::RSA4096;
    default:
      throw Exception("Unsupported RSA key size: " + std::to_string(keySize) +
                      " bits (1024, 2048 or 4096 expected)");
  }
}

}  // namespace foundation::crypto::utils
