/*
 * Reads what a signer consists of: a private key from bytes, the leaf and chain certificates from
 * text, and the passphrase from a file or the environment. Input may be PEM or DER, told apart by
 * looking for a PEM header, and certificates are kept both parsed and re-encoded as PEM. The
 * low-level readers signal failure by an empty list, which fromText turns into a message.
 * OpenSSL's error queue is shared by all of this, so it is either drained into a message or
 * cleared once a failure is handled.
 */
#include "signing/signer_material.hpp"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ui.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "signing/elf_signer.hpp"

namespace zy::codesign {

namespace {

using foundation::openssl::UniquePtr;
using BioPtr = UniquePtr<BIO>;
using X509Ptr = UniquePtr<X509>;

// The BIO reads straight from `bytes` without copying, so the string must outlive it.
BioPtr memoryBio(const std::string& bytes) {
  BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (!bio) {
    throw SigningError("out of memory");
  }
  return bio;
}

// What the decoder's passphrase callback was given, and whether it was
// asked at all (only encrypted keys ask).
struct PassphraseRequest {
  const std::string* passphrase;
  bool asked = false;
};

// OpenSSL's password callback: returns the number of bytes written to `out`, which needs no
// terminating zero, or -1 to give up. A passphrase longer than `size` is refused rather than cut
// short.
int passphraseCallback(char* out, int size, int, void* data) {
  auto* request = static_cast<PassphraseRequest*>(data);
  request->asked = true;
  if (request->passphrase == nullptr ||
      request->passphrase->size() > static_cast<std::size_t>(size)) {
    return -1;  // fails the decoding; never falls back to a prompt
  }
  request->passphrase->copy(out, request->passphrase->size());
  return static_cast<int>(request->passphrase->size());
}

bool looksLikePem(const std::string& text) { return text.find("-----BEGIN ") != std::string::npos; }

std::vector<X509Ptr> readPemCertificates(const std::string& text) {
  std::vector<X509Ptr> certificates;
  const BioPtr bio = memoryBio(text);
  // OpenSSL skips PEM blocks of other kinds, so a file that also holds a key still yields its
  // certificates.
  while (X509* x509 = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    certificates.emplace_back(x509);  // owned from here on
  }
  ERR_clear_error();  // the end of the text reads as "no start line"
  return certificates;
}

// PEM text may hold several certificates, DER exactly one.
std::vector<X509Ptr> readCertificates(const std::string& text) {
  if (looksLikePem(text)) {
    return readPemCertificates(text);
  }
  std::vector<X509Ptr> certificates;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  X509Ptr x509(d2i_X509(nullptr, &bytes, static_cast<long>(text.size())));
  ERR_clear_error();
  // d2i_X509 moves `bytes` past what it parsed, so this demands that the certificate fills the
  // whole input. A DER file with even one byte after it gives an empty list.
  if (x509 && bytes == reinterpret_cast<const unsigned char*>(text.data()) + text.size()) {
    certificates.push_back(std::move(x509));
  }
  return certificates;
}

std::string pemOf(const std::vector<X509*>& certificates) {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) {
    throw SigningError("out of memory");
  }
  for (X509* certificate : certificates) {
    if (PEM_write_bio_X509(bio.get(), certificate) != 1) {
      throw SigningError("cannot encode a certificate: " + opensslErrorText());
    }
  }
  char* data = nullptr;
  // `data` points into the BIO's own memory, so the text is copied out before the BIO is freed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

// Empties the error queue, oldest entry first, so a second call right after finds nothing. Callers
// that need the detail in one of several messages fetch it once, beforehand.
std::string opensslErrorText() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    text += text.empty() ? line : std::string("; ") + line;
  }
  return text.empty() ? "no further detail" : text;
}

// OPENSSL_cleanse instead of an ordinary fill, which a compiler may drop for memory that is about
// to be released.
Secret::~Secret() { OPENSSL_cleanse(value_.data(), value_.size()); }

