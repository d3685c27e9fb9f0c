// X509Certificate: parsing, encodings, fingerprint, validity and key queries.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <climits>
#include <foundation/bytes/byte_reader.hpp>
#include <utility>

#include "certificate_cache.hpp"
#include "certificate_impl.hpp"
#include "openssl_errors.hpp"
#include "pem_blocks.hpp"
#include "time_conversion.hpp"

namespace foundation::certificates {
namespace detail {
namespace {

std::string upperHex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

std::string sha256Hex(const std::vector<unsigned char>& der) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(der.data(), der.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw X509CertificateException(withOpenSSLErrors("Cannot compute the SHA-256 fingerprint"));
  }
  return upperHex(digest.data(), length);
}

std::shared_ptr<const X509Certificate::Impl> makeImpl(X509Ptr x509,
                                                      std::vector<unsigned char> der) {
  // OpenSSL decodes the extensions of a certificate on first use and caches
  // them inside the X509 object. Done here, before the object is shared, so
  // that every later use from any thread only reads it. A certificate whose
  // extensions do not decode is still built: the verifier reports it.
  X509_check_purpose(x509.get(), -1, 0);
  ERR_clear_error();
  auto impl = std::make_shared<X509Certificate::Impl>();
  impl->sha256Fingerprint = sha256Hex(der);
  impl->x509 = std::move(x509);
  impl->der = std::move(der);
  return impl;
}

// Exactly one DER certificate filling all of `der`.
X509Ptr parseDer(const std::vector<unsigned char>& der) {
  if (der.empty()) {
    throw X509CertificateException("Empty DER certificate");
  }
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) {
    throw X509CertificateException("DER certificate is too large");
  }
  const unsigned char* cursor = der.data();
  X509Ptr x509(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (!x509) {
    throw X509CertificateException(withOpenSSLErrors("Malformed DER certificate"));
  }
  if (cursor != der.data() + der.size()) {
    throw X509CertificateException("DER certificate is followed by trailing bytes");
  }
  return x509;
}

// The certificate of `der`, parsed unless the cache holds it.
std::shared_ptr<const X509Certificate::Impl> parsedCertificate(std::vector<unsigned char> der) {
  const foundation::bytes::ByteReader bytes(der.data(), der.size());
  return cachedCertificate(bytes, [&der] {
    X509Ptr x509 = parseDer(der);
    return makeImpl(std::move(x509), std::move(der));
  });
}

std::vector<unsigned char> encodeDer(X509* x509) {
  unsigned char* raw = nullptr;
  const int length = i2d_X509(x509, &raw);
  OpenSSLBytesPtr owned(raw);  // i2d_X509 allocated the buffer for us
  if (length <= 0) {
    throw X509CertificateException(withOpenSSLErrors("Cannot encode certificate"));
  }
  return std::vector<unsigned char>(owned.get(), owned.get() + length);
}

}  // namespace

const X509Certificate::Impl& requireImpl(const X509Certificate& certificate,
                                         const char* operation) {
  const X509Certificate::Impl* impl = certificateImpl(certificate);
  if (impl == nullptr) {
    throw X509CertificateException(std::string("Cannot ") + operation +
                                   " of a certificate without content");
  }
  return *impl;
}

X509Certificate certificateFromX509(X509Ptr x509) {
  if (!x509) {
    throw X509CertificateException("No certificate");
  }
  std::vector<unsigned char> der = encodeDer(x509.get());
  return X509Certificate(std::move(der));
}

X509Certificate CertificateAccess::of(std::shared_ptr<const X509Certificate::Impl> impl) noexcept {
  X509Certificate certificate;
  certificate.impl_ = std::move(impl);
  return certificate;
}

X509Certificate CertificateAccess::sharing(X509Ptr x509) {
  if (!x509) {
    throw X509CertificateException("No certificate");
  }
  std::vector<unsigned char> der = encodeDer(x509.get());
  return of(makeImpl(std::move(x509), std::move(der)));
}

}  // namespace detail

const X509Certificate::Impl* certificateImpl(const X509Certificate& certificate) noexcept {
  return certificate.impl_.get();
}

X509Certificate::X509Certificate() noexcept = default;

X509Certificate::X509Certificate(const std::string& pem) {
  const foundation::bytes::ByteReader text(reinterpret_cast<const unsigned char*>(pem.data()),
                                           pem.size());
  const auto location = detail::findCertificateBlock(text, 0);
  if (!location) {
    throw X509CertificateException("No \"-----BEGIN CERTIFICATE-----\" block in the PEM text");
  }
  const auto block = text.subspan(location->begin, location->end - location->begin);
  if (!block) {
    throw X509CertificateException("PEM certificate block outside the text");
  }
  impl_ = detail::parsedCertificate(detail::decodeCertificateBlock(*block));
}

X509Certificate::X509Certificate(const std::vector<unsigned char>& der)
    : impl_(detail::parsedCertificate(der)) {}

X509Certificate::X509Certificate(const X509Certificate&) noexcept = default;
X509Certificate::X509Certificate(X509Certificate&&) noexcept = default;
X509Certificate& X509Certificate::operator=(const X509Certificate&) noexcept = default;
X509Certificate& X509Certificate::operator=(X509Certificate&&) noexcept = default;
X509Certificate::~X509Certificate() = default;

