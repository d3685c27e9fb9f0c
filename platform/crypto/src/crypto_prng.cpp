// CryptoPRNG<DefaultPRNGAlgorithm>: OpenSSL's default DRBG.
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <foundation/crypto/crypto.hpp>

#include "openssl_errors.hpp"

namespace foundation::crypto {

template <class Algorithm>
std::vector<unsigned char> CryptoPRNG<Algorithm>::generateBlock(std::size_t length) {
  std::vector<unsigned char> block(length);
  // RAND_bytes takes an int length; larger requests are served in pieces.
  for (std::size_t done = 0; done < length;) {
    const std::size_t piece = std::min<std::size_t>(length - done, INT_MAX);
    if (RAND_bytes(block.data() + done, static_cast<int>(piece)) != 1) {
      throw utils::Exception(detail::withOpenSSLErrors("Could not generate random bytes"));
    }
    done += piece;
  }
  return block;
}

template class CryptoPRNG<utils::DefaultPRNGAlgorithm>;

}  // namespace foundation::crypto
