// FingerprintPinningStrategy and SkipPinningStrategy on their own, without the
// pinning verifier around them.
#include <gtest/gtest.h>
#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/fingerprint_store.hpp>

#include <optional>
#include <string>

#include "pinning/fingerprint_pinning_strategy.hpp"
#include "pinning/skip_pinning_strategy.hpp"
#include "pinning_test_certificates.hpp"

namespace foundation::codesigning_verifier {
namespace {

using zy::pinning_tests::fingerprintOf;
using zy::pinning_tests::PinningCertificates;
using zy::pinning_tests::X509Certificate;

const PinningCertificates& certs() { return PinningCertificates::get(); }

FingerprintStore storeOf(std::initializer_list<std::string> fingerprints) {
  FingerprintStore store;
  for (const std::string& fingerprint : fingerprints) {
    store.addFingerprint(fingerprint);
  }
  return store;
}

// An acceptance carries code 0 with nothing after the colon, and a Valid chain status with no
// message. The tests share this check, so skipping and a matched fingerprint must look alike.
void expectAccepts(const CodesigningVerificationStatus& status) {
  EXPECT_TRUE(status.isProperlyCodesigned());
  EXPECT_EQ(status.getErrorMessage(), "Error 0: ");
  EXPECT_EQ(status.getCertificateValidationResults().getCertificateChainStatus(),
            foundation::certificates::CertificateChainStatus::Valid);
  EXPECT_EQ(status.getCertificateValidationResults().getMessage(), "");
}

TEST(FingerprintPinningStrategyTest, AcceptsPinnedLeafWhateverTheRoot) {
  // The pinned entry comes second, so a search that stopped at the first one would fail.
  FingerprintPinningStrategy strategy(storeOf({"UNRELATED", fingerprintOf(certs().hierarchy.leaf)}),
                                      "FPST");
  // An absent root, the matching one, one that is not self-signed and an empty object: the outcome
  // must depend on none of them.
  const std::optional<X509Certificate> roots[] = {std::nullopt, certs().root(),
                                                  certs().notSelfSigned(), X509Certificate()};
  for (const auto& root : roots) {
    expectAccepts(strategy.verify(certs().leaf(), root));
  }
}

TEST(FingerprintPinningStrategyTest, RejectsUnpinnedLeafWithCode9) {
  struct Case {
    const char* what;
    FingerprintStore store;
    std::string name;
    std::string message;
  };
  const std::string lowerCase = [] {
    std::string text = fingerprintOf(PinningCertificates::get().hierarchy.leaf);
    for (char& c : text) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
  }();
  // The leaf's fingerprint with one hex digit changed at `index`.
  const auto changedAt = [](std::size_t index) {
    std::string text = fingerprintOf(PinningCertificates::get().hierarchy.leaf);
    // Changes a 0 to 1 and anything else to 0, so the digit differs from the original and is still
    // hex.
    text[index] = text[index] == '0' ? '1' : '0';
    return text;
  };
  // Index 63 is the last digit, and index 20 the first one after the 20 digits shown in the
  // verifier's messages. A compare of the shortened form would accept both.
  const Case cases[] = {
      {"empty store", FingerprintStore(), "FPST", "Error 9: SL=FP2,CL=L,PS=FPST"},
      {"last digit differs", storeOf({changedAt(63)}), "FP", "Error 9: SL=FP2,CL=L,PS=FP"},
      {"digit 21 differs", storeOf({changedAt(20)}), "FP", "Error 9: SL=FP2,CL=L,PS=FP"},
      {"other leaf pinned", storeOf({fingerprintOf(certs().otherLeaf)}), "FP",
       "Error 9: SL=FP2,CL=L,PS=FP"},
      {"lower-case fingerprint", storeOf({lowerCase}), "FP", "Error 9: SL=FP2,CL=L,PS=FP"},
      {"empty name", FingerprintStore(), "", "Error 9: SL=FP2,CL=L,PS="},
  };
  for (const Case& c : cases) {
    FingerprintPinningStrategy strategy(c.store, c.name);
    const CodesigningVerificationStatus status = strategy.verify(certs().leaf(), certs().root());
    EXPECT_EQ(status.getErrorCode(), ErrorCode(9)) << c.what;
    EXPECT_EQ(status.getErrorMessage(), c.message) << c.what;
    // A missing pin is no fault of the chain, so the chain status stays Valid even though code 9
    // rejects the leaf.
    EXPECT_EQ(status.getCertificateValidationResults().getCertificateChainStatus(),
              foundation::certificates::CertificateChainStatus::Valid)
        << c.what;
  }
}

TEST(FingerprintPinningStrategyTest, AbsentLeafThrowsNoLeafCertificate) {
  FingerprintPinningStrategy strategy(storeOf({fingerprintOf(certs().hierarchy.leaf)}), "FPST");
  // A try block in place of EXPECT_THROW, because the text, code and message are checked as well.
  // An absent leaf gives an exception with code 21 and SL=FP1, whereas an unpinned one gives a
  // returned status with code 9 and SL=FP2.
  try {
    (void)strategy.verify(std::nullopt, certs().root());
    FAIL() << "an absent leaf was not rejected";
  } catch (const CodesigningException& e) {
    EXPECT_STREQ(e.what(), "No leaf certificate");
    EXPECT_EQ(e.getErrorCode(), ErrorCode(21));
    EXPECT_EQ(e.getErrorMessage(), "Error 21: SL=FP1,CL=L,PS=FPST");
  }
}

// An empty certificate object is not an absent one: the service refuses to
// digest it and that refusal must leave the strategy, never an acceptance.
TEST(FingerprintPinningStrategyTest, UnreadableLeafPassesTheServiceExceptionOn) {
  // With an empty store no digest could match, yet the exception must still come, so a plain
  // rejection will not do.
  FingerprintPinningStrategy strategy(FingerprintStore(), "FPST");
  EXPECT_THROW((void)strategy.verify(X509Certificate(), certs().root()),
               foundation::certificates::X509CertificateException);
}

// The absent leaf and the empty certificate both throw with an ordinary store. Here they are
// accepted, so the skip flag has to be looked at before the leaf.
TEST(FingerprintPinningStrategyTest, SkipStoreAcceptsEverythingEvenWithoutLeaf) {
  FingerprintPinningStrategy strategy(FingerprintStore::makeSkipVerificationFingerprintStore(),
                                      "FPST");
  expectAccepts(strategy.verify(certs().leaf(), certs().root()));
  expectAccepts(strategy.verify(std::nullopt, std::nullopt));
  expectAccepts(strategy.verify(X509Certificate(), certs().notSelfSigned()));
}

TEST(FingerprintPinningStrategyTest, AddFingerprintsMergesStoresInOrder) {
  FingerprintPinningStrategy strategy(storeOf({fingerprintOf(certs().hierarchy.leaf)}), "FP");
  EXPECT_EQ(strategy.verify(certs().other(), certs().root()).getErrorMessage(),
            "Error 9: SL=FP2,CL=L,PS=FP");

  // A skip store added to an ordinary one makes it skip nothing.
  strategy.addFingerprints(FingerprintStore::makeSkipVerificationFingerprintStore());
  EXPECT_EQ(strategy.verify(certs().other(), certs().root()).getErrorMessage(),
            "Error 9: SL=FP2,CL=L,PS=FP");

  strategy.addFingerprints(storeOf({fingerprintOf(certs().otherLeaf)}));
  // The first leaf still passes, so merging adds to the store and does not replace it.
  expectAccepts(strategy.verify(certs().leaf(), certs().root()));
  expectAccepts(strategy.verify(certs().other(), certs().root()));
}

TEST(FingerprintPinningStrategyTest, AddFingerprintsIntoSkipStoreThrows) {
  // The exception depends on there being an entry to add; its type is the one addFingerprint
  // throws on a skip store.
  FingerprintPinningStrategy strategy(FingerprintStore::makeSkipVerificationFingerprintStore(),
                                      "FP");
  strategy.addFingerprints(FingerprintStore());  // nothing to add, nothing thrown
  EXPECT_THROW(strategy.addFingerprints(storeOf({"A"})), SkipVerificationFingerprintStoreException);
}

TEST(FingerprintPinningStrategyTest, KeepsItsOwnCopyOfTheStore) {
  FingerprintStore store;
  FingerprintPinningStrategy strategy(store, "FP");
  // Added after the strategy was built, so it must not reach it. addFingerprints is the way to
  // extend the strategy's own store.
  store.addFingerprint(fingerprintOf(certs().hierarchy.leaf));
  EXPECT_EQ(strategy.verify(certs().leaf(), certs().root()).getErrorCode(), ErrorCode(9));
}

TEST(FingerprintPinningStrategyTest, NameComesBackUnchanged) {
  // The last name holds the comma and equals sign that also separate the fields of a message; it
  // is neither escaped nor refused.
  for (const std::string name : {"FPST", "FP", "", "with, comma=and blank"}) {
    EXPECT_EQ(FingerprintPinningStrategy(FingerprintStore(), name).getName(), name);
  }
}

TEST(SkipPinningStrategyTest, AcceptsAnythingAndIsNamedSK) {
  // An absent leaf and an empty certificate, which make the fingerprint strategy throw, pass here
  // with the same result as a pinned leaf.
  SkipPinningStrategy strategy;
  EXPECT_EQ(strategy.getName(), "SK");
  expectAccepts(strategy.verify(std::nullopt, std::nullopt));
  expectAccepts(strategy.verify(certs().leaf(), certs().notSelfSigned()));
  expectAccepts(strategy.verify(X509Certificate(), X509Certificate()));
}

}  // namespace
}  // namespace foundation::codesigning_verifier
