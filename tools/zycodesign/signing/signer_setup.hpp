// The signer as the signing commands name it on the command line, loaded
// and checked before anything is written, and the last steps every signed
// file goes through before it takes its name.
#pragma once

#include <sys/types.h>

#include <foundation/certificates/certificates.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "signing/elf_signer.hpp"
#include "signing/pending_output.hpp"
#include "signing/signer_material.hpp"

namespace zy::codesign {

struct SignerOptions {
  std::optional<std::string> key;  // a file (PEM or DER) or a PKCS#11 URI
  std::optional<std::string> cert;
  std::optional<std::string> chain;
  std::optional<std::string> trustStore;
  std::optional<std::string> pkcs11Module;
  SecretSource pass;
};

struct Signer {
  std::optional<PrivateKey> key;  // none for prepare
  SignerCertificates certificates;
  foundation::certificates::TrustStore trust;  // what the signed file is verified against
};

// Reads the certificates (and the key, with `withKey`), selects the trust
// store (--trust-store, else the chain's own root, else the verifier's
// defaults) and runs checkSigner. Throws SignerRefused for a signer the
// verifier would refuse, SigningError for files that cannot be read.
Signer loadSigner(const SignerOptions& options, bool withKey);

// The same for the certificates a prepared file carries.
Signer signerOfText(const std::string& leafPem, const std::string& chainPem,
                    const std::optional<std::string>& trustStore);

// The length of the signature the leaf's key makes.
std::uint64_t signatureLengthOf(const SignerCertificates& certificates);

// Checks `signature` against the leaf's public key for `digest`, writes it
// into ".signature", verifies the file with the library and gives it its
// name. Throws SignerRefused when the signature, the file or its time-stamp
// `response` does not verify.
void finishSignedFile(PendingOutput& output, const UnsignedFile& file, const Signer& signer,
                      const Bytes& digest, const Bytes& signature, const Bytes& response,
                      mode_t mode);

// Lower-case hex, for digests shown to the user.
std::string hexOf(const Bytes& bytes);

// Reads a whole file as bytes; throws SigningError naming it.
Bytes readBinaryFile(const std::string& path);
// Writes `bytes` to `path`, replacing it; throws SigningError.
void writeBinaryFile(const std::string& path, const Bytes& bytes);

}  // namespace zy::codesign
