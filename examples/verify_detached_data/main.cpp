// verify_detached_data: checks a detached signature over a file with the
// host's own trust material: roots from a PEM file and the accepted signer
// fingerprints from the command line.
//
//   verify_detached_data DATA SIGNATURE SIGNER.pem CHAIN.pem ROOTS.pem FINGERPRINT...
//
// SIGNATURE is an RSASSA-PKCS1-v1_5 signature with SHA-256 over DATA, as
// `openssl dgst -sha256 -sign KEY.pem -out SIGNATURE DATA` makes it. CHAIN.pem
// holds the intermediate certificates (it may hold none), ROOTS.pem the
// trusted roots. A FINGERPRINT is the SHA-256 of a signer certificate in 64
// hexadecimal digits, with or without colons (`openssl x509 -fingerprint
// -sha256` prints it). Exit status 0 when DATA is properly codesigned.
#include <algorithm>
#include <boost/log/core.hpp>
#include <cctype>
#include <codesigning_verifier/codesigning_verifier.hpp>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace crypto = foundation::crypto::utils;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The store holds fingerprints as X509Certificate::getSHA256Fingerprint()
// writes them: upper-case hex digits, no separators.
std::string normalisedFingerprint(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    if (c != ':') {
      digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  if (digits.size() != 64 || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    throw std::runtime_error("not a SHA-256 fingerprint: " + text);
  }
  return digits;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::cerr << "usage: verify_detached_data DATA SIGNATURE SIGNER.pem CHAIN.pem ROOTS.pem "
                 "FINGERPRINT...\n";
    return 2;
  }
  boost::log::core::get()->set_logging_enabled(false);

  try {
    const std::string signatureBytes = readFile(argv[2]);
    const std::vector<unsigned char> signature(signatureBytes.begin(), signatureBytes.end());
    const certs::X509Certificate signer(readFile(argv[3]));
    const certs::X509CertificateChain chain(readFile(argv[4]));

    certs::TrustStore roots;
    for (const certs::X509Certificate& root : certs::X509CertificateChain(readFile(argv[5]))) {
      roots.addCertificate(root);
    }
    cv::FingerprintStore signers;
    for (int i = 6; i < argc; ++i) {
      signers.addFingerprint(normalisedFingerprint(argv[i]));
    }

    // Strict validation: no self-signed signer, no expired or revoked
    // certificate; revocation lists are not consulted.
    const certs::CertificateValidationOptions validation(
        certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::No,
        certs::AllowRevokedCertificate::No, certs::CheckCRL::No, certs::DownloadCRL::No);
    const cv::CodesigningVerificationOptions options(
        cv::getSignatureMethod(signer), crypto::DigestMethod::SHA256,
        crypto::RSAPaddingMode::PKCS1v15Signature, validation);

    // The data is streamed, not read into memory. No signing time: the signer
    // certificate must be valid now.
    std::ifstream data(argv[1], std::ios::binary);
    if (!data) {
      throw std::runtime_error(std::string("cannot read ") + argv[1]);
    }
    const cv::CodesigningVerificationStatus status = cv::verify<std::istream>(
        data, signature, cv::SigningTime(), signer, chain, roots, signers, options);
    if (status.isProperlyCodesigned()) {
      std::cout << argv[1] << ": properly codesigned\n";
      return 0;
    }
    std::cout << argv[1] << ": NOT properly codesigned (" << status.getErrorMessage() << ")\n";
  } catch (const cv::CodesigningException& failure) {
    // "Invalid artifact: <code>"
    std::cout << argv[1] << ": NOT properly codesigned (" << failure.what() << ")\n";
  } catch (const std::exception& failure) {
    // Unreadable files, malformed certificates or fingerprints.
    std::cerr << "verify_detached_data: " << failure.what() << "\n";
    return 2;
  }
  return 1;
}
