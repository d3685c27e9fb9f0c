// RSAPublicKey<RSAKeySize<N>>: validated RSA public keys on EVP_PKEY.
#include <openssl/core_names.h>

#include <foundation/crypto/crypto.hpp>
#include <string>

#include "openssl_errors.hpp"
#include "rsa_key_data.hpp"

namespace foundation::crypto {

namespace detail {

namespace {

// Far above the 513 bytes of a 4096-bit modulus with a sign byte; keeps a
// hostile length away from OpenSSL's int-sized lengths.
constexpr std::size_t kMaxKeyMaterialBytes = 64 * 1024;

// An empty vector passes and becomes the number zero; checkMaterial then refuses it, as a modulus
// because it has 0 bits and as an exponent because it is even.
openssl::UniquePtr<BIGNUM> toBignum(const std::vector<unsigned char>& bigEndian, const char* what) {
  if (bigEndian.size() > kMaxKeyMaterialBytes) {
    throw utils::InvalidKey(std::string("The RSA ") + what + " is too long (" +
                            std::to_string(bigEndian.size()) + " bytes)");
  }
  // Leading zero bytes are accepted and carry no value.
  openssl::UniquePtr<BIGNUM> value(
      BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), nullptr));
  if (!value) {
    throw utils::InvalidKey(withOpenSSLErrors(std::string("Could not read the RSA ") + what));
  }
  return value;
}

// BN_num_bits counts from the highest set bit, so a 2048-bit key needs n of at least 2^2047, and a
// 257-byte modulus with a leading zero byte still counts as 2048 bits.
void checkMaterial(unsigned bits, const BIGNUM& n, const BIGNUM& e) {
  const int modulusBits = BN_num_bits(&n);
  if (modulusBits != static_cast<int>(bits)) {
    throw utils::InvalidKey("The RSA modulus has " + std::to_string(modulusBits) + " bits; a " +
                            std::to_string(bits) + "-bit key needs exactly " +
                            std::to_string(bits));
  }
  // A product of two odd primes is odd; an even modulus is no RSA key.
  if (!BN_is_odd(&n)) {
    throw utils::InvalidKey("The RSA modulus is even");
  }
  // RFC 8017 section 3.1: the public exponent is odd and 3 <= e <= n - 1.
  if (!BN_is_odd(&e) || BN_is_one(&e)) {
    throw utils::InvalidKey("The RSA public exponent must be odd and greater than 1");
  }
  // Equality is refused too, since e may be at most n - 1.
  if (BN_cmp(&e, &n) >= 0) {
    throw utils::InvalidKey("The RSA public exponent is not less than the modulus");
  }
}

// Checks nothing about the numbers, so checkMaterial must have run first. The builder refers to n
// and e until OSSL_PARAM_BLD_to_param has run, so the caller has to keep both alive for the call.
openssl::UniquePtr<EVP_PKEY> buildPublicKey(const BIGNUM& n, const BIGNUM& e) {
  openssl::UniquePtr<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  if (!builder || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
    throw utils::InvalidKey(withOpenSSLErrors("Could not build the RSA key parameters"));
  }
  openssl::UniquePtr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
  openssl::UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) {
    throw utils::InvalidKey(withOpenSSLErrors("Could not prepare the RSA key"));
  }
  // Must start as null: EVP_PKEY_fromdata then allocates a key, whereas a non-null pointer would
  // be taken as an existing key to fill.
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    throw utils::InvalidKey(withOpenSSLErrors("Could not build the RSA key"));
  }
  return openssl::UniquePtr<EVP_PKEY>(raw);  // EVP_PKEY_fromdata hands us the new key
}

}  // namespace

// Every refusal throws before the return, so no caller sees a partly filled RSAKeyData.
std::shared_ptr<const RSAKeyData> makeRSAKeyData(unsigned bits,
                                                 const std::vector<unsigned char>& modulus,
                                                 const std::vector<unsigned char>& exponent) {
  const openssl::UniquePtr<BIGNUM> n = toBignum(modulus, "modulus");
  const openssl::UniquePtr<BIGNUM> e = toBignum(exponent, "public exponent");
  checkMaterial(bits, *n, *e);

  auto data = std::make_shared<RSAKeyData>();
  data->bits = bits;
  // For 2048 bits this is 256 bytes. BN_bn2binpad drops leading zero bytes of the input, so a
  // 257-byte modulus is stored as 256. The verifier compares sizes and then bytes in order, which
  // works only with this exact length.
  data->modulus.resize(bits / 8);
  if (BN_bn2binpad(n.get(), data->modulus.data(), static_cast<int>(data->modulus.size())) < 0) {
    throw utils::InvalidKey(withOpenSSLErrors("Could not encode the RSA modulus"));
  }
  data->pkey = buildPublicKey(*n, *e);
  return data;
}

}  // namespace detail

// A throw from makeRSAKeyData leaves the constructor, so a key built here has non-null data_.
template <class KeySize>
RSAPublicKey<KeySize>::RSAPublicKey(const std::vector<unsigned char>& modulus,
                                    const std::vector<unsigned char>& exponent)
    : data_(detail::makeRSAKeyData(KeySize::value, modulus, exponent)) {}

// The constructor is defined in this source file, so other sources can link only against the sizes
// instantiated here. A further size must be a multiple of 8 for bits / 8 to be exact.
template class RSAPublicKey<utils::RSAKeySize<1024>>;
template class RSAPublicKey<utils::RSAKeySize<2048>>;
template class RSAPublicKey<utils::RSAKeySize<4096>>;

}  // namespace foundation::crypto