bool X509Certificate::empty() const noexcept { return impl_ == nullptr; }

std::string X509Certificate::getSHA256Fingerprint() const {
  return detail::requireImpl(*this, "compute the fingerprint").sha256Fingerprint;
}

std::vector<unsigned char> X509Certificate::getDER() const {
  return detail::requireImpl(*this, "encode").der;
}

std::string X509Certificate::getPEM() const {
  const Impl& impl = detail::requireImpl(*this, "encode");
  detail::BioPtr bio(BIO_new(BIO_s_mem()));
  // The bytes that were parsed, as getDER() and the fingerprint have them:
  // re-encoding the parsed structure does not give them back when an
  // unsigned outer field (the signature algorithm's parameters) is encoded
  // oddly, and the PEM would then hold a different certificate.
  // PEM_write_bio answers the count of bytes written, 0 on failure.
  if (!bio || PEM_write_bio(bio.get(), PEM_STRING_X509, "", impl.der.data(),
                            static_cast<long>(impl.der.size())) <= 0) {
    throw X509CertificateException(detail::withOpenSSLErrors("Cannot write PEM"));
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);  // borrowed from the BIO
  return std::string(data, static_cast<std::size_t>(length));
}

bool X509Certificate::Impl::selfSigned() const {
  std::call_once(selfSignedOnce_, [this] {
    X509* certificate = x509.get();
    if (X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate)) != 0) {
      return;
    }
    EVP_PKEY* key = X509_get0_pubkey(certificate);  // borrowed from the certificate
    selfSigned_ = key != nullptr && X509_verify(certificate, key) == 1;
    ERR_clear_error();  // a failed check is an answer, not an error to keep
  });
  return selfSigned_;
}

bool X509Certificate::isSelfSigned() const {
  return detail::requireImpl(*this, "check the self-signature").selfSigned();
}

bool X509Certificate::isValidForDigitalSigning() const {
  const Impl& impl = detail::requireImpl(*this, "read the key usage");
  // UINT32_MAX when the extension is absent; 0 when the extensions do not
  // parse, which refuses such a certificate.
  const std::uint32_t usage = X509_get_key_usage(impl.x509.get());
  ERR_clear_error();
  return (usage & KU_DIGITAL_SIGNATURE) != 0;
}

X509Certificate::TimePoint X509Certificate::getValidNotBeforeTimePoint() const {
  const Impl& impl = detail::requireImpl(*this, "read the validity");
  return detail::asn1TimeToTimePoint(X509_get0_notBefore(impl.x509.get()));
}

X509Certificate::TimePoint X509Certificate::getValidNotAfterTimePoint() const {
  const Impl& impl = detail::requireImpl(*this, "read the validity");
  return detail::asn1TimeToTimePoint(X509_get0_notAfter(impl.x509.get()));
}

PublicKeyInfo X509Certificate::getPublicKeyInfo() const {
  const Impl& impl = detail::requireImpl(*this, "read the public key");
  EVP_PKEY* key = X509_get0_pubkey(impl.x509.get());  // borrowed from the certificate
  if (key == nullptr) {
    ERR_clear_error();
    return PublicKeyInfo(PublicKeyInfo::KeyType::Unsupported, 0, {}, {});
  }
  const int bits = EVP_PKEY_get_bits(key);
  const unsigned long keySize = bits > 0 ? static_cast<unsigned long>(bits) : 0;
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: {
      BIGNUM* rawModulus = nullptr;
      BIGNUM* rawExponent = nullptr;
      const bool read = EVP_PKEY_get_bn_param(key, "n", &rawModulus) == 1 &&
                        EVP_PKEY_get_bn_param(key, "e", &rawExponent) == 1;
      detail::BignumPtr modulus(rawModulus);  // the getters allocate new BIGNUMs
      detail::BignumPtr exponent(rawExponent);
      if (!read) {
        throw X509CertificateException(detail::withOpenSSLErrors("Cannot read the RSA key"));
      }
      // BN_bn2bin writes big-endian without leading zeros.
      std::vector<unsigned char> n(static_cast<std::size_t>(BN_num_bytes(modulus.get())));
      std::vector<unsigned char> e(static_cast<std::size_t>(BN_num_bytes(exponent.get())));
      BN_bn2bin(modulus.get(), n.data());
      BN_bn2bin(exponent.get(), e.data());
      return PublicKeyInfo(PublicKeyInfo::KeyType::RSA, keySize, std::move(n), std::move(e));
    }
    case EVP_PKEY_EC:
      return PublicKeyInfo(PublicKeyInfo::KeyType::ECC, keySize, {}, {});
    default:
      return PublicKeyInfo(PublicKeyInfo::KeyType::Unsupported, keySize, {}, {});
  }
}

bool operator==(const X509Certificate& a, const X509Certificate& b) {
  const X509Certificate::Impl* left = certificateImpl(a);
  const X509Certificate::Impl* right = certificateImpl(b);
  if (left == nullptr || right == nullptr) {
    return left == right;
  }
  return left == right || left->der == right->der;
}

bool operator!=(const X509Certificate& a, const X509Certificate& b) { return !(a == b); }

}  // namespace foundation::certificates
