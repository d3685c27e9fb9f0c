// VerificationRecord: what one verification found, stage by stage. The
// stages write it as they run; decide() reduces it to the verdict and
// describe() (report/) tells it as a report. Nothing else is written on the
// way, and nothing is worked out again afterwards.
#pragma once

#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/pinning_mismatch.hpp>
#include <codesigning_verifier/status.hpp>
#include <codesigning_verifier/verify.hpp>
#include <cstdint>
#include <exception>
#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/revocation_findings.hpp>
#include <optional>
#include <string>
#include <vector>

#include "elf/elf_section_table.hpp"
#include "elf/signed_file_reader.hpp"
#include "pipeline/certificate_requirements.hpp"
#include "pipeline/signer_validation.hpp"
#include "timestamp/timestamp_check.hpp"

namespace foundation::codesigning_verifier::pipeline {

// The stages, in the order they run; the first two for signed files only.
enum class Stage { File, Timestamp, Certificate, Pinning, Signature };

// A check's verdict: the status it came to, or the exception it raises.
struct CheckFinding {
  std::optional<CodesigningVerificationStatus> status;
  std::optional<CodesigningException> exception;

  bool failed() const noexcept {
    return exception.has_value() || (status && !status->isProperlyCodesigned());
  }
};

// What a signed file's ".revocation" section holds.
struct CarriedEvidenceFinding {
  std::size_t crls = 0;
  std::size_t ocspResponses = 0;
};

// Reading the signed file: its size and where its signature sections lie.
// The ".revocation" section is looked up, and its evidence counted, only
// where revocation is judged.
struct FileFinding {
  std::uint64_t size = 0;
  elf::SectionRange signature;
  std::size_t chainLength = 0;
  std::optional<elf::SectionRange> timestamp;
  std::optional<elf::SectionRange> revocation;  // as found, also when empty
  std::optional<CarriedEvidenceFinding> carried;
};

// The time-stamp of a signed file: absent, or the token and its check;
// where revocation is judged, what the authority's own validation found
// for each certificate of its path.
struct TimestampFinding {
  std::optional<timestamp::TimestampToken> token;
  timestamp::TimestampCheck check;
  std::vector<foundation::certificates::RevocationFinding> authorityRevocation;
};

// The certificate check: its verdict, how it came about and what the
// requirements found; the root and the accepted path (leaf first, anchor
// last) when a path was accepted.
struct CertificateFinding : CheckFinding {
  SignerValidationDetail detail;
  RequirementsOutcome required;
  std::optional<foundation::certificates::X509Certificate> root;
  std::vector<foundation::certificates::X509Certificate> acceptedPath;
  // The validation checked revocation (the requirements or the caller's
  // options asked for it).
  bool revocationChecked = false;
};

// The pinning check: its verdict, the root it was shown, the policy
// signer that accepted, and when it failed, what each strategy compared
// that turned the signer down (in the order they were asked).
struct PinningFinding : CheckFinding {
  std::optional<foundation::certificates::X509Certificate> root;
  std::string acceptedBy;
  std::vector<PinningMismatch> mismatches;
};

using SignatureFinding = CheckFinding;

// A stop: the verification ended in `stage` before it was done. `raised` is
// what the verification throws. A stop with a reason is a failure the
// stage knows (a reason id and its text, for reports); one without is an
// exception no stage expected. `inChecks` says it left the three checks of
// the signed data (certificate, pinning, signature), which log it.
struct Stop {
  Stage stage;
  std::exception_ptr raised;
  std::string reason;
  std::string text;
  bool inChecks = false;
};

struct VerificationRecord {
  bool signedFile = false;
  // The set-up: which trust store, and the policy's digest (empty without).
  std::string trustStoreSource;
  std::string policyDigest;
  bool timestampRequired = false;
  // The signing time the certificate check used, and the signer.
  SigningTime signingTime;
  std::optional<foundation::certificates::X509Certificate> leaf;

  // What the reader found of the file's make-up, also when it stopped.
  std::optional<elf::SignedFileLayout> layout;
  std::optional<FileFinding> file;
  std::optional<TimestampFinding> timestamp;  // a signed file's, once read
  std::optional<CertificateFinding> certificate;
  std::optional<PinningFinding> pinning;
  std::optional<SignatureFinding> signature;
  std::optional<Stop> stop;
};

}  // namespace foundation::codesigning_verifier::pipeline
