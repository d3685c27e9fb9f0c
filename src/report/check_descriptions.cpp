/*
 * Turns the findings of the certificate, pinning and signature checks into report entries: passed
 * or failed, a reason id and a sentence. Each of the three public functions first handles a
 * recorded exception, then a refusing status, and reports a pass last; on an exception it returns
 * before it reads the status, which need not be set then. The helpers above them choose reason ids
 * from chain results, certificate fitness or check labels, and write times, windows and depths as
 * text. Nothing is decided again here, and the results go into the caller's ReportBuilder.
 */
#include "report/check_descriptions.hpp"

#include <chrono>
#include <foundation/certificates/code_signing_fitness.hpp>
#include <foundation/certificates/validated_path.hpp>
#include <string>
#include <vector>

#include "core/chain_status_mapping.hpp"
#include "core/codes.hpp"
#include "core/error_descriptor.hpp"
#include "core/reasons.hpp"
#include "core/utc_text.hpp"
#include "report/pinning_words.hpp"

namespace foundation::codesigning_verifier::report {

namespace certs = foundation::certificates;
using Decision = SignerValidationDetail::Decision;

namespace {

// The cast truncates toward zero: 1.9 s after the epoch gives 1.
std::int64_t seconds(std::chrono::nanoseconds since) {
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::string windowText(const certs::X509Certificate& certificate) {
  return utcText(seconds(certificate.getValidNotBeforeTimePoint().time_since_epoch())) + " to " +
         utcText(seconds(certificate.getValidNotAfterTimePoint().time_since_epoch()));
}

// Adds where the validation stopped: " at depth 0 (the signer)", " at depth 2", or nothing when no
// depth is known.
std::string depthText(const certs::CertificateValidationResults& results) {
  const std::optional<int> depth = certs::getErrorDepth(results);
  if (!depth) {
    return "";
  }
  return " at depth " + std::to_string(*depth) + (*depth == 0 ? " (the signer)" : "");
}

// The reason of a failed chain validation, from its status and where it
// stopped.
std::string chainReason(const certs::CertificateValidationResults& results) {
  // An unknown depth becomes -1, so that it is not taken for depth 0, the signer's own
  // certificate.
  return reasonForChainStatus(results.getCertificateChainStatus(),
                              certs::getErrorDepth(results).value_or(-1) == 0);
}

std::string chainText(const certs::CertificateValidationResults& results) {
  return results.getMessage() + depthText(results);
}

// Why a leaf is not fit for signing, by the rule that refused it: its key
// usage, its extended key usage or its CA flag.
std::string unfitReason(const certs::X509Certificate& leaf) {
  // Asked for a leaf that was refused as NotForSigning. Once the two usage rules are ruled out,
  // the CA flag is the reason left, so the last two cases share the return below the switch.
  switch (certs::codeSigningFitness(leaf)) {
    case certs::CodeSigningFitness::NoDigitalSignature:
      return reasons::kSignerKeyUsage.id;
    case certs::CodeSigningFitness::NoCodeSigningUsage:
      return reasons::kSignerExtendedKeyUsage.id;
    case certs::CodeSigningFitness::CertificateAuthority:
    case certs::CodeSigningFitness::Fit:
      break;
  }
  return reasons::kSignerIsCa.id;
}

// Takes a reason id made by unfitReason; an id that is neither of the two usage reasons gets the
// CA sentence.
std::string unfitText(const std::string& reason) {
  if (reason == reasons::kSignerKeyUsage.id) {
    return "the signer certificate's key usage does not allow digital signatures";
  }
  if (reason == reasons::kSignerExtendedKeyUsage.id) {
    return "the signer certificate's extended key usage lists neither codeSigning nor "
           "anyExtendedKeyUsage";
  }
  return "the signer certificate is a CA certificate (cA=TRUE)";
}

// The first certificate of `path` that was not valid at `at`.
std::optional<certs::X509Certificate> firstInvalidAt(
    const std::vector<certs::X509Certificate>& path, std::int64_t at) {
  // Raw tick counts are compared, so `at` must be in the unit of the certificate's time points.
  // Both ends of the validity count as valid. The path's order decides which certificate is named
  // when several were invalid.
  for (const certs::X509Certificate& certificate : path) {
    if (at < certificate.getValidNotBeforeTimePoint().time_since_epoch().count() ||
        at > certificate.getValidNotAfterTimePoint().time_since_epoch().count()) {
      return certificate;
    }
  }
  return std::nullopt;
}

// A policy's signers (labels "PT", "PC", "PW"): a missing time-stamp
// rejects them all; a window entry says that some signer's certificates
// matched and only the signing time did not, which says more than the
// other signers' mismatches.
std::optional<std::string> policyReason(const std::vector<ErrorDescriptor>& entries) {
  // The flags are gathered over all entries before one is chosen, because signers are reported in
  // any order and a later entry may say more than an earlier one. PT1 alone returns at once.
  bool closed = false;
  bool window = false;
  bool mismatch = false;
  for (const ErrorDescriptor& entry : entries) {
    for (const auto& [type, value] : entry) {
      if (type != ErrorDescriptor::FieldType::CheckLabel) {
        continue;
      }
      if (value == "PT1") {
        return std::string(reasons::kPinningTimestampRequired.id);
      }
      // "PW3" sets both `closed` and `window`, which is why `closed` must be tested first below.
      // With "PC2" from one signer and "PW2" from another, `window` and `mismatch` are set and the
      // reason is the window's.
      closed = closed || value == "PW3";
      window = window || value.rfind("PW", 0) == 0;
      mismatch = mismatch || value.rfind("PC", 0) == 0;
    }
  }
  if (closed) {
    return std::string(reasons::kPinningSignerWindowClosed.id);
  }
  if (window) {
    return std::string(reasons::kPinningOutsideSignerWindow.id);
  }
  if (mismatch) {
    return std::string(reasons::kPinningSignerMismatch.id);
  }
  return std::nullopt;
}

std::string pinningReason(const std::vector<ErrorDescriptor>& entries) {
  // The policy's labels are looked for first, over all entries. Only when there are none does the
  // loop below take the first label it knows, in entry order, and labels known to neither give the
  // general rejection.
  if (const auto reason = policyReason(entries)) {
    return *reason;
  }
  for (const ErrorDescriptor& entry : entries) {
    for (const auto& [type, value] : entry) {
      if (type != ErrorDescriptor::FieldType::CheckLabel) {
        continue;
      }
      // rfind with position 0 can match only at the start, so this is a prefix test: "FP1"
      // matches, "XFP" does not.
      if (value.rfind("FP", 0) == 0) {
        return reasons::kPinningFingerprintNotListed.id;
      }
      if (value.rfind("ABP", 0) == 0) {
        return reasons::kPinningAttributePolicy.id;
      }
      if (value == "IP1") {
        return reasons::kPinningRootNotSelfSigned.id;
      }
    }
  }
  return reasons::kPinningRejected.id;
}

}  // namespace

// Needs a finding whose parts fit its decision: `current` for an expired or validated signer,
// `atSigningTime` and a signing time where the path was judged at that time. These are
// dereferenced without a test.
void describeCertificateCheck(ReportBuilder& report, const certs::X509Certificate& leaf,
                              SigningTime signingTime, const pipeline::CertificateFinding& found) {
  const std::optional<CodesigningException>& failure = found.exception;
  const SignerValidationDetail& detail = found.detail;
  const RequirementsOutcome& required = found.required;
  if (failure) {
    report.failed(kCertificateCheck, reasons::kCertificateError.id,
                  std::string("validating the signer failed: ") + failure->what());
    return;
  }
  // Empty without a signing time; the sentences that use it belong to decisions made at a signing
  // time.
  const std::string signedAt =
      signingTime ? utcText(seconds(signingTime->time_since_epoch())) : std::string();
  switch (detail.decision) {
    case Decision::NotForSigning: {
      const std::string reason = unfitReason(leaf);
      report.failed(kCertificateCheck, reason, unfitText(reason));
      return;
    }
    case Decision::ExpiredWithoutSigningTime:
      // The reason and text come from the validation at the current time, as there was no signing
      // time to validate at instead.
      report.failed(kCertificateCheck, chainReason(*detail.current),
                    chainText(*detail.current) + "; no verified time-stamp says when it signed");
      return;
    case Decision::SigningTimeOutsideLeaf:
      report.failed(
          kCertificateCheck, reasons::kSignerOutsideValidityAtSigningTime.id,
          "signed at " + signedAt + ", outside the signer's validity " + windowText(leaf));
      return;
    case Decision::PathNotValidAtSigningTime: {
      // The path validated at the signing time is searched for the certificate to name. When none
      // lies outside its own window, the text speaks of "a certificate of the path".
      const auto invalid = firstInvalidAt(certs::getValidatedPath(*detail.atSigningTime),
                                          signingTime->time_since_epoch().count());
      report.failed(kCertificateCheck, reasons::kChainExpiredAtSigningTime.id,
                    "signed at " + signedAt + ", when " +
                        (invalid ? "\"" + invalid->getSubjectName() + "\" (valid " +
                                       windowText(*invalid) + ")"
                                 : std::string("a certificate of the path")) +
                        " was not valid");
      return;
    }
    case Decision::Validated:
    case Decision::RevalidatedAtSigningTime:
      break;
  }
  // From here the chain was judged by one validation, and it must be the one the decision rests
  // on: for a signer that has expired since, the current results would show a failure that did not
  // count.
  const certs::CertificateValidationResults& results =
      detail.decision == Decision::RevalidatedAtSigningTime ? *detail.atSigningTime
                                                            : *detail.current;
  const std::vector<certs::X509Certificate> path = certs::getValidatedPath(results);
  // The requirements come before the status, so that their own reason and text are told rather
  // than a chain status. The path is recorded here too, which shows the reader what the
  // requirements were applied to; a chain failure below records none.
  if (required.failed) {
    report.path(path);
    report.failed(kCertificateCheck, required.reason, required.text);
    return;
  }
  if (found.status->getErrorCode() != code(Code::Ok)) {
    report.failed(kCertificateCheck, chainReason(results), chainText(results));
    return;
  }
  report.path(path);
  std::string text = "the signer chains to ";
  // The path can be empty even on success, and back() must not be called then. Otherwise its last
  // certificate is the anchor the signer chains to.
  text +=
      path.empty() ? std::string("the trust store") : "\"" + path.back().getSubjectName() + "\"";
  if (detail.decision == Decision::RevalidatedAtSigningTime) {
    text += ", validated at the signing time " + signedAt + " (the signer has expired since)";
  }
  // On success this text is a remark of the requirements, appended after "; ".
  if (!required.text.empty()) {
    text += "; " + required.text;
  }
  report.passed(kCertificateCheck, text);
}

void describePinningCheck(ReportBuilder& report, const certs::X509Certificate& leaf,
                          const pipeline::PinningFinding& found) {
  const std::optional<certs::X509Certificate>& root = found.root;
  const std::optional<CodesigningException>& failure = found.exception;
  std::string leafPrint;
  // The fingerprint only adds detail to the sentence. If it cannot be computed, it stays empty and
  // the outcome of the check is still reported.
  try {
    leafPrint = leaf.getSHA256Fingerprint();
  } catch (const std::exception&) {
  }
  const std::string looked = "signer SHA-256 " + leafPrint +
                             (root ? ", root \"" + root->getSubjectName() + "\"" : ", no root");
  // What the strategies compared, in words; the entries of the code's
  // message where none was recorded (a strategy of the caller's own).
  const std::string words = mismatchesText(found.mismatches);
  // Shared by both ways to fail, a thrown exception and a refusing status. It stores the
  // structured mismatches in the report beside the sentence, so the two tell the same comparisons.
  // The message of the exception or status is used when `words` is empty.
  const auto failedWith = [&](const std::string& reason, const std::string& message) {
    report.report().pinningMismatches = found.mismatches;
    report.failed(kPinningCheck, reason, (words.empty() ? message : words) + " (" + looked + ")");
  };
  if (failure) {
    // The finding is const, so the label entries and the message are read from a local copy. The
    // entries give the reason id; the sentence comes from the mismatches where there are some.
    CodesigningException copy(*failure);
    const ErrorDescriptorTarget entries(copy);
    failedWith(pinningReason(entries.entries()), copy.getErrorMessage());
    return;
  }
  if (found.status->getErrorCode() != code(Code::Ok)) {
    CodesigningVerificationStatus copy(*found.status);
    const ErrorDescriptorTarget entries(copy);
    failedWith(pinningReason(entries.entries()), copy.getErrorMessage());
    return;
  }
  report.passed(kPinningCheck, "the signer is pinned (" + looked + ")");
}

void describeSignatureCheck(ReportBuilder& report, const certs::X509Certificate& leaf,
                            const pipeline::SignatureFinding& found) {
  const std::optional<CodesigningException>& failure = found.exception;
  if (failure) {
    const ErrorCode raised = failure->getErrorCode();
    // An exception means the signature could not be judged: a bad key, a failed digest, or, for
    // any other code, something unsupported. A signature that was judged and does not match
    // arrives as a status below.
    const char* reason = raised == code(Code::UnusableKey)    ? reasons::kSignatureBadKey.id
                         : raised == code(Code::DigestFailed) ? reasons::kSignatureDigest.id
                                                              : reasons::kSignatureUnsupported.id;
    report.failed(kSignatureCheck, reason, failure->what());
    return;
  }
  std::string key;
  // The trailing blank lets the size drop out cleanly: "the signer's 2048-bit key", or "the
  // signer's key" when the size cannot be read. The outcome does not depend on it.
  try {
    key = std::to_string(leaf.getPublicKeyInfo().getKeySize()) + "-bit ";
  } catch (const std::exception&) {
  }
  if (found.status->getErrorCode() != code(Code::Ok)) {
    report.failed(
        kSignatureCheck, reasons::kSignatureMismatch.id,
        "the RSA signature does not verify over the data with the signer's " + key + "key");
    return;
  }
  report.passed(kSignatureCheck, "the RSA signature verifies with the signer's " + key + "key");
}

}  // namespace foundation::codesigning_verifier::report
