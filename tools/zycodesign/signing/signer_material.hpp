// The signer's key and certificates as the signing tool reads them: keys in
// PEM or DER files, encrypted or not, or in a PKCS#11 token; certificates in
// PEM or DER. Nothing here ever asks on a terminal: a passphrase or PIN is
// given, or its absence is an error that says which option gives one.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <foundation/openssl/unique_ptr.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zy::codesign {

// The texts of OpenSSL's error queue, which is emptied; "no further detail"
// when it is empty.
std::string opensslErrorText();

// Secret: a passphrase or PIN, wiped from memory when destroyed.
class Secret {
 public:
  explicit Secret(std::string value) : value_(std::move(value)) {}
  ~Secret();
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  const std::string& value() const noexcept { return value_; }

 private:
  std::string value_;
};

// Where a passphrase or PIN comes from, as the options name it.
struct SecretSource {
  std::optional<std::string> file;         // --key-pass-file: its first line
  std::optional<std::string> environment;  // --key-pass-env: the variable's value
};

// The secret of `source`, or nothing when it names none. Throws
// SigningError when the file cannot be read or the variable is unset.
std::optional<std::string> readSecret(const SecretSource& source);

// A PKCS#11 URI (RFC 7512): "pkcs11:" followed by attributes.
bool isPkcs11Uri(const std::string& text);

// PrivateKey: a signing key, from a file or from a token. A token's key
// keeps its engine loaded while the key lives.
class PrivateKey {
 public:
  // The key in `bytes` (PEM or DER: PKCS#8, encrypted PKCS#8 or the
  // traditional RSA form). An encrypted key needs `passphrase`; without one
  // the error names --key-pass-file and --key-pass-env. `name` names the
  // key in messages. Throws SigningError.
  static PrivateKey fromBytes(const std::string& bytes, const std::string& name,
                              const std::string* passphrase);
  // The key named by the PKCS#11 URI `uri`, through OpenSSL's pkcs11
  // engine and the PKCS#11 module `module` (empty: p11-kit's proxy, which
  // reaches every module p11-kit is configured with). `pin` logs in to the
  // token; a URI may carry its own "pin-value". Throws SigningError.
  static PrivateKey fromPkcs11(const std::string& uri, const std::string& module,
                               const std::string* pin);

  EVP_PKEY* get() const noexcept { return key_.get(); }

 private:
  PrivateKey(foundation::openssl::UniquePtr<EVP_PKEY> key,
             foundation::openssl::InitialisedEngine engine);

  // Declared first: destroyed after the key that it made.
  foundation::openssl::InitialisedEngine engine_;
  foundation::openssl::UniquePtr<EVP_PKEY> key_;
};

// SignerCertificates: the leaf and the intermediates, written back as PEM
// blocks only (no text between them), as they go into the signed file.
class SignerCertificates {
 public:
  // `leaf`: PEM (the first certificate counts) or DER; `chain`: any number
  // of PEM certificates, or one DER certificate, or empty. Throws
  // SigningError naming what holds no certificate.
  static SignerCertificates fromText(const std::string& leaf, const std::string& chain);

  X509* leaf() const noexcept { return leaf_.get(); }
  const std::vector<foundation::openssl::UniquePtr<X509>>& chain() const noexcept { return chain_; }
  const std::string& leafPem() const noexcept { return leafPem_; }
  const std::string& chainPem() const noexcept { return chainPem_; }

 private:
  foundation::openssl::UniquePtr<X509> leaf_;
  std::vector<foundation::openssl::UniquePtr<X509>> chain_;
  std::string leafPem_;
  std::string chainPem_;
};

}  // namespace zy::codesign
