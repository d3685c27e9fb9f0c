// The result of a verification and the options that steer it.
#pragma once

#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/export.hpp>
#include <foundation/certificates/certificates.hpp>
#include <foundation/crypto/utils.hpp>
#include <string>

namespace foundation::codesigning_verifier {

class ErrorDescriptorTarget;

// CodesigningVerificationStatus: an ErrorCode, the certificate validation
// results that explain a certificate failure, and the error descriptor
// entries of the pinning checks. Copies are deep.
class ZY_CODESIGNING_VERIFIER_API CodesigningVerificationStatus {
 public:
  // Code 0 for a valid signature, 1 otherwise; neutral results.
  explicit CodesigningVerificationStatus(
      const foundation::crypto::utils::SignatureVerificationStatus& signatureStatus);
  // The code mapped from the results' chain status; the results are kept.
  explicit CodesigningVerificationStatus(
      const foundation::certificates::CertificateValidationResults& results);
  CodesigningVerificationStatus(
      const ErrorCode& errorCode,
      const foundation::certificates::CertificateValidationResults& results);
  CodesigningVerificationStatus(const CodesigningVerificationStatus& other);
  CodesigningVerificationStatus& operator=(const CodesigningVerificationStatus& other);
  ~CodesigningVerificationStatus();

  // True exactly for code 0.
  bool isProperlyCodesigned() const;
  ErrorCode getErrorCode() const;
  // "Error <code>: <entries>", e.g. "Error 0: " for a success.
  std::string getErrorMessage() const;
  foundation::certificates::CertificateValidationResults getCertificateValidationResults() const;

  struct Impl;

 private:
  friend class ErrorDescriptorTarget;
  Impl* impl_;  // owned
};

// CodesigningVerificationOptions: signature method, digest method, RSA padding
// and certificate validation options. Immutable.
class ZY_CODESIGNING_VERIFIER_API CodesigningVerificationOptions {
 public:
  CodesigningVerificationOptions(
      foundation::crypto::utils::SignatureMethod signatureMethod,
      foundation::crypto::utils::DigestMethod digestMethod,
      foundation::crypto::utils::RSAPaddingMode rsaPaddingMode,
      const foundation::certificates::CertificateValidationOptions& certificateValidationOptions);

  foundation::crypto::utils::SignatureMethod getSignatureMethod() const;
  foundation::crypto::utils::DigestMethod getDigestMethod() const;
  foundation::crypto::utils::RSAPaddingMode getRSAPaddingMode() const;
  foundation::certificates::CertificateValidationOptions getCertificateValidationOptions() const;

 private:
  foundation::crypto::utils::SignatureMethod signatureMethod_;
  foundation::crypto::utils::DigestMethod digestMethod_;
  foundation::crypto::utils::RSAPaddingMode rsaPaddingMode_;
  foundation::certificates::CertificateValidationOptions certificateValidationOptions_;
};

}  // namespace foundation::codesigning_verifier
