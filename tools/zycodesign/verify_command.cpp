#include <codesigning_verifier/default_stores.hpp>
#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/verify.hpp>
#include <optional>

#include "arguments.hpp"
#include "commands.hpp"
#include "trust_store_file.hpp"

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;

namespace {

cv::PinningID pinningProfile(const std::string& name) {
  if (name == "skip") {
    return cv::PinningID::SkipPinning;
  }
  if (name == "fingerprint") {
    return cv::PinningID::FingerprintPinning;
  }
  if (name == "attribute") {
    return cv::PinningID::AttributePinning;
  }
  throw UsageError{"--pinning takes skip, fingerprint or attribute, not '" + name + "'"};
}

}  // namespace

int runVerify(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  const Arguments parsed(args, {"--fingerprints", "--pinning", "--trust-store"});
  if (parsed.positional().size() != 1) {
    throw UsageError{"verify needs exactly one file"};
  }
  const auto fingerprints = parsed.option("--fingerprints");
  const auto pinning = parsed.option("--pinning");
  if (fingerprints && pinning) {
    throw UsageError{"--fingerprints and --pinning exclude each other"};
  }
  std::optional<cv::PinningID> profile;
  if (pinning) {
    profile = pinningProfile(*pinning);
  }
  const std::string& file = parsed.positional().front();
  const foundation::certificates::TrustStore trustStore =
      parsed.option("--trust-store") ? trustStoreFromPemFile(*parsed.option("--trust-store"))
                                     : foundation::certificates::TrustStore();
  const fl::filesystem::path path(file);

  try {
    const cv::CodesigningVerificationStatus status =
        profile ? cv::verifyCodesignedBinary(path, cv::createPinningVerifier(*profile), trustStore)
                : cv::verifyCodesignedBinary(path,
                                             (!fingerprints || *fingerprints == "default")
                                                 ? cv::defaultZYBinaryFingerprintStore()
                                                 : fingerprintStoreFromFile(*fingerprints),
                                             trustStore);
    if (status.isProperlyCodesigned()) {
      out << file << ": properly codesigned\n";
      return kExitOk;
    }
    out << file << ": NOT properly codesigned (" << status.getErrorMessage() << ")\n";
  } catch (const cv::CodesigningException& failure) {
    out << file << ": NOT properly codesigned (" << failure.what() << ")\n";
  }
  return kExitFailure;
}

}  // namespace zy::codesign
