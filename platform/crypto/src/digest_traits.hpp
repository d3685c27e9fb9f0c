// DigestTraits<Algorithm>: the method, names and size of each digest
// algorithm tag. The one table of these facts.
#pragma once

#include <cstddef>
#include <foundation/crypto/utils.hpp>

namespace foundation::crypto::detail {

// Declared but not defined, so using a tag without an entry below fails to compile.
template <class Algorithm>
struct DigestTraits;

// EvpName must be a name OpenSSL knows, since providerDigest passes it to EVP_MD_is_a, while
// DisplayName is only text for callers and messages. Size is in bytes and must equal what
// EVP_MD_get_size reports, or constructing the engine throws.
#define ZY_DIGEST_TRAITS(Tag, Method, DisplayName, EvpName, Size) \
  template <>                                                     \
  struct DigestTraits<utils::Tag> {                               \
    static constexpr utils::DigestMethod method = Method;         \
    static constexpr const char* name = DisplayName;              \
    static constexpr const char* evpName = EvpName;               \
    static constexpr std::size_t size = Size;                     \
  }

ZY_DIGEST_TRAITS(MD5DigestAlgorithm, utils::DigestMethod::MD5, "MD5", "MD5", 16);
ZY_DIGEST_TRAITS(SHA1DigestAlgorithm, utils::DigestMethod::SHA1, "SHA-1", "SHA1", 20);
ZY_DIGEST_TRAITS(SHA224DigestAlgorithm, utils::DigestMethod::SHA224, "SHA-224", "SHA224", 28);
// The 256-bit digest takes 256 / 8 = 32 bytes.
ZY_DIGEST_TRAITS(SHA256DigestAlgorithm, utils::DigestMethod::SHA256, "SHA-256", "SHA256", 32);
ZY_DIGEST_TRAITS(SHA384DigestAlgorithm, utils::DigestMethod::SHA384, "SHA-384", "SHA384", 48);
ZY_DIGEST_TRAITS(SHA512DigestAlgorithm, utils::DigestMethod::SHA512, "SHA-512", "SHA512", 64);

#undef ZY_DIGEST_TRAITS

}  // namespace foundation::crypto::detail
