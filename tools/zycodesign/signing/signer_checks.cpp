/*
 * Puts a signer's key and certificates through a fixed series of checks and throws at the first
 * that fails. Key ownership and key policy are tested on OpenSSL's own objects; the certificates
 * are then re-encoded as DER into the platform's type, on which code-signing fitness and chain
 * validation work. A failed validation is turned into a message by its status. The trust store is
 * the caller's to supply, and a separate function picks one from the signer's chain or from the
 * defaults.
 */
#include "signing/signer_checks.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <codesigning_verifier/default_stores.hpp>
#include <cstdio>
#include <foundation/certificates/code_signing_fitness.hpp>

#include "signing/elf_signer.hpp"

namespace zy::codesign {

namespace certificates = foundation::certificates;

namespace {

std::string utc(const ASN1_TIME* time) {
  std::tm fields{};
  // Filled in beforehand so that a time that cannot be converted still gives a usable message. A
  // formatted time with a four-digit year takes 23 characters and the terminating null.
  char text[40] = "an unreadable time";
  if (ASN1_TIME_to_tm(time, &fields) == 1) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &fields);
  }
  return text;
}

std::string subjectOf(X509* certificate) {
  // X509_NAME_oneline cuts a longer subject to fit, so the text has at most 255 characters.
  char text[256] = "";
  X509_NAME_oneline(X509_get_subject_name(certificate), text, sizeof text);
  return text;
}

void checkValidAt(X509* certificate, const std::string& what, std::time_t now) {
  std::time_t at = now;
  // X509_cmp_time gives -1 for a certificate time earlier than or equal to `at`, 1 for a later one
  // and 0 for an error. Both comparisons include 0, so an unreadable time is refused. At the exact
  // second of notBefore the certificate is already valid; at that of notAfter it has expired.
  if (X509_cmp_time(X509_get0_notBefore(certificate), &at) >= 0) {
    throw SignerRefused(what + " is not valid before " + utc(X509_get0_notBefore(certificate)));
  }
  if (X509_cmp_time(X509_get0_notAfter(certificate), &at) <= 0) {
    throw SignerRefused(what + " expired on " + utc(X509_get0_notAfter(certificate)));
  }
}

certificates::X509Certificate platformCertificate(X509* x509) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(x509, &der);
  // i2d_X509 allocated the buffer; owning it before the length check releases it on the throw too.
  // The certificate is built from a copy of the bytes.
  const foundation::openssl::OpenSSLBytes owned(der);
  if (length <= 0) {
    throw SigningError("cannot encode a certificate: " + opensslErrorText());
  }
  return certificates::X509Certificate(std::vector<unsigned char>(der, der + length));
}

// The verifier's own rule for a file's signer, told in the user's terms.
void refuseUnfitForCodeSigning(const certificates::X509Certificate& leaf,
                               const std::string& subject) {
  // Every outcome but Fit throws, and so does an extended key usage that cannot be parsed: what
  // cannot be read is never taken as fit.
  certificates::CodeSigningFitness fitness = certificates::CodeSigningFitness::Fit;
  try {
    fitness = certificates::codeSigningFitness(leaf);
  } catch (const certificates::X509CertificateException& unreadable) {
    throw SignerRefused("the certificate " + subject +
                        " has an extended key usage that cannot be read (" + unreadable.what() +
                        ")");
  }
  switch (fitness) {
    case certificates::CodeSigningFitness::Fit:
      return;
    case certificates::CodeSigningFitness::NoDigitalSignature:
      throw SignerRefused("the certificate " + subject +
                          " does not allow digital signatures (key usage digitalSignature)");
    case certificates::CodeSigningFitness::NoCodeSigningUsage:
      throw SignerRefused("the certificate " + subject +
                          " does not allow code signing (extended key usage codeSigning)");
    case certificates::CodeSigningFitness::CertificateAuthority:
      throw SignerRefused("the certificate " + subject +
                          " is a CA certificate (basic constraints cA=TRUE): a CA signs "
                          "certificates, not files");
  }
}

