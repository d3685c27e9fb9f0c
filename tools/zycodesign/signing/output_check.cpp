/*
 * Runs the verifier library on the signer's own results, so that what it would reject is refused
 * at signing time. acceptTimestamp judges a time-stamp response alone, while checkSignedOutput
 * judges the finished file; both return silently on success and throw otherwise.
 */
#include "signing/output_check.hpp"

#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/fingerprint_store.hpp>
#include <codesigning_verifier/report.hpp>
#include <fl/filesystem/path.hpp>

#include <ctime>

#include "timestamp/timestamp_check.hpp"

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;

void acceptTimestamp(const Bytes& response, const Bytes& imprint,
                     const foundation::certificates::TrustStore& trustStore) {
  const cv::timestamp::TimestampToken token(
      foundation::bytes::ByteReader(response.data(), response.size()));
  const cv::timestamp::TimestampCheck check =
      token.verify(trustStore, imprint, static_cast<std::int64_t>(std::time(nullptr)));
  if (!check.verified) {
    throw SigningError("the verifier does not accept it: " + check.failure + " (" + check.reason +
                       ")");
  }
}

// Must run before the file gets its final name, since its messages say that nothing was written.
void checkSignedOutput(const std::filesystem::path& path, const SignerCertificates& signer,
                       const foundation::certificates::TrustStore& trustStore, bool timestamped) {
  // The store holds a single fingerprint, that of the signer's leaf, so the report is made against
  // this certificate alone.
  cv::FingerprintStore pinned;
  pinned.addFingerprint(
      foundation::certificates::X509Certificate(signer.leafPem()).getSHA256Fingerprint());
  const cv::VerificationReport report =
      cv::reportCodesignedBinary(fl::filesystem::path(path.string()), pinned, trustStore);
  if (!report.isProperlyCodesigned()) {
    const std::string failure = report.exception ? *report.exception
                                : report.status  ? report.status->getErrorMessage()
                                                 : std::string();
    throw SignerRefused("the signed file does not verify (" + failure + "); nothing was written");
  }
  if (!timestamped) {
    return;
  }
  // The first check with this id decides, and an outcome other than Passed is a refusal.
  for (const cv::CheckResult& check : report.checks) {
    if (check.id == "timestamp") {
      if (check.outcome == cv::CheckOutcome::Passed) {
        return;
      }
      throw SignerRefused("the time-stamp is refused (" + check.reason + "): " + check.text +
                          "; nothing was written");
    }
  }
  // A report without the check counts as a failure too, so a missing time-stamp cannot pass as a
  // good one.
  throw SignerRefused("the verifier finds no time-stamp check; nothing was written");
}

}  // namespace zy::codesign