// The file wins when both sources are set. No source gives nullopt, which differs from an empty
// passphrase: a blank first line or a variable set to nothing gives an empty string, but a file of
// zero bytes is an error.
std::optional<std::string> readSecret(const SecretSource& source) {
  if (source.file) {
    std::ifstream in(*source.file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) {
      throw SigningError("cannot read the passphrase file " + *source.file);
    }
    // getline removes only the "\n", so "secret\r\n" would otherwise keep its "\r" and not match.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return line;
  }
  if (source.environment) {
    const char* value = std::getenv(source.environment->c_str());
    if (value == nullptr) {
      throw SigningError("the environment variable " + *source.environment +
                         " (--key-pass-env) is not set");
    }
    return std::string(value);
  }
  return std::nullopt;
}

bool isPkcs11Uri(const std::string& text) { return text.rfind("pkcs11:", 0) == 0; }

PrivateKey::PrivateKey(UniquePtr<EVP_PKEY> key, foundation::openssl::InitialisedEngine engine)
    : engine_(std::move(engine)), key_(std::move(key)) {}

PrivateKey PrivateKey::fromBytes(const std::string& bytes, const std::string& name,
                                 const std::string* passphrase) {
  EVP_PKEY* decoded = nullptr;
  // The decoder keeps pointers to `decoded` and `request`, so both must live until the decoding is
  // done.
  PassphraseRequest request{passphrase};
  // Any structure (PKCS#8, encrypted PKCS#8, traditional), PEM or DER.
  UniquePtr<OSSL_DECODER_CTX> decoder(
      OSSL_DECODER_CTX_new_for_pkey(&decoded, looksLikePem(bytes) ? "PEM" : "DER", nullptr, nullptr,
                                    EVP_PKEY_KEYPAIR, nullptr, nullptr));
  if (!decoder ||
      OSSL_DECODER_CTX_set_pem_password_cb(decoder.get(), passphraseCallback, &request) != 1) {
    throw SigningError("cannot set up reading keys: " + opensslErrorText());
  }
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  const bool ok = OSSL_DECODER_from_data(decoder.get(), &data, &left) == 1 && decoded != nullptr;
  // Takes ownership before the result is looked at, so that a key decoded along the way is freed
  // when one of the throws below is taken.
  UniquePtr<EVP_PKEY> key(decoded);
  if (!ok) {
    const std::string detail = opensslErrorText();
    // `asked` tells an encrypted key from unreadable data: asked without a passphrase means one is
    // needed, asked with one means it did not work, and never asked means that no key was
    // recognised.
    if (request.asked && passphrase == nullptr) {
      throw SigningError(name +
                         " is encrypted; give its passphrase with --key-pass-file FILE or "
                         "--key-pass-env VARIABLE");
    }
    if (request.asked) {
      throw SigningError(name + " cannot be decrypted with the passphrase given (" + detail + ")");
    }
    throw SigningError(name + " holds no readable private key, PEM or DER (" + detail + ")");
  }
  return PrivateKey(std::move(key), nullptr);
}

SignerCertificates SignerCertificates::fromText(const std::string& leaf, const std::string& chain) {
  SignerCertificates certificates;
  std::vector<X509Ptr> leaves = readCertificates(leaf);
  if (leaves.empty()) {
    throw SigningError("the certificate file holds no certificate (PEM or DER)");
  }
  // Only the first certificate of the leaf file counts; further ones are dropped and do not join
  // the chain.
  certificates.leaf_ = std::move(leaves.front());
  if (!chain.empty()) {
    certificates.chain_ = readCertificates(chain);
    if (certificates.chain_.empty()) {
      throw SigningError("the chain file holds no certificate (PEM or DER)");
    }
  }
  // Encoded anew from the parsed certificate, so DER input also ends up as PEM and any text around
  // the original block is gone.
  certificates.leafPem_ = pemOf({certificates.leaf_.get()});
  std::vector<X509*> chainCertificates;
  for (const X509Ptr& certificate : certificates.chain_) {
    chainCertificates.push_back(certificate.get());
  }
  certificates.chainPem_ = pemOf(chainCertificates);
  return certificates;
}

}  // namespace zy::codesign
