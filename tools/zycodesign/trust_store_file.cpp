/*
 * Reads PEM roots and fingerprint lists into the stores used for verification, and assembles the
 * default roots. Both file loaders read the whole text first and throw on unusable content, so a
 * caller does not receive a partly filled store.
 */
#include "trust_store_file.hpp"

#include <cctype>
#include <codesigning_verifier/default_stores.hpp>
#include <sstream>
#include <stdexcept>

#include "commands.hpp"

namespace zy::codesign {

foundation::certificates::TrustStore trustStoreFromPemFile(const std::string& path) {
  const foundation::certificates::X509CertificateChain certificates(readTextFile(path));
  // An empty store selects the default roots for signed files, so returning one here would replace
  // the user's choice with a wider trust.
  if (certificates.empty()) {
    throw std::runtime_error(path + " holds no PEM certificate");
  }
  foundation::certificates::TrustStore store;
  for (const auto& certificate : certificates) {
    store.addCertificate(certificate);
  }
  return store;
}

foundation::codesigning_verifier::FingerprintStore fingerprintStoreFromFile(
    const std::string& path) {
  std::istringstream lines(readTextFile(path));
  foundation::codesigning_verifier::FingerprintStore store;
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Skipped lines count too, so the number in an error matches the file.
    ++number;
    std::string hex;
    for (const char c : line) {
      if (std::isxdigit(static_cast<unsigned char>(c))) {
        hex.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      } else if (c != ':' && !std::isspace(static_cast<unsigned char>(c))) {
        // A one-character marker that cannot pass the length test below.
        hex = "#";
        break;
      }
    }
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') {
      continue;
    }
    // 32 colon-separated pairs take 95 characters and leave 64 digits. A remark after the
    // fingerprint makes the line invalid.
    if (hex.size() != 64) {
      throw std::runtime_error(path + ":" + std::to_string(number) +
                               ": not a SHA-256 fingerprint (64 hex digits)");
    }
    store.addFingerprint(hex);
  }
  return store;
}

foundation::certificates::TrustStore defaultBinaryTrustStore() {
  foundation::certificates::TrustStore store =
      foundation::codesigning_verifier::defaultZYBinaryRootTrustStore();
  store.addSystemCertificates(foundation::certificates::TrustStore::Usage::CodeSigning, false);
  return store;
}

}  // namespace zy::codesign
