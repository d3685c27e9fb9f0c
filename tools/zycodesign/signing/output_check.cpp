#include "signing/output_check.hpp"

#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/fingerprint_store.hpp>
#include <codesigning_verifier/verify.hpp>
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

void checkSignedOutput(const std::filesystem::path& path, const SignerCertificates& signer,
                       const foundation::certificates::TrustStore& trustStore,
                       const Bytes& response, const Bytes& imprint) {
  cv::FingerprintStore pinned;
  pinned.addFingerprint(
      foundation::certificates::X509Certificate(signer.leafPem()).getSHA256Fingerprint());
  std::string failure;
  try {
    const cv::CodesigningVerificationStatus status =
        cv::verifyCodesignedBinary(fl::filesystem::path(path.string()), pinned, trustStore);
    if (status.isProperlyCodesigned()) {
      if (!response.empty()) {
        try {
          acceptTimestamp(response, imprint, trustStore);
        } catch (const SigningError& refused) {
          throw SignerRefused(std::string("the time-stamp is refused: ") + refused.what() +
                              "; nothing was written");
        }
      }
      return;
    }
    failure = status.getErrorMessage();
  } catch (const cv::CodesigningException& exception) {
    failure = exception.what();
  }
  throw SignerRefused("the signed file does not verify (" + failure + "); nothing was written");
}

}  // namespace zy::codesign
