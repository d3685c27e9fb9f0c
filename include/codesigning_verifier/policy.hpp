// Verification policies: who may sign, and under which conditions, in one
// reviewable file; and the verification functions that take one.
//
// A policy is TOML text (docs/policy.md describes the format): any number of
// [[signer]] tables, each pinning the leaf, an intermediate and the root of
// the signer's accepted path and valid for files signed within its window;
// optionally [trust] roots that replace the caller's trust store; and
// [requirements] on the time-stamp, the RSA key sizes and revocation. A file
// is accepted when its signature, its certificate path and the requirements
// hold and one signer accepts it.
#pragma once

#include <codesigning_verifier/export.hpp>
#include <codesigning_verifier/report.hpp>
#include <codesigning_verifier/status.hpp>
#include <codesigning_verifier/verify.hpp>
#include <cstddef>
#include <fl/filesystem/path.hpp>
#include <foundation/certificates/certificates.hpp>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace foundation::codesigning_verifier {

// PolicyError: text or a file that is not a valid policy. Nothing is
// silently ignored: a TOML syntax error, an unknown key, a value of the
// wrong type, a bad OID, fingerprint or date, a file the policy names that
// cannot be read. what() names the line: "line 12: ..." for text,
// "FILE:12: ..." for a file.
class ZY_CODESIGNING_VERIFIER_API PolicyError : public std::runtime_error {
 public:
  PolicyError(const std::string& message, std::size_t line);
  // The line the error is about (1 for the first), 0 when it concerns no
  // single line (the policy file itself cannot be read, no [[signer]]).
  std::size_t line() const noexcept { return line_; }

 private:
  std::size_t line_;
};

class VerificationPolicy;
// See revocation_evidence.hpp.
ZY_CODESIGNING_VERIFIER_API VerificationPolicy withOcspResponses(
    const VerificationPolicy& policy, const std::vector<std::vector<unsigned char>>& responses);

// VerificationPolicy: a parsed, checked policy with the trust anchors and
// CRLs it names, read when it is made. Immutable; copies share the content.
// Safe to use from several threads at once.
class ZY_CODESIGNING_VERIFIER_API VerificationPolicy {
 public:
  // The policy in `path`; files it names are relative to the folder of
  // `path`. Throws PolicyError.
  static VerificationPolicy fromFile(const fl::filesystem::path& path);
  // The policy in `text`; files it names are relative to the current
  // directory. Throws PolicyError.
  static VerificationPolicy fromText(const std::string& text);

  VerificationPolicy(const VerificationPolicy&) noexcept;
  VerificationPolicy(VerificationPolicy&&) noexcept;
  VerificationPolicy& operator=(const VerificationPolicy&) noexcept;
  VerificationPolicy& operator=(VerificationPolicy&&) noexcept;
  ~VerificationPolicy();

  // The canonical form: the policy's meaning in one fixed spelling (signers
  // in file order, keys in a fixed order, lists sorted, values normalised,
  // the defaults of [requirements] written out, the trust anchors as the
  // SHA-256 fingerprints of the certificates read, CRL files by name).
  // Two policies with the same canonical form accept the same files.
  const std::string& canonicalForm() const noexcept;
  // SHA-256 of canonicalForm(): 64 lower-case hex digits.
  const std::string& digest() const noexcept;
  // What the policy accepts and requires, in plain words, one line each.
  std::string summary() const;

  struct Impl;

 private:
  explicit VerificationPolicy(std::shared_ptr<const Impl> impl) noexcept;
  friend const Impl& policyContent(const VerificationPolicy& policy) noexcept;
  friend VerificationPolicy withOcspResponses(
      const VerificationPolicy& policy, const std::vector<std::vector<unsigned char>>& responses);
  std::shared_ptr<const Impl> impl_;
};

// verifyCodesignedBinary under a policy: the signed ELF file at `path` is
// verified as by the PinningVerifier overload, with the policy's signers as
// the pinning, the policy's roots (when it has them) instead of
// `trustStore`, and its requirements. An empty `trustStore` selects the
// default binary roots plus the system certificates. Failures: a signer
// window, pin or required time-stamp not met gives code 21; a certificate
// of the path revoked before the verified signing time (or revoked, without
// a verified time-stamp) code 3, unknown revocation code 4; an RSA key of
// the path below min_rsa_bits code 11 (a policy violation of the path). A CodesigningException
// leaves as "Invalid Binary: <code>".
ZY_CODESIGNING_VERIFIER_API CodesigningVerificationStatus
verifyCodesignedBinary(const fl::filesystem::path& path, const VerificationPolicy& policy,
                       const foundation::certificates::TrustStore& trustStore);
ZY_CODESIGNING_VERIFIER_API VerificationReport
reportCodesignedBinary(const fl::filesystem::path& path, const VerificationPolicy& policy,
                       const foundation::certificates::TrustStore& trustStore);
// The report under a policy for the file open at `fd`, as the descriptor
// overloads of report.hpp read it.
ZY_CODESIGNING_VERIFIER_API VerificationReport
reportCodesignedBinary(int fd, const VerificationPolicy& policy,
                       const foundation::certificates::TrustStore& trustStore);

// verify and reportSignedData under a policy, for T = std::vector<unsigned
// char> and T = std::istream. `signingTime`, when given, stands for a
// verified time-stamp's time (the caller vouches for it): it places the
// signature in the signers' windows, satisfies timestamp = "required" and
// is the time revocations are judged against; without one, the windows are
// judged at the current time. With revocation = "crl", `options`' CRL
// settings are replaced by the policy's. A CodesigningException leaves as
// "Invalid artifact: <code>".
template <class T>
ZY_CODESIGNING_VERIFIER_API CodesigningVerificationStatus
verify(T& data, const std::vector<unsigned char>& signature, SigningTime signingTime,
       const foundation::certificates::X509Certificate& leaf,
       const foundation::certificates::X509CertificateChain& chain,
       const VerificationPolicy& policy, const foundation::certificates::TrustStore& trustStore,
       const CodesigningVerificationOptions& options);
template <class T>
ZY_CODESIGNING_VERIFIER_API VerificationReport reportSignedData(
    T& data, const std::vector<unsigned char>& signature, SigningTime signingTime,
    const foundation::certificates::X509Certificate& leaf,
    const foundation::certificates::X509CertificateChain& chain, const VerificationPolicy& policy,
    const foundation::certificates::TrustStore& trustStore,
    const CodesigningVerificationOptions& options);

extern template CodesigningVerificationStatus verify<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const VerificationPolicy&,
    const foundation::certificates::TrustStore&, const CodesigningVerificationOptions&);
extern template CodesigningVerificationStatus verify<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const VerificationPolicy&,
    const foundation::certificates::TrustStore&, const CodesigningVerificationOptions&);
extern template VerificationReport reportSignedData<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const VerificationPolicy&,
    const foundation::certificates::TrustStore&, const CodesigningVerificationOptions&);
extern template VerificationReport reportSignedData<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const VerificationPolicy&,
    const foundation::certificates::TrustStore&, const CodesigningVerificationOptions&);

}  // namespace foundation::codesigning_verifier
