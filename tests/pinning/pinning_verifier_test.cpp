// PinningVerifier: first acceptance wins, rejections are gathered, the root
// pre-check, thumbprints and the pinning identifier.
#include <gtest/gtest.h>
#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/fingerprint_store.hpp>
#include <codesigning_verifier/pinning.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pinning/attribute_pinning_strategy.hpp"
#include "pinning/fingerprint_pinning_strategy.hpp"
#include "pinning/skip_pinning_strategy.hpp"
#include "pinning_test_certificates.hpp"
#include "scripted_strategy.hpp"

namespace foundation::codesigning_verifier {
namespace {

using zy::pinning_tests::fingerprintOf;
using zy::pinning_tests::PinningCertificates;
using zy::pinning_tests::ScriptedStrategy;
using zy::pinning_tests::X509Certificate;
using Answer = ScriptedStrategy::Answer;
using Strategies = std::vector<std::shared_ptr<IPinningStrategy>>;

// Runs PinningVerifier over short strategy lists, some real and some scripted, and compares the
// resulting code and message with text built here. Expected messages join literals with the
// 20-character helpers, so a changed field order, separator or cut length shows up as a string
// mismatch. The certificates are one shared const object that the tests only read, while the
// strategies are built inside each test because their call counters must start at zero. Those
// counters show which strategies the verifier reached, which the status alone often cannot tell.
const PinningCertificates& certs() { return PinningCertificates::get(); }

// The first 20 characters of a fingerprint, computed by the test PKI.
std::string leaf20() { return fingerprintOf(certs().hierarchy.leaf).substr(0, 20); }
std::string root20() { return fingerprintOf(certs().hierarchy.root).substr(0, 20); }
// The last intermediate is also what notSelfSigned() returns, so this is the expected TR text when
// that certificate is passed as the root.
std::string intermediate20() {
  return fingerprintOf(certs().hierarchy.intermediates.back()).substr(0, 20);
}

TEST(PinningVerifierTest, WorkedExampleComesOutByteForByte) {
  // The store is empty, so the leaf's fingerprint cannot be found and the strategy rejects with
  // label FP2.
  const PinningVerifier verifier(
      {std::make_shared<FingerprintPinningStrategy>(FingerprintStore(), "FPST")}, std::nullopt);
  const CodesigningVerificationStatus status = verifier.verify(certs().leaf(), certs().root());
  EXPECT_EQ(status.getErrorCode(), ErrorCode(21));
  // PS appears twice because the strategy's own entry already ends with its name, and the verifier
  // then appends PS, TL, TR and PI without looking for duplicates.
  EXPECT_EQ(status.getErrorMessage(),
            "Error 21: SL=FP2,CL=L,PS=FPST,PS=FPST,TL=" + leaf20() + ",TR=" + root20() + ",PI=NA");
  // substr(0, 20) returns a shorter string without complaint when the source is short, so the
  // length needs its own check.
  EXPECT_EQ(leaf20().size(), 20u);
}

TEST(PinningVerifierTest, FirstAcceptingStrategyDecides) {
  auto accepting = std::make_shared<ScriptedStrategy>("A", Answer::Accept);
  // Placed after the accepting strategy and set to reject, so that reaching it would at least
  // raise its counter.
  auto never = std::make_shared<ScriptedStrategy>("B", Answer::RejectStatus, 21,
                                                  std::vector<std::string>{"X"});
  const CodesigningVerificationStatus status =
      PinningVerifier({accepting, never}, PinningID::AttributePinning)
          .verify(certs().leaf(), certs().root());
  EXPECT_TRUE(status.isProperlyCodesigned());
  EXPECT_EQ(status.getErrorMessage(), "Error 0: ");
  EXPECT_EQ(accepting->calls, 1);
  // A later rejection might be dropped without a trace in the status, so only the counter proves
  // that the verifier stopped at the first acceptance.
  EXPECT_EQ(never->calls, 0);
}

TEST(PinningVerifierTest, AcceptanceDropsEarlierRejections) {
  // One rejection is returned and the next is thrown, so that both ways of gathering an entry have
  // happened before the acceptance.
  auto rejecting = std::make_shared<ScriptedStrategy>("R", Answer::RejectStatus, 9,
                                                      std::vector<std::string>{"X"});
  auto throwing = std::make_shared<ScriptedStrategy>("T", Answer::ThrowCodesigning, 21,
                                                     std::vector<std::string>{"Y"});
  auto accepting = std::make_shared<ScriptedStrategy>("A", Answer::Accept);
  const CodesigningVerificationStatus status =
      PinningVerifier({rejecting, throwing, accepting}, std::nullopt)
          .verify(certs().leaf(), certs().root());
  EXPECT_TRUE(status.isProperlyCodesigned());
  // Neither X nor Y may survive: the message is the bare prefix for code 0, with its trailing
  // space.
  EXPECT_EQ(status.getErrorMessage(), "Error 0: ");
  EXPECT_EQ(accepting->calls, 1);
}

TEST(PinningVerifierTest, EmptyListRejectsWithoutEntries) {
  const PinningVerifier verifier(Strategies{}, PinningID::FingerprintPinning);
  // The same verifier runs once with both certificates and once with none. The result must be
  // equal, because TL, TR and PI are attached to entries and an empty list produces no entry to
  // carry them.
  for (const auto& [leaf, root] :
       std::vector<std::pair<std::optional<X509Certificate>, std::optional<X509Certificate>>>{
           {certs().leaf(), certs().root()}, {std::nullopt, std::nullopt}}) {
    const CodesigningVerificationStatus status = verifier.verify(leaf, root);
    EXPECT_EQ(status.getErrorCode(), ErrorCode(21));
    EXPECT_EQ(status.getErrorMessage(), "Error 21: ");
  }
}

// Every rejection, whatever its own code and whether returned or thrown,
// ends as code 21 with the verifier's fields after the strategy's own.
TEST(PinningVerifierTest, GathersRejectionsInStrategyOrder) {
  // Codes 9, 3 and 5 all differ from 21, so the final 21 cannot be a strategy's code passed
  // through.
  auto first = std::make_shared<ScriptedStrategy>("ONE", Answer::RejectStatus, 9,
                                                  std::vector<std::string>{"A1", "A2"});
  auto second = std::make_shared<ScriptedStrategy>("TWO", Answer::ThrowCodesigning, 3,
                                                   std::vector<std::string>{"B1"});
  // Rejects without labels, so it adds nothing to the message; its counter, checked at the end, is
  // the only sign that it ran.
  auto silent = std::make_shared<ScriptedStrategy>("THREE", Answer::RejectStatus, 5);
  const CodesigningVerificationStatus status =
      PinningVerifier({first, second, silent}, PinningID::SkipPinning)
          .verify(certs().leaf(), certs().root());
  const std::string tail = ",TL=" + leaf20() + ",TR=" + root20() + ",PI=-1";
  EXPECT_EQ(status.getErrorCode(), ErrorCode(21));
  // Commas separate fields and a space separates entries. The two labels of ONE become two full
  // entries, each with its own copy of the name and tail, and the thrown label B1 follows in list
  // order.
  EXPECT_EQ(status.getErrorMessage(),
            "Error 21: SL=A1,PS=ONE" + tail + " SL=A2,PS=ONE" + tail + " SL=B1,PS=TWO" + tail);
  // The chain status stays Valid although pinning failed: the error code carries the pinning
  // result, and callers must not read it from the validation results.
  EXPECT_EQ(status.getCertificateValidationResults().getCertificateChainStatus(),
            foundation::certificates::CertificateChainStatus::Valid);
  EXPECT_EQ(status.getCertificateValidationResults().getMessage(), "");
  EXPECT_EQ(silent->calls, 1);
}

TEST(PinningVerifierTest, PinningIdentifierTexts) {
  // The last case has no matching enumerator and must still print as its number. An absent
  // identifier prints NA, which no number can produce.
  const std::pair<std::optional<PinningID>, std::string> cases[] = {
      {PinningID::SkipPinning, "-1"},       {PinningID::FingerprintPinning, "1"},
      {PinningID::AttributePinning, "101"}, {std::nullopt, "NA"},
      {static_cast<PinningID>(-7), "-7"},
  };
  for (const auto& [id, text] : cases) {
    auto rejecting = std::make_shared<ScriptedStrategy>("R", Answer::RejectStatus, 21,
                                                        std::vector<std::string>{"X"});
    // With both certificates absent, TL and TR hold the same fixed 20 characters. Only PI changes
    // from case to case.
    EXPECT_EQ(PinningVerifier({rejecting}, id).verify(std::nullopt, std::nullopt).getErrorMessage(),
              "Error 21: SL=X,PS=R,TL=E3B0C44298FC1C149AFB,TR=E3B0C44298FC1C149AFB,PI=" + text);
  }
}

// A root that is not self-signed fails every strategy before it runs, the
// skip strategy included.
TEST(PinningVerifierTest, RootPreCheckRejectsEachStrategy) {
  auto accepting = std::make_shared<ScriptedStrategy>("A", Answer::Accept);
  // With a self-signed root the skip strategy would accept at once and end the run; here the
  // pre-check must stop it, so the second strategy gets its own entry as well.
  const CodesigningVerificationStatus status =
      PinningVerifier({std::make_shared<SkipPinningStrategy>(), accepting}, PinningID::SkipPinning)
          .verify(certs().leaf(), certs().notSelfSigned());
  const std::string tail = ",TL=" + leaf20() + ",TR=" + intermediate20() + ",PI=-1";
  EXPECT_EQ(status.getErrorCode(), ErrorCode(21));
  // The pre-check entry already names the strategy it was made for, and the verifier's fields
  // repeat that name, giving PS=SK,PS=SK and PS=A,PS=A. TR is the intermediate, the certificate
  // actually passed as root.
  EXPECT_EQ(status.getErrorMessage(),
            "Error 21: SL=IP1,CL=R,PS=SK,PS=SK" + tail + " SL=IP1,CL=R,PS=A,PS=A" + tail);
  EXPECT_EQ(accepting->calls, 0);
}

TEST(PinningVerifierTest, AbsentRootSkipsThePreCheck) {
  auto accepting = std::make_shared<ScriptedStrategy>("A", Answer::Accept);
  EXPECT_TRUE(PinningVerifier({accepting}, std::nullopt)
                  .verify(certs().leaf(), std::nullopt)
                  .isProperlyCodesigned());
  // sawRoot starts as false, so its check below would also pass if the strategy had never run;
  // sawLeaf being true rules that out.
  EXPECT_TRUE(accepting->sawLeaf);
  EXPECT_FALSE(accepting->sawRoot);

  const PinningVerifier fingerprints(
      {std::make_shared<FingerprintPinningStrategy>(FingerprintStore(), "FPST")}, std::nullopt);
  // An absent root is still reported: TR keeps its place and holds the fixed text for a missing
  // certificate.
  EXPECT_EQ(
      fingerprints.verify(certs().leaf(), std::nullopt).getErrorMessage(),
      "Error 21: SL=FP2,CL=L,PS=FPST,PS=FPST,TL=" + leaf20() + ",TR=E3B0C44298FC1C149AFB,PI=NA");
}

TEST(PinningVerifierTest, AbsentLeafExceptionIsAbsorbed) {
  FingerprintStore store;
  // The leaf's fingerprint is in the store, so the missing leaf is the only reason left to reject.
  // The label is FP1 here, against FP2 for a leaf that is present but not listed.
  store.addFingerprint(fingerprintOf(certs().hierarchy.leaf));
  const PinningVerifier verifier({std::make_shared<FingerprintPinningStrategy>(store, "FP")},
                                 PinningID::FingerprintPinning);
  EXPECT_EQ(verifier.verify(std::nullopt, certs().root()).getErrorMessage(),
            "Error 21: SL=FP1,CL=L,PS=FP,PS=FP,TL=E3B0C44298FC1C149AFB,TR=" + root20() + ",PI=1");
}

TEST(PinningVerifierTest, AttributeRejectionThroughTheVerifier) {
  const PinningVerifier verifier({std::make_shared<AttributePinningStrategy>("ZEROD")},
                                 PinningID::AttributePinning);
  // The attribute strategy's label, CL and PS come first, as with fingerprints, so the verifier's
  // fields are appended in the same way for either strategy.
  EXPECT_EQ(
      verifier.verify(certs().leaf(), certs().root()).getErrorMessage(),
      "Error 21: SL=ABP1,CL=L,PS=ZEROD,PS=ZEROD,TL=" + leaf20() + ",TR=" + root20() + ",PI=101");
}

// A certificate the service cannot digest leaves its thumbprint empty; the
// rejection stands.
TEST(PinningVerifierTest, UndigestableCertificateGivesEmptyThumbprint) {
  auto rejecting = std::make_shared<ScriptedStrategy>("R", Answer::RejectStatus, 21,
                                                      std::vector<std::string>{"X"});
  // The leaf is present but default-constructed, so TL is empty, while the absent root gets the
  // fixed text. The root has to be absent here, since an empty root object makes the
  // self-signature check throw.
  EXPECT_EQ(PinningVerifier({rejecting}, std::nullopt)
                .verify(X509Certificate(), std::nullopt)
                .getErrorMessage(),
            "Error 21: SL=X,PS=R,TL=,TR=E3B0C44298FC1C149AFB,PI=NA");
}

TEST(PinningVerifierTest, OtherExceptionsLeaveAtOnce) {
  auto throwing = std::make_shared<ScriptedStrategy>("T", Answer::ThrowOther);
  auto accepting = std::make_shared<ScriptedStrategy>("A", Answer::Accept);
  const PinningVerifier verifier({throwing, accepting}, std::nullopt);
  // Only the library's own exception type counts as a rejection. Another exception must pass
  // through verify(), and the accepting strategy behind it must not turn the failure into a
  // success.
  EXPECT_THROW((void)verifier.verify(certs().leaf(), certs().root()), std::runtime_error);
  EXPECT_EQ(accepting->calls, 0);

  // An empty root object cannot be checked for self-signature: that is the
  // service's exception, not an acceptance.
  EXPECT_THROW(
      (void)PinningVerifier({accepting}, std::nullopt).verify(certs().leaf(), X509Certificate()),
      foundation::certificates::X509CertificateException);
  // The same strategy object served both halves of the test, so zero here also shows that the
  // failed root check came before its call.
  EXPECT_EQ(accepting->calls, 0);
}

// An empty pointer in the list is a strategy that accepts nothing: it adds
// the entry "SL=NS" and the verifier goes on with the next strategy.
TEST(PinningVerifierTest, EmptyStrategyPointerRejects) {
  const PinningVerifier alone(Strategies{nullptr}, std::nullopt);
  // There is no object to ask for a name, so the entry has no PS field; TL, TR and PI are appended
  // as usual.
  EXPECT_EQ(alone.verify(certs().leaf(), certs().root()).getErrorMessage(),
            "Error 21: SL=NS,TL=" + leaf20() + ",TR=" + root20() + ",PI=NA");

  const PinningVerifier withSkip(Strategies{nullptr, std::make_shared<SkipPinningStrategy>()},
                                 std::nullopt);
  EXPECT_TRUE(withSkip.verify(certs().leaf(), certs().root()).isProperlyCodesigned());
}

TEST(PinningVerifierTest, CopiesShareTheStrategies) {
  auto accepting = std::make_shared<ScriptedStrategy>("A", Answer::Accept);
  const PinningVerifier original({accepting}, std::nullopt);
  // Copying the verifier copies the shared pointers in its list, not the strategies behind them.
  const PinningVerifier copy(original);  // NOLINT(performance-unnecessary-copy-initialization)
  (void)original.verify(certs().leaf(), certs().root());
  (void)copy.verify(certs().leaf(), certs().root());
  // One call came through each verifier. Separate strategy objects would leave this counter at
  // zero.
  EXPECT_EQ(accepting->calls, 2);
  // The three owners are the local variable, the original's list and the copy's list; the
  // temporary lists used for construction are already gone.
  EXPECT_EQ(accepting.use_count(), 3);
}

}  // namespace
}  // namespace foundation::codesigning_verifier
