// foundation::certificates: X.509 certificates, chains, trust stores and chain
// validation, on OpenSSL 3.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#define FOUNDATION_CERTIFICATES_API __attribute__((visibility("default")))

namespace foundation::certificates {

// CertificateException: every failure of this service.
class FOUNDATION_CERTIFICATES_API CertificateException : public std::runtime_error {
 public:
  explicit CertificateException(const std::string& message);
};

// X509CertificateException: input that is not a usable certificate.
class FOUNDATION_CERTIFICATES_API X509CertificateException : public CertificateException {
 public:
  explicit X509CertificateException(const std::string& message);
};

// PublicKeyInfo describes a certificate's subject public key.
class FOUNDATION_CERTIFICATES_API PublicKeyInfo {
 public:
  enum class KeyType : std::int32_t { RSA = 0, ECC = 1, Unsupported = 2 };

  PublicKeyInfo(KeyType type, unsigned long keySize, std::vector<unsigned char> rsaModulus,
                std::vector<unsigned char> rsaPublicExponent);

  KeyType getType() const noexcept { return type_; }
  // Key size in bits (the modulus length for RSA, the field size for ECC).
  unsigned long getKeySize() const noexcept { return keySize_; }
  // Big-endian bytes without leading zeros. Throw CertificateException for a
  // key that is not RSA.
  std::vector<unsigned char> getRSAModulus() const;
  std::vector<unsigned char> getRSAPublicExponent() const;

 private:
  KeyType type_;
  unsigned long keySize_;
  std::vector<unsigned char> modulus_;
  std::vector<unsigned char> exponent_;
};

enum class AllowSelfSignedCertificate : std::int32_t { No = 0, Yes = 1 };
enum class AllowExpiredCertificate : std::int32_t { No = 0, Yes = 1 };
enum class AllowRevokedCertificate : std::int32_t { No = 0, Yes = 1 };
enum class CheckCRL : std::int32_t { No = 0, Yes = 1 };
enum class DownloadCRL : std::int32_t { No = 0, Yes = 1 };

struct RevocationEvidence;  // see ocsp.hpp

namespace detail {
struct SecurityLevelAccess;
struct RevocationEvidenceAccess;
}  // namespace detail

// CertificateValidationOptions: what validateCertificate tolerates.
class FOUNDATION_CERTIFICATES_API CertificateValidationOptions {
 public:
  CertificateValidationOptions(AllowSelfSignedCertificate allowSelfSigned,
                               AllowExpiredCertificate allowExpired,
                               AllowRevokedCertificate allowRevoked, CheckCRL checkCRL,
                               DownloadCRL downloadCRL);

  AllowSelfSignedCertificate getAllowSelfSignedCertificate() const noexcept {
    return allowSelfSigned_;
  }
  AllowExpiredCertificate getAllowExpiredCertificate() const noexcept { return allowExpired_; }
  AllowRevokedCertificate getAllowRevokedCertificate() const noexcept { return allowRevoked_; }
  CheckCRL getCheckCRL() const noexcept { return checkCRL_; }
  DownloadCRL getDownloadCRL() const noexcept { return downloadCRL_; }

  friend bool operator==(const CertificateValidationOptions& a,
                         const CertificateValidationOptions& b) noexcept {
    return a.allowSelfSigned_ == b.allowSelfSigned_ && a.allowExpired_ == b.allowExpired_ &&
           a.allowRevoked_ == b.allowRevoked_ && a.checkCRL_ == b.checkCRL_ &&
           a.downloadCRL_ == b.downloadCRL_ && a.securityLevel_ == b.securityLevel_ &&
           a.evidence_ == b.evidence_;
  }
  friend bool operator!=(const CertificateValidationOptions& a,
                         const CertificateValidationOptions& b) noexcept {
    return !(a == b);
  }

 private:
  friend struct detail::SecurityLevelAccess;       // see security_level.hpp
  friend struct detail::RevocationEvidenceAccess;  // see ocsp.hpp

