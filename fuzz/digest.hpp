// Upper-case hex SHA-256 and raw digests of fuzz inputs, with plain OpenSSL
// so that no invariant relies on the code under test.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zy::fuzz {

inline std::vector<unsigned char> digestOf(const EVP_MD* md, const unsigned char* data,
                                           std::size_t size) {
  std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(data, size, out.data(), &length, md, nullptr) != 1) {
    return {};
  }
  out.resize(length);
  return out;
}

inline std::string sha256Hex(const unsigned char* data, std::size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char byte : digestOf(EVP_sha256(), data, size)) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text;
}

}  // namespace zy::fuzz
