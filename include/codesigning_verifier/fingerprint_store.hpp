// FingerprintStore: the SHA-256 fingerprints of the signer certificates a
// caller accepts.
#pragma once

#include <codesigning_verifier/export.hpp>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace foundation::codesigning_verifier {

// Thrown by the membership operations of a skip-verification ("null") store.
class ZY_CODESIGNING_VERIFIER_API SkipVerificationFingerprintStoreException
    : public std::runtime_error {
 public:
  explicit SkipVerificationFingerprintStoreException(const std::string& message);
  // Out of line: the key function, so vtable and type information live in
  // the library and a host can catch the exception by type.
  ~SkipVerificationFingerprintStoreException() override;
};

// FingerprintStore: an ordered list of fingerprints (64 upper-case hex digits
// as X509Certificate::getSHA256Fingerprint() gives them), compared byte for
// byte. A store made by makeSkipVerificationFingerprintStore() holds none and
// tells the verification not to pin the signer by fingerprint.
class ZY_CODESIGNING_VERIFIER_API FingerprintStore {
 public:
  using const_iterator = std::vector<std::string>::const_iterator;

  FingerprintStore();
  FingerprintStore(const FingerprintStore& other);
  FingerprintStore& operator=(const FingerprintStore& other);
  ~FingerprintStore();

  static FingerprintStore makeSkipVerificationFingerprintStore();

  bool isSkippingVerification() const;
  // Appends; duplicates stay. Throws SkipVerificationFingerprintStoreException
  // on a skip store, CodesigningException (code 9) when appending fails.
  void addFingerprint(const std::string& fingerprint);
  // Throws SkipVerificationFingerprintStoreException on a skip store.
  bool containsFingerprint(const std::string& fingerprint) const;

  const_iterator begin() const;
  const_iterator cbegin() const;
  const_iterator end() const;
  const_iterator cend() const;

  // Writes "{A, B}".
  void printContentsForInternalZYDebuggingOnly(std::ostream& out) const;

 private:
  std::vector<std::string> fingerprints_;
  bool skipVerification_;
};

}  // namespace foundation::codesigning_verifier