std::string chainFailure(const certificates::CertificateValidationResults& results,
                         bool chainGiven) {
  const std::string detail = " (" + results.getMessage() + ")";
  switch (results.getCertificateChainStatus()) {
    case certificates::CertificateChainStatus::UntrustedRoot:
      // The hint about --chain appears only when no intermediates were given, as a missing one is
      // then a likely cause.
      return "the signer certificate does not chain to a trusted root" + detail +
             (chainGiven ? "" : "; give its intermediate certificates with --chain");
    case certificates::CertificateChainStatus::InvalidChain:
      return "the certificate chain is broken" + detail;
    case certificates::CertificateChainStatus::Expired:
      return "a certificate of the chain has expired" + detail;
    case certificates::CertificateChainStatus::NotYetValid:
      return "a certificate of the chain is not valid yet" + detail;
    case certificates::CertificateChainStatus::Revoked:
      return "a certificate of the chain is revoked" + detail;
    default:
      return "the verifier refuses the certificate chain" + detail;
  }
}

}  // namespace

void checkSigner(EVP_PKEY* key, const SignerCertificates& signer,
                 const certificates::TrustStore& trustStore, std::time_t now) {
  X509* leaf = signer.leaf();
  if (key != nullptr && X509_check_private_key(leaf, key) != 1) {
    // A failed comparison leaves its errors in OpenSSL's queue; they are dropped so that a later
    // message does not pick them up.
    ERR_clear_error();
    throw SignerRefused("the private key does not belong to the certificate");
  }
  EVP_PKEY* publicKey = X509_get0_pubkey(leaf);
  if (publicKey == nullptr) {
    ERR_clear_error();
    throw SignerRefused("the certificate's public key cannot be read");
  }
  // An empty text means that the key is allowed; otherwise it is the reason shown to the user.
  const std::string violation =
      keyPolicyViolation(EVP_PKEY_get_base_id(publicKey), EVP_PKEY_get_bits(publicKey));
  if (!violation.empty()) {
    throw SignerRefused(violation);
  }
  const certificates::X509Certificate platformLeaf = platformCertificate(leaf);
  refuseUnfitForCodeSigning(platformLeaf, subjectOf(leaf));
  checkValidAt(leaf, "the signer certificate " + subjectOf(leaf), now);
  certificates::X509CertificateChain chain;
  for (const auto& intermediate : signer.chain()) {
    // Chain validation would also catch an expired intermediate, but checking each one here lets
    // the message name the certificate and its date.
    checkValidAt(intermediate.get(), "the chain certificate " + subjectOf(intermediate.get()), now);
    chain.add(platformCertificate(intermediate.get()));
  }
  // The verifier's own validation options for signed files.
  const certificates::CertificateValidationOptions options(
      certificates::AllowSelfSignedCertificate::No, certificates::AllowExpiredCertificate::No,
      certificates::AllowRevokedCertificate::Yes, certificates::CheckCRL::No,
      certificates::DownloadCRL::No);
  const certificates::CertificateValidationResults results =
      platformLeaf.validateCertificate(chain, options, trustStore);
  if (results.getCertificateChainStatus() != certificates::CertificateChainStatus::Valid) {
    const std::string failure = chainFailure(results, !signer.chain().empty());
    // With intermediates given, an untrusted root gets its own exception type. It derives from
    // SignerRefused, so a caller that treats it differently must catch it first.
    if (results.getCertificateChainStatus() ==
            certificates::CertificateChainStatus::UntrustedRoot &&
        !signer.chain().empty()) {
      throw SignerRootUnknown(failure);
    }
    throw SignerRefused(failure);
  }
}

certificates::TrustStore chainOrDefaultTrust(const SignerCertificates& signer) {
  for (const auto& certificate : signer.chain()) {
    // A certificate that counts as its own issuer is taken as the root. The first one found
    // becomes the only certificate in the store, without the defaults beside it.
    if (X509_check_issued(certificate.get(), certificate.get()) == X509_V_OK) {
      certificates::TrustStore store;
      store.addCertificate(platformCertificate(certificate.get()));
      return store;
    }
  }
  certificates::TrustStore defaults =
      foundation::codesigning_verifier::defaultZYBinaryRootTrustStore();
  defaults.addSystemCertificates(certificates::TrustStore::Usage::CodeSigning, false);
  return defaults;
}

}  // namespace zy::codesign
