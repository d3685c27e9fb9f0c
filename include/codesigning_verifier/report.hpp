// Verification reports: the verdict of a verification together with the
// outcome of every check, the reason of each failure, and what was found on
// the way (signer, path, time-stamp, the policy in force).
#pragma once

#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/export.hpp>
#include <codesigning_verifier/fingerprint_store.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/pinning_mismatch.hpp>
#include <codesigning_verifier/revocation_report.hpp>
#include <codesigning_verifier/status.hpp>
#include <codesigning_verifier/verify.hpp>
#include <cstdint>
#include <fl/filesystem/path.hpp>
#include <foundation/certificates/certificates.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace foundation::codesigning_verifier {

// Ignored: the check failed but the verdict does not rest on it, and says
// what its failure costs. Only the time-stamp check is ignored: a file whose
// ".timestamp" cannot be used passes when it verifies as of now, and stops
// verifying when its signer certificate expires.
enum class CheckOutcome : std::int32_t { Passed = 0, Failed = 1, NotRun = 2, Ignored = 3 };

// One check of a verification. `id` is one of "file" and "timestamp" (signed
// files only), "certificate", "revocation" (only when the verification
// checks revocation), "pinning" and "signature", in that order.
// `reason` is a stable identifier ("ok" for a passed check, "not-run" for a
// check that could not run, otherwise for example "signature.mismatch" or
// "chain.untrusted-root"; docs/errors.md lists them all). `text` is one line
// for people, with the details that matter; it may change between releases.
struct CheckResult {
  std::string id;
  CheckOutcome outcome = CheckOutcome::NotRun;
  std::string reason;
  std::string text;
};

// What a certificate says about itself. Times are seconds since the Unix
// epoch (UTC); the serial number and the fingerprint are upper-case hex.
struct CertificateInfo {
  std::string subject;
  std::string issuer;
  std::string serialNumber;
  std::string sha256;
  std::string keyType;  // "RSA", "EC", "other"
  unsigned keyBits = 0;
  std::int64_t notBefore = 0;
  std::int64_t notAfter = 0;
  std::vector<std::string> extendedKeyUsages;  // dotted OIDs
  std::vector<std::string> policies;           // dotted OIDs
};

// One certificate of the accepted path, the leaf first, the trust anchor last.
struct PathEntry {
  std::string subject;
  std::string sha256;
};

// The time-stamp of a signed file, when the file carries one.
struct TimestampInfo {
  bool verified = false;  // its genTime was taken as the signing time
  std::optional<std::int64_t> genTime;
  std::string tsaSubject;
  std::string policy;            // dotted OID
  std::string serialNumber;      // upper-case hex
  std::string imprintAlgorithm;  // "SHA-256", "SHA-384", "SHA-512", or the OID
};

// One signature section of a signed file, by the name it is looked up with,
// and where its contents lie; `present` is false when the file has none.
struct SectionInfo {
  std::string name;
  bool present = false;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// A certificate a signed file carries in ".cachain", as the file holds it:
// being carried vouches for nothing (the accepted path is `path`).
struct CarriedCertificate {
  std::string subject;
  std::string issuer;
  std::string sha256;
  std::int64_t notBefore = 0;
  std::int64_t notAfter = 0;
};

// How a signed file is made, as its verification read it: the file's size,
// its section count and its signature sections (".certificate", ".cachain",
// ".timestamp", ".signature", in that order), once the section table was
// read; the certificates of ".cachain" once they were parsed (unset when
// they could not be).
struct FileLayout {
  std::uint64_t size = 0;
  std::uint32_t sectionCount = 0;
  std::vector<SectionInfo> sections;
  std::optional<std::vector<CarriedCertificate>> carriedChain;
};

// The policy a verification ran under.
struct PolicyInfo {
  std::string trustStore;         // "caller" or "built-in and system"
  bool escapeHatch = false;       // fingerprint pinning is switched off by the marker file
  bool testCertificates = false;  // the test-certificate library is loaded
  // PROD_CODE_SIGNING and LOAD_TEST_CERTIFICATES as the process has them
  // (only those that are set).
  std::vector<std::pair<std::string, std::string>> environment;
  // Under a verification policy (policy.hpp): its digest, and the name of
  // the signer that accepted the file; both empty otherwise. trustStore is
  // then "policy" when the policy carries its own roots.
  std::string policyDigest;
  std::string policySigner;
};

// VerificationReport: the outcome of one verification. `code` is the code
// the matching verification function returns or throws; `exception` holds
// the text of the exception it would throw (for a CodesigningException the
// same "Invalid Binary: N" / "Invalid artifact: N" text; for any other
// exception its own text, and `code` is then -1).
struct VerificationReport {
  ErrorCode code{-1};
  std::optional<CodesigningVerificationStatus> status;  // when one was returned
  std::optional<std::string> exception;
  std::vector<CheckResult> checks;
  std::optional<CertificateInfo> signer;
  std::vector<PathEntry> path;
  std::optional<TimestampInfo> timestamp;
  PolicyInfo policy;
  // When the verification checked revocation: each certificate of the path
  // as the check found it, the signer first (revocation_report.hpp);
  // empty otherwise, and when the certificate check failed before it.
  std::vector<RevocationEvidenceInfo> revocation;
  // When the pinning check failed: what each strategy or policy signer
  // compared that turned the signer down, in the order they were asked
  // (the pinning check's text says the same in words).
  std::vector<PinningMismatch> pinningMismatches;
  // Signed files only, once their section table was read.
  std::optional<FileLayout> layout;

