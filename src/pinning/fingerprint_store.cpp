// FingerprintStore and SkipVerificationFingerprintStoreException.
#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/fingerprint_store.hpp>
#include <exception>
#include <utility>

#include "pinning/fingerprint_store_stream.hpp"
#include "pinning/pinning_codes.hpp"

namespace foundation::codesigning_verifier {

SkipVerificationFingerprintStoreException::SkipVerificationFingerprintStoreException(
    const std::string& message)
    : std::runtime_error(message) {}

// The key function: defined here so that the vtable and the type information
// are emitted once, in this library, and exported with the class. A host
// catches the exception by type across the library boundary through them.
SkipVerificationFingerprintStoreException::~SkipVerificationFingerprintStoreException() = default;

FingerprintStore::FingerprintStore() : skipVerification_(false) {}

FingerprintStore::FingerprintStore(const FingerprintStore& other) = default;

// Copy first, then swap: a failed copy leaves this store as it was.
FingerprintStore& FingerprintStore::operator=(const FingerprintStore& other) {
  FingerprintStore copy(other);
  fingerprints_.swap(copy.fingerprints_);
  std::swap(skipVerification_, copy.skipVerification_);
  return *this;
}

FingerprintStore::~FingerprintStore() = default;

FingerprintStore FingerprintStore::makeSkipVerificationFingerprintStore() {
  FingerprintStore store;
  store.skipVerification_ = true;
  return store;
}

bool FingerprintStore::isSkippingVerification() const { return skipVerification_; }

void FingerprintStore::addFingerprint(const std::string& fingerprint) {
  if (skipVerification_) {
    throw SkipVerificationFingerprintStoreException(
        "addFingerprint() cannot be called on a null fingerprint store");
  }
  try {
    // push_back gives the strong guarantee: on failure the list is unchanged.
    fingerprints_.push_back(fingerprint);
  } catch (const std::exception& e) {
    throw CodesigningException(e.what(), ErrorCode(kFingerprintNotPinnedCode));
  }
}

bool FingerprintStore::containsFingerprint(const std::string& fingerprint) const {
  if (skipVerification_) {
    throw SkipVerificationFingerprintStoreException(
        "containsFingerprint() cannot be called on a null fingerprint store");
  }
  // Exact byte compare: no case folding, no trimming. std::string equality
  // compares the lengths first.
  for (const std::string& stored : fingerprints_) {
    if (stored == fingerprint) {
      return true;
    }
  }
  return false;
}

FingerprintStore::const_iterator FingerprintStore::begin() const { return fingerprints_.cbegin(); }

FingerprintStore::const_iterator FingerprintStore::cbegin() const { return fingerprints_.cbegin(); }

FingerprintStore::const_iterator FingerprintStore::end() const { return fingerprints_.cend(); }

FingerprintStore::const_iterator FingerprintStore::cend() const { return fingerprints_.cend(); }

void FingerprintStore::printContentsForInternalZYDebuggingOnly(std::ostream& out) const {
  out << '{';
  const char* separator = "";
  for (const std::string& fingerprint : fingerprints_) {
    out << separator << fingerprint;
    separator = ", ";
  }
  out << '}';
}

std::ostream& operator<<(std::ostream& out, const FingerprintStore& store) {
  store.printContentsForInternalZYDebuggingOnly(out);
  return out;
}

}  // namespace foundation::codesigning_verifier
