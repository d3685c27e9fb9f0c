// The pinning interface as a host sees it: public headers only, linked
// against the shared library. A host derives its own strategy, and catches
// the library's exceptions by type across the library boundary.
#include <gtest/gtest.h>
#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/fingerprint_store.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/status.hpp>

#include <memory>
#include <optional>
#include <string>

#include "pinning_test_certificates.hpp"

namespace {

using foundation::certificates::CertificateChainStatus;
using foundation::certificates::CertificateValidationResults;
using foundation::codesigning_verifier::CodesigningException;
using foundation::codesigning_verifier::CodesigningVerificationStatus;
using foundation::codesigning_verifier::ErrorCode;
using foundation::codesigning_verifier::FingerprintStore;
using foundation::codesigning_verifier::IPinningStrategy;
using foundation::codesigning_verifier::PinningID;
using foundation::codesigning_verifier::PinningVerifier;
using foundation::codesigning_verifier::SkipVerificationFingerprintStoreException;
using zy::pinning_tests::fingerprintOf;
using zy::pinning_tests::PinningCertificates;
using zy::pinning_tests::X509Certificate;

// A host's rule: the leaf's subject common name must be the one given.
class CommonNameStrategy : public IPinningStrategy {
 public:
  explicit CommonNameStrategy(std::string commonName) : commonName_(std::move(commonName)) {}

  // Offers three outcomes for the tests to drive: code 0 when the name matches, code 3 when it
  // does not, and an exception when there is no leaf.
  CodesigningVerificationStatus verify(std::optional<X509Certificate> leaf,
                                       std::optional<X509Certificate> /*root*/) override {
    // Counted before the leaf is examined, so a call that ends in the exception is included.
    ++calls;
    if (!leaf) {
      throw CodesigningException("host: no leaf", ErrorCode(21));
    }
    const auto subject = leaf->getSubjectNameAsRDNs();
    const auto cn = subject.find("CN");
    // The end() test must come first, because a subject without CN has no value to compare. Such a
    // leaf is rejected with 3, just like one with a different name.
    const int code = (cn != subject.end() && cn->second == commonName_) ? 0 : 3;
    // The chain status is Valid for both codes; the decision travels in the error code alone.
    return CodesigningVerificationStatus(
        ErrorCode(code), CertificateValidationResults(CertificateChainStatus::Valid, ""));
  }

  std::string getName() override { return "HOST"; }

  int calls = 0;

 private:
  std::string commonName_;
};

const PinningCertificates& certs() { return PinningCertificates::get(); }

TEST(PinningPublicApiTest, HostStrategyDecides) {
  // This name is the subject CN of the hierarchy's leaf, so leaf() is accepted, while other()
  // carries "Other signer" and is rejected.
  auto host = std::make_shared<CommonNameStrategy>("Test Code Signing");
  const PinningVerifier verifier({host}, std::nullopt);

  EXPECT_TRUE(verifier.verify(certs().leaf(), certs().root()).isProperlyCodesigned());

  // A rejection without entries keeps none; the code becomes 21.
  const CodesigningVerificationStatus other = verifier.verify(certs().other(), certs().root());
  // The host returned 3; the verifier replaces it with its own code.
  EXPECT_EQ(other.getErrorCode(), ErrorCode(21));
  EXPECT_EQ(other.getErrorMessage(), "Error 21: ");

  // The host's exception is absorbed into a failing status.
  EXPECT_EQ(verifier.verify(std::nullopt, certs().root()).getErrorCode(), ErrorCode(21));

  // The root pre-check runs before the host strategy and names it.
  const CodesigningVerificationStatus badRoot =
      verifier.verify(certs().leaf(), certs().notSelfSigned());
  EXPECT_EQ(badRoot.getErrorMessage(),
            "Error 21: SL=IP1,CL=R,PS=HOST,PS=HOST,TL=" +
                fingerprintOf(certs().hierarchy.leaf).substr(0, 20) + ",TR=" +
                fingerprintOf(certs().hierarchy.intermediates.back()).substr(0, 20) + ",PI=NA");
  // Three of the four verify() calls reached the strategy: the acceptance, the code 3 and the
  // exception. The bad root was stopped by the pre-check and adds nothing.
  EXPECT_EQ(host->calls, 3);
}

TEST(PinningPublicApiTest, HostStrategyAfterARejectingOne) {
  auto rejecting = std::make_shared<CommonNameStrategy>("Somebody else");
  auto accepting = std::make_shared<CommonNameStrategy>("Test Code Signing");
  const PinningVerifier verifier({rejecting, accepting}, PinningID::FingerprintPinning);
  // The first strategy answers 3 and adds no entry, then the second matches. Both are instances of
  // the same host class, so the outcome depends on their state and not on their type.
  const CodesigningVerificationStatus status = verifier.verify(certs().leaf(), certs().root());
  EXPECT_TRUE(status.isProperlyCodesigned());
  EXPECT_EQ(status.getErrorMessage(), "Error 0: ");
}

TEST(PinningPublicApiTest, SkipStoreExceptionIsCaughtByType) {
  FingerprintStore store = FingerprintStore::makeSkipVerificationFingerprintStore();
  EXPECT_THROW(store.addFingerprint("A"), SkipVerificationFingerprintStoreException);
  // The exception is caught through its standard base class and then identified at run time, which
  // works only if the host and the library agree on the type information of the derived class.
  try {
    (void)store.containsFingerprint("A");
    // Reached only when nothing was thrown. FAIL() records the failure and returns from the test;
    // it does not throw, so the handler below cannot swallow it.
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The pointer form of the cast yields null on a mismatch, so a wrong type becomes a failed
    // check instead of a further exception.
    EXPECT_NE(dynamic_cast<const SkipVerificationFingerprintStoreException*>(&e), nullptr);
    EXPECT_STREQ(e.what(), "containsFingerprint() cannot be called on a null fingerprint store");
  }
}

}  // namespace
