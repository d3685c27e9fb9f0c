/*
 * Wraps the OpenSSL digest calls so that a result other than 1 becomes an exception. A context is
 * started once, fed in stream order and finished once.
 */
#include "elf/digest_steps.hpp"

#include <stdexcept>

#include "elf/zeroed_file_reader.hpp"

namespace foundation::codesigning_verifier::elf {

DigestContext newDigestContext(const EVP_MD* md) {
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
    throw std::runtime_error("cannot start a digest");
  }
  return context;
}

void updateDigest(EVP_MD_CTX* context, const unsigned char* bytes, std::size_t length) {
  if (length != 0 && EVP_DigestUpdate(context, bytes, length) != 1) {
    throw std::runtime_error("cannot compute a digest");
  }
}

std::vector<unsigned char> finishDigest(EVP_MD_CTX* context) {
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) {
    throw std::runtime_error("cannot finish a digest");
  }
  // The buffer starts at OpenSSL's maximum and is cut to the real length, such as 32 bytes for
  // SHA-256.
  digest.resize(length);
  return digest;
}

const unsigned char* zeroBlock() {
  // A segment fed from here must not exceed kFileBlockSize.
  static const unsigned char kZeros[kFileBlockSize] = {};
  return kZeros;
}

}  // namespace foundation::codesigning_verifier::elf
