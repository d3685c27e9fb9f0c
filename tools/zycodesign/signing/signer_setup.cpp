/*
 * Builds a Signer from command-line options or from PEM text, and takes a signed file through its
 * last steps. Both ways of building one run in the same order: the certificates are parsed, a
 * trust store is chosen, and the signer is checked against that store at the current time. A
 * finished file gets its name only after the signature has matched the leaf's public key, been
 * written to the temporary file, and that file has been checked as a whole. Failures leave as
 * exceptions, so a step that throws stops the ones after it.
 */
#include "signing/signer_setup.hpp"

#include <fcntl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "elf/unique_fd.hpp"
#include "signing/output_check.hpp"
#include "signing/signer_checks.hpp"
#include "trust_store_file.hpp"

namespace zy::codesign {

namespace {

// The whole of a small input file; a file that cannot be used says why, in
// the system's words.
std::string readFileText(const std::string& path, const char* what) {
  const std::string name = std::string(what) + " " + path;
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the fstat below then turns
  // such a path away.
  const foundation::codesigning_verifier::elf::UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    throw SigningError("cannot open " + name + ": " + std::strerror(errno));
  }
  struct stat status {};
  // Examines the open descriptor and not the path, so the file tested is the very one read below.
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw SigningError(name + " is not a regular file");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A read interrupted by a signal has taken nothing from the file, so it is simply repeated;
    // this test must come before the one for real errors.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw SigningError("cannot read " + name + ": " + std::strerror(errno));
    }
    if (got == 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// A store named by the user replaces the choice made from the chain. Whatever standard exception
// its loading throws becomes a SigningError, while exceptions from chainOrDefaultTrust pass
// through unchanged.
foundation::certificates::TrustStore trustFor(const SignerCertificates& certificates,
                                              const std::optional<std::string>& trustStore) {
  if (!trustStore) {
    return chainOrDefaultTrust(certificates);
  }
  try {
    return trustStoreFromPemFile(*trustStore);
  } catch (const std::exception& failure) {
    throw SigningError(std::string("cannot load the trust store: ") + failure.what());
  }
}

// checkSigner, saying how to name the root when the verifier's default
// roots were used and do not hold it (`chainOption`: where else it may go).
void checkSignerWithRoots(const Signer& signer, bool trustStoreGiven, const char* chainOption) {
  try {
    checkSigner(signer.key ? signer.key->get() : nullptr, signer.certificates, signer.trust,
                std::time(nullptr));
  } catch (const SignerRootUnknown& unknown) {
    // With a store of the user's own, the advice to give one would be pointless, so the original
    // exception goes on with its type kept.
    if (trustStoreGiven) {
      throw;
    }
    throw SignerRefused(std::string(unknown.what()) +
                        "; the verifier does not know its root: give it with --trust-store ROOTS" +
                        chainOption);
  }
}

}  // namespace

std::uint64_t signatureLengthOf(const SignerCertificates& certificates) {
  // The key is borrowed from the certificate and must not be freed here.
  EVP_PKEY* publicKey = X509_get0_pubkey(certificates.leaf());
  const int size = publicKey != nullptr ? EVP_PKEY_get_size(publicKey) : 0;
  // Must precede the cast: a negative size would become a huge unsigned length. For an RSA key the
  // size is that of the modulus, so 4096 bits give 512.
  if (size <= 0) {
    throw SignerRefused("the certificate's public key cannot be read");
  }
  return static_cast<std::uint64_t>(size);
}

// `options.cert` must be set, and `options.key` too when `withKey` is true: both are dereferenced
// without a test.
Signer loadSigner(const SignerOptions& options, bool withKey) {
  Signer signer{std::nullopt,
                SignerCertificates::fromText(
                    readFileText(*options.cert, "the certificate"),
                    options.chain ? readFileText(*options.chain, "the chain") : std::string()),
                {}};
  if (withKey) {
    const std::optional<std::string> secretText = readSecret(options.pass);
    const std::optional<Secret> secret =
        secretText ? std::optional<Secret>(std::in_place, *secretText) : std::nullopt;
    // Points into `secret`, which therefore has to outlive the key loading below; null means that
    // no passphrase was given.
    const std::string* passphrase = secret ? &secret->value() : nullptr;
    if (isPkcs11Uri(*options.key)) {
      signer.key.emplace(
          PrivateKey::fromPkcs11(*options.key, options.pkcs11Module.value_or(""), passphrase));
    } else {
      if (options.pkcs11Module) {
        throw SigningError("--pkcs11-module is for keys given as pkcs11: URIs");
      }
      const std::string keyBytes = readFileText(*options.key, "the key");
      signer.key.emplace(PrivateKey::fromBytes(keyBytes, "the key " + *options.key, passphrase));
    }
  }
  // The trust store may come from the chain, so the certificates must be parsed by now, and the
  // key must be in place because the check below passes it on.
  signer.trust = trustFor(signer.certificates, options.trustStore);
  checkSignerWithRoots(signer, options.trustStore.has_value(), ", or at the end of --chain");
  return signer;
}

Signer signerOfText(const std::string& leafPem, const std::string& chainPem,
                    const std::optional<std::string>& trustStore) {
  Signer signer{std::nullopt, SignerCertificates::fromText(leafPem, chainPem), {}};
  signer.trust = trustFor(signer.certificates, trustStore);
  // The signer has no key here, so checkSigner gets null for it, and the hint leaves out --chain.
  checkSignerWithRoots(signer, trustStore.has_value(), "");
  return signer;
}

void finishSignedFile(PendingOutput& output, const UnsignedFile& file, const Signer& signer,
                      const Bytes& digest, const Bytes& signature, const Bytes& response,
                      mode_t mode) {
  // The signature must fill its reserved place exactly: a longer one would overwrite the bytes
  // behind it, a shorter one would leave old bytes at its end.
  if (signature.size() != file.signature().size) {
    throw SignerRefused("the signature has " + std::to_string(signature.size()) +
                        " bytes; the certificate's key makes signatures of " +
                        std::to_string(file.signature().size) + " bytes");
  }
  if (!signatureMatches(X509_get0_pubkey(signer.certificates.leaf()), digest, signature)) {
    throw SignerRefused(
        "the signature does not verify with the certificate's key for this file's SHA-512 digest "
        "(RSASSA-PKCS1-v1_5)");
  }
  writeAt(output.fd(), signature.data(), signature.size(), file.signature().offset);
  // Reads the file back by its path, after the write above; the last argument is true just when a
  // time-stamp response was given.
  checkSignedOutput(output.temporaryPath(), signer.certificates, signer.trust, !response.empty());
  // Comes last, so an exception from the checks above leaves the output uncommitted.
  output.commit(mode);
}

// Each byte gives two digits, high half first: 0xa7 becomes "a7".
std::string hexOf(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

Bytes readBinaryFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw SigningError("cannot read " + path);
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBinaryFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream buffers, so a full disk may show only when it is flushed; an earlier failed write
  // also leaves the stream in a state that fails this test.
  if (!out.flush()) {
    throw SigningError("cannot write " + path);
  }
}

}  // namespace zy::codesign