  AllowSelfSignedCertificate allowSelfSigned_;
  AllowExpiredCertificate allowExpired_;
  AllowRevokedCertificate allowRevoked_;
  CheckCRL checkCRL_;
  DownloadCRL downloadCRL_;
  std::int32_t securityLevel_ = 0;  // a PathSecurityLevel
  // OCSP and the other evidence beside the trust store's CRLs; null for none.
  std::shared_ptr<const RevocationEvidence> evidence_;
};

// CertificateChainStatus: the outcome of a chain validation.
enum class CertificateChainStatus : std::int32_t {
  Valid = 0,
  UntrustedRoot = 1,      // no path to a certificate of the trust store
  InvalidChain = 2,       // a signature does not verify, or the chain is malformed
  Revoked = 3,            // a certificate of the path is revoked
  RevocationUnknown = 4,  // revocation checking asked for, no usable CRL
  Expired = 5,            // a certificate of the path is past its notAfter
  NotYetValid = 6,        // a certificate of the path is before its notBefore
  PolicyViolation = 7,    // every other failure (CA flag, path length, key usage, ...)
};

class X509Certificate;
struct ToleratedRevocation;  // see revocations.hpp

namespace detail {
struct ValidatedPathAccess;
struct RevocationRecord;
}  // namespace detail

// CertificateValidationResults: chain status, OpenSSL's text, and the trust
// anchor the path reached (also beside a failing status, when there is one).
class FOUNDATION_CERTIFICATES_API CertificateValidationResults {
 public:
  CertificateValidationResults(CertificateChainStatus status, std::string message);
  CertificateValidationResults(CertificateChainStatus status, std::string message,
                               std::optional<X509Certificate> rootCertificate);
  CertificateValidationResults(const CertificateValidationResults&);
  CertificateValidationResults(CertificateValidationResults&&) noexcept;
  CertificateValidationResults& operator=(const CertificateValidationResults&);
  CertificateValidationResults& operator=(CertificateValidationResults&&) noexcept;
  ~CertificateValidationResults();

  CertificateChainStatus getCertificateChainStatus() const noexcept { return status_; }
  const std::string& getMessage() const noexcept { return message_; }
  std::optional<X509Certificate> getRootCertificate() const;

  // Equal when status and text are equal.
  friend FOUNDATION_CERTIFICATES_API bool operator==(const CertificateValidationResults& a,
                                                     const CertificateValidationResults& b);
  friend FOUNDATION_CERTIFICATES_API bool operator!=(const CertificateValidationResults& a,
                                                     const CertificateValidationResults& b);

 private:
  friend struct detail::ValidatedPathAccess;  // see validated_path.hpp

  CertificateChainStatus status_;
  std::string message_;
  std::unique_ptr<X509Certificate> root_;  // null when no trust anchor was reached
  std::vector<X509Certificate> path_;      // leaf first, anchor last; only when Valid
  int errorDepth_ = -1;                    // depth of the failing certificate, when known
  // Revoked certificates of the path that the options let pass, and what
  // each certificate's revocation check found; null for neither.
  std::shared_ptr<const detail::RevocationRecord> revocations_;
};

class X509CertificateChain;
class TrustStore;

namespace detail {
struct CertificateAccess;
}  // namespace detail

// X509Certificate: an immutable, parsed certificate. Copies share the parsed
// object (reference counted); a default-constructed certificate is empty().
// Certificates built from the same bytes may share one parsed object too:
// the service keeps recently parsed certificates, so that each distinct
// encoding is parsed once while it is in use.
// Every query on an empty certificate throws X509CertificateException.
class FOUNDATION_CERTIFICATES_API X509Certificate {
 public:
  using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

  X509Certificate() noexcept;
  // From PEM text: text before the first "-----BEGIN CERTIFICATE-----" block is
  // skipped; the first certificate is taken. Throws X509CertificateException.
  explicit X509Certificate(const std::string& pem);
  // From DER bytes: exactly one certificate, no trailing bytes. Throws
  // X509CertificateException.
  explicit X509Certificate(const std::vector<unsigned char>& der);
  X509Certificate(const X509Certificate&) noexcept;
  X509Certificate(X509Certificate&&) noexcept;
  X509Certificate& operator=(const X509Certificate&) noexcept;
  X509Certificate& operator=(X509Certificate&&) noexcept;
  ~X509Certificate();

  bool empty() const noexcept;

  // SHA-256 of the DER encoding: 64 upper-case hex digits, no separators.
  std::string getSHA256Fingerprint() const;
  std::vector<unsigned char> getDER() const;
  // PEM text of the certificate.
  std::string getPEM() const;

  // Subject attributes by short name ("C", "ST", "L", "O", "OU", "CN", ...)
  // to UTF-8 value. An attribute that occurs more than once in the subject is
  // left out, so no pattern that names it can match an ambiguous subject.
  std::unordered_map<std::string, std::string> getSubjectNameAsRDNs() const;
  // One-line RFC 2253 forms of subject and issuer, for display.
  std::string getSubjectName() const;
  std::string getIssuerName() const;