  // True for code 0 without an exception.
  bool isProperlyCodesigned() const noexcept { return !exception && code == ErrorCode(0); }
};

// reportCodesignedBinary: verifyCodesignedBinary with its report. The same
// checks run once, by the same code, with the same log records; what the
// verification throws is caught into the report (std::bad_alloc excepted).
ZY_CODESIGNING_VERIFIER_API VerificationReport
reportCodesignedBinary(const fl::filesystem::path& path, const PinningVerifier& pinningVerifier,
                       const foundation::certificates::TrustStore& trustStore);
ZY_CODESIGNING_VERIFIER_API VerificationReport
reportCodesignedBinary(const fl::filesystem::path& path, const FingerprintStore& fingerprintStore,
                       const foundation::certificates::TrustStore& trustStore);

// reportCodesignedBinary for the file open at `fd`: what was opened is what
// is verified, whatever its name (a name need not be UTF-8, or may no longer
// lead to the file). The same checks, codes and texts as for a path, the
// descriptor standing for the name: one that is not open gives code 14
// "Unable to get stat of bundle.", one not open for reading (O_PATH,
// write-only) code 14 "Unable to open bundle.". The "Invalid binary" record
// names the file as the kernel names the descriptor. The descriptor stays
// the caller's: it is read by offset, never closed, and its file offset is
// left as it was.
ZY_CODESIGNING_VERIFIER_API VerificationReport
reportCodesignedBinary(int fd, const PinningVerifier& pinningVerifier,
                       const foundation::certificates::TrustStore& trustStore);
ZY_CODESIGNING_VERIFIER_API VerificationReport
reportCodesignedBinary(int fd, const FingerprintStore& fingerprintStore,
                       const foundation::certificates::TrustStore& trustStore);

// reportSignedData: verify with its report, for T = std::vector<unsigned
// char> and T = std::istream, in both pinning forms.
template <class T>
ZY_CODESIGNING_VERIFIER_API VerificationReport reportSignedData(
    T& data, const std::vector<unsigned char>& signature, SigningTime signingTime,
    const foundation::certificates::X509Certificate& leaf,
    const foundation::certificates::X509CertificateChain& chain,
    const PinningVerifier& pinningVerifier, const foundation::certificates::TrustStore& trustStore,
    const CodesigningVerificationOptions& options);
template <class T>
ZY_CODESIGNING_VERIFIER_API VerificationReport reportSignedData(
    T& data, const std::vector<unsigned char>& signature, SigningTime signingTime,
    const foundation::certificates::X509Certificate& leaf,
    const foundation::certificates::X509CertificateChain& chain,
    const foundation::certificates::TrustStore& trustStore,
    const FingerprintStore& fingerprintStore, const CodesigningVerificationOptions& options);

extern template VerificationReport reportSignedData<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const PinningVerifier&,
    const foundation::certificates::TrustStore&, const CodesigningVerificationOptions&);
extern template VerificationReport reportSignedData<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&, const PinningVerifier&,
    const foundation::certificates::TrustStore&, const CodesigningVerificationOptions&);
extern template VerificationReport reportSignedData<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&,
    const foundation::certificates::TrustStore&, const FingerprintStore&,
    const CodesigningVerificationOptions&);
extern template VerificationReport reportSignedData<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime,
    const foundation::certificates::X509Certificate&,
    const foundation::certificates::X509CertificateChain&,
    const foundation::certificates::TrustStore&, const FingerprintStore&,
    const CodesigningVerificationOptions&);

}  // namespace foundation::codesigning_verifier
