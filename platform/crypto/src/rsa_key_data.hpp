// RSAKeyData: the immutable, validated material behind an RSAPublicKey,
// shared by the key and every verifier made from it.
#pragma once

#include <foundation/crypto/crypto.hpp>
#include <foundation/openssl/unique_ptr.hpp>
#include <vector>

namespace foundation::crypto::detail {

struct RSAKeyData {
  unsigned bits = 0;
  // Big-endian, exactly bits / 8 bytes: the length every signature must
  // have, and the bound a signature's value must stay below.
  std::vector<unsigned char> modulus;
  openssl::UniquePtr<EVP_PKEY> pkey;
};

// Validates modulus and exponent for a key of exactly `bits` bits and builds
// the OpenSSL key. Throws utils::InvalidKey.
std::shared_ptr<const RSAKeyData> makeRSAKeyData(unsigned bits,
                                                 const std::vector<unsigned char>& modulus,
                                                 const std::vector<unsigned char>& exponent);

}  // namespace foundation::crypto::detail
