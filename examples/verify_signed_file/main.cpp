// verify_signed_file: the smallest host. Checks signed ELF files against the
// publisher's built-in binary fingerprints and roots.
//
//   verify_signed_file FILE...
//
// Exit status 0 when every FILE is properly codesigned, 1 otherwise.
#include <boost/log/core.hpp>
#include <codesigning_verifier/codesigning_verifier.hpp>
#include <iostream>

namespace cv = foundation::codesigning_verifier;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: verify_signed_file FILE...\n";
    return 2;
  }
  // This host does not want the library's diagnostic records. Without a sink
  // Boost.Log would print them all to the console, so switch logging off.
  boost::log::core::get()->set_logging_enabled(false);

  bool allPassed = true;
  for (int i = 1; i < argc; ++i) {
    const std::string file = argv[i];
    try {
      // An empty trust store selects the built-in roots for signed files
      // (plus the system certificates).
      const cv::CodesigningVerificationStatus status = cv::verifyCodesignedBinary(
          fl::filesystem::path(file), cv::defaultZYBinaryFingerprintStore(),
          foundation::certificates::TrustStore());
      if (status.isProperlyCodesigned()) {
        std::cout << file << ": properly codesigned\n";
        continue;
      }
      std::cout << file << ": NOT properly codesigned (" << status.getErrorMessage() << ")\n";
    } catch (const cv::CodesigningException& failure) {
      // "Invalid Binary: <code>"
      std::cout << file << ": NOT properly codesigned (" << failure.what() << ")\n";
    }
    allPassed = false;
  }
  return allPassed ? 0 : 1;
}
