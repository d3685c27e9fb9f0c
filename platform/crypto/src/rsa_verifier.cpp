// RSAVerifier<RSAKeySize<N>>: RSASSA-PKCS1-v1_5 verification (RFC 8017
// section 8.2.2) by OpenSSL over the digest of the data.
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <foundation/crypto/crypto.hpp>
#include <string>

#include "evp_digest.hpp"
#include "openssl_errors.hpp"
#include "rsa_key_data.hpp"

namespace foundation::crypto {

namespace {

std::string paddingName(utils::RSAPaddingMode padding) {
  switch (padding) {
    case utils::RSAPaddingMode::NoPadding:
      return "no padding";
    case utils::RSAPaddingMode::OAEP:
      return "OAEP";
    case utils::RSAPaddingMode::PSS:
      return "PSS";
    case utils::RSAPaddingMode::PKCS1v15Signature:
      return "PKCS #1 v1.5 signature";
  }
  return "unknown";
}

// The EVP_MD of the engine's algorithm, looked up by the engine's name, so
// that the verifier never reinterprets an object it cannot check.
const EVP_MD* digestOf(const interfaces::IDigestEngine& engine) {
  const std::string name = engine.getDigestNameForEVP_MD();
  const EVP_MD* md = EVP_get_digestbyname(name.c_str());
  if (md == nullptr || static_cast<std::size_t>(EVP_MD_get_size(md)) != engine.getDigestSize()) {
    throw utils::CouldNotComputeDigest("Unknown digest algorithm '" + name + "'");
  }
  return md;
}

// RFC 8017 section 8.2.2 step 1 and RSAVP1's range check: a signature has
// exactly the modulus's length and a value below the modulus. Both bytes
// strings are big-endian of the same length, so their order is lexicographic.
bool hasSignatureShape(const detail::RSAKeyData& key, const std::vector<unsigned char>& signature) {
  return signature.size() == key.modulus.size() &&
         std::lexicographical_compare(signature.begin(), signature.end(), key.modulus.begin(),
                                      key.modulus.end());
}

// OpenSSL decrypts the signature, rebuilds the DigestInfo of `md` over
// `digest` and compares the whole encoded block.
bool digestVerifies(const detail::RSAKeyData& key, const EVP_MD* md,
                    const std::vector<unsigned char>& digest,
                    const std::vector<unsigned char>& signature) {
  openssl::UniquePtr<EVP_PKEY_CTX> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey.get(), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) {
    throw utils::Exception(detail::withOpenSSLErrors("Could not set up RSA verification"));
  }
  // A refused signature leaves reasons on the error queue; they are the
  // verdict, not an error of ours, so they are dropped without touching what
  // the caller had queued before.
  ERR_set_mark();
  const int result =
      EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size());
  ERR_pop_to_mark();
  return result == 1;
}

}  // namespace

template <class KeySize>
RSAVerifier<KeySize>::RSAVerifier(const RSAPublicKey<KeySize>& key, utils::RSAPaddingMode padding)
    : key_(key.data()), padding_(padding) {
  if (!key_) {
    throw utils::InvalidKey("The RSA public key is empty");
  }
  if (padding_ != utils::RSAPaddingMode::PKCS1v15Signature) {
    throw utils::Exception("Unsupported RSA padding mode " +
                           std::to_string(static_cast<long>(padding_)) + " (" +
                           paddingName(padding_) + "); only PKCS #1 v1.5 signatures are verified");
  }
}

template <class KeySize>
utils::SignatureVerificationStatus RSAVerifier<KeySize>::verify(
    const std::vector<unsigned char>& data, const std::vector<unsigned char>& signature,
    const interfaces::IDigestEngine& digest) const {
  const EVP_MD* md = digestOf(digest);
  if (!hasSignatureShape(*key_, signature)) {
    return utils::SignatureVerificationStatus(false);
  }
  const std::vector<unsigned char> hash = detail::digestBuffer(md, data.data(), data.size());
  return utils::SignatureVerificationStatus(digestVerifies(*key_, md, hash, signature));
}

template <class KeySize>
utils::SignatureVerificationStatus RSAVerifier<KeySize>::verify(
    std::istream& data, const std::vector<unsigned char>& signature,
    const interfaces::IDigestEngine& digest) const {
  const EVP_MD* md = digestOf(digest);
  if (!hasSignatureShape(*key_, signature)) {
    return utils::SignatureVerificationStatus(false);
  }
  const std::vector<unsigned char> hash = detail::digestStream(md, data);
  return utils::SignatureVerificationStatus(digestVerifies(*key_, md, hash, signature));
}

template <class KeySize>
utils::SignatureVerificationStatus RSAVerifier<KeySize>::verifyDigest(
    const std::vector<unsigned char>& dataDigest, const std::vector<unsigned char>& signature,
    const interfaces::IDigestEngine& digest) const {
  const EVP_MD* md = digestOf(digest);
  if (!hasSignatureShape(*key_, signature) ||
      dataDigest.size() != static_cast<std::size_t>(EVP_MD_get_size(md))) {
    return utils::SignatureVerificationStatus(false);
  }
  return utils::SignatureVerificationStatus(digestVerifies(*key_, md, dataDigest, signature));
}

template class RSAVerifier<utils::RSAKeySize<1024>>;
template class RSAVerifier<utils::RSAKeySize<2048>>;
template class RSAVerifier<utils::RSAKeySize<4096>>;

}  // namespace foundation::crypto