  // Dotted OIDs in certificate order; empty when the extension is absent.
  std::vector<std::string> getPolicies() const;
  std::vector<std::string> getExtendedKeyUsages() const;

  // Subject equals issuer and the signature verifies with the certificate's
  // own key.
  bool isSelfSigned() const;
  // True when key usage is absent or includes digitalSignature.
  bool isValidForDigitalSigning() const;

  // Validity bounds; dates outside the range of TimePoint clamp to its
  // min()/max().
  TimePoint getValidNotBeforeTimePoint() const;
  TimePoint getValidNotAfterTimePoint() const;

  PublicKeyInfo getPublicKeyInfo() const;

  // Builds the path from this certificate through `chain` to a certificate of
  // `trustStore` at the current time and reports the first failure.
  CertificateValidationResults validateCertificate(const X509CertificateChain& chain,
                                                   const CertificateValidationOptions& options,
                                                   const TrustStore& trustStore) const;

  // Same DER encoding.
  friend FOUNDATION_CERTIFICATES_API bool operator==(const X509Certificate& a,
                                                     const X509Certificate& b);
  friend FOUNDATION_CERTIFICATES_API bool operator!=(const X509Certificate& a,
                                                     const X509Certificate& b);

  struct Impl;  // defined by the service; see openssl_interop.hpp

 private:
  friend const Impl* certificateImpl(const X509Certificate&) noexcept;
  friend struct detail::CertificateAccess;  // see certificate_impl.hpp
  std::shared_ptr<const Impl> impl_;
};

// X509CertificateChain: an ordered list of certificates.
class FOUNDATION_CERTIFICATES_API X509CertificateChain {
 public:
  using const_iterator = std::vector<X509Certificate>::const_iterator;

  X509CertificateChain() = default;
  // From PEM text holding any number of certificates, each possibly preceded
  // by other text. Text without any certificate gives an empty chain; a
  // damaged block, or more than 100 certificates (more than any path that
  // OpenSSL's verifier builds may hold), throws X509CertificateException.
  explicit X509CertificateChain(const std::string& pem);

  void add(const X509Certificate& certificate) { certificates_.push_back(certificate); }
  std::size_t size() const noexcept { return certificates_.size(); }
  bool empty() const noexcept { return certificates_.empty(); }
  const_iterator begin() const noexcept { return certificates_.begin(); }
  const_iterator end() const noexcept { return certificates_.end(); }
  const X509Certificate& operator[](std::size_t index) const { return certificates_.at(index); }

 private:
  std::vector<X509Certificate> certificates_;
};

// TrustStore: trusted certificates (in insertion order) and CRLs.
class FOUNDATION_CERTIFICATES_API TrustStore {
 public:
  enum class Usage : std::int32_t { CodeSigning = 1 };

  TrustStore();
  TrustStore(const TrustStore&);
  TrustStore(TrustStore&&) noexcept;
  TrustStore& operator=(const TrustStore&);
  TrustStore& operator=(TrustStore&&) noexcept;
  ~TrustStore();

  // True without any certificate: none added and no system certificates.
  bool empty() const noexcept;
  // The number of certificates getCertificates() lists.
  std::size_t size() const noexcept;

  void addCertificate(const X509Certificate& certificate);
  // Adds the system's CA certificates: OpenSSL's default certificate
  // directory where it holds hashed names (xxxxxxxx.N), whose certificates
  // are then read only when a path needs their subject; otherwise the
  // certificates of OpenSSL's default certificate file. SSL_CERT_DIR and
  // SSL_CERT_FILE are honoured. With `failIfUnavailable` false a missing
  // bundle adds nothing; with true it throws CertificateException.
  void addSystemCertificates(Usage usage, bool failIfUnavailable);
  // Adds the CRLs of a DER CRL or of a PEM text with one or more CRL
  // blocks; throws CertificateException, adding none, when one does not
  // parse.
  void addCRL(const std::vector<unsigned char>& pemOrDer);

  // The certificates in insertion order, then those of the system
  // directory in the order of their file names. Listing a system directory
  // reads all of it (once per process); to find the certificates of one
  // subject, see certificates_by_subject.hpp.
  std::vector<X509Certificate> getCertificates() const;

  struct Impl;  // defined by the service; see openssl_interop.hpp

 private:
  friend const Impl* trustStoreImpl(const TrustStore&) noexcept;
  std::shared_ptr<Impl> impl_;  // copy-on-write: copies share until one changes
};

}  // namespace foundation::certificates
