// The exported verify overloads over real signed data and real hierarchies:
// one table of situations, each run through the vector and the stream form.
#include <gtest/gtest.h>

#include <boost/log/core/core.hpp>
#include <codesigning_verifier/verify.hpp>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error_descriptor.hpp"
#include "core/library_logger.hpp"
#include "log_capture.hpp"
#include "test_pki.hpp"

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace utils = foundation::crypto::utils;
namespace zt = zy::testing;
using FieldType = cv::ErrorDescriptor::FieldType;

namespace {

// A strategy of the test's own: accepts, rejects with one entry, or throws
// an exception the pipeline must not touch.
class ScriptedStrategy : public cv::IPinningStrategy {
 public:
  // Accept gives code 0, Reject gives code 21 with one entry, and ThrowLogicError gives no status
  // at all.
  enum class Answer { Accept, Reject, ThrowLogicError };
  explicit ScriptedStrategy(Answer answer) : answer_(answer) {}

  // Both certificates are ignored, so the answer depends on the constructor argument alone. That
  // lets a row combine any pinning result with any signature and certificate situation.
  cv::CodesigningVerificationStatus verify(std::optional<certs::X509Certificate>,
                                           std::optional<certs::X509Certificate>) override {
    const certs::CertificateValidationResults neutral(certs::CertificateChainStatus::Valid, "");
    switch (answer_) {
      case Answer::Accept:
        return cv::CodesigningVerificationStatus(cv::ErrorCode(0), neutral);
      case Answer::Reject: {
        cv::CodesigningVerificationStatus status(cv::ErrorCode(21), neutral);
        // The entry carries only the check label and the certificate label. The expected text in
        // kRejected has more fields, PS, TL, TR and PI, which this strategy doesn't set, so they
        // have to be added by the code that calls it.
        cv::ErrorDescriptor entry(FieldType::CheckLabel, "T1");
        entry.add(FieldType::CertificateLabel, "L");
        cv::ErrorDescriptorTarget(status).addEntry(entry);
        return status;
      }
      case Answer::ThrowLogicError:
        // Leaves the switch for the throw below it. The throw also ends the function for a value
        // outside the enum, so control can't run off the end without a return value.
        break;
    }
    // The text must stay equal to the one in the row OtherExceptionsPassUnloggedAndUnchanged,
    // which compares it with what().
    throw std::logic_error("strategy broke");
  }
  // Shows up as PS=TEST in the expected messages of the rejecting rows.
  std::string getName() override { return "TEST"; }

 private:
  Answer answer_;
};

// The first three values run a ScriptedStrategy inside a PinningVerifier. The last two use the
// overloads that take a FingerprintStore instead.
enum class Pinning { Accept, Reject, ThrowLogicError, StorePinned, StoreUnpinned };
enum class Signature { Good, Wrong };
// ServiceThrows keeps the valid hierarchy and spoils the chain with an empty certificate. The two
// Expired values share the expired leaf and differ only in whether a signing time is passed.
enum class Certificate { Valid, ServiceThrows, ExpiredNoTime, ExpiredInWindow };
// How the call ended. An exception of a type other than the two named here isn't caught by run(),
// and GoogleTest then reports the test as failed.
enum class Outcome { Status, CodesigningException, LogicError };

struct Case {
  const char* name;
  Pinning pinning;
  Signature signature;
  Certificate certificate;
  // Kept as an int because run() casts it to the enum, which lets a row pass 7. The value 3 goes
  // with the SHA-256 signatures that run() makes.
  int digestMethod;
  Outcome outcome;
  // Not compared when the outcome is LogicError, so the 0 in that row has no meaning.
  int code;
  // Error message; "{TL}" and "{TR}" stand for the 20-digit fingerprint
  // prefixes of leaf and root. For exceptions also what().
  std::string errorMessage;
  // Compared only when the call throws; rows that expect a status leave it empty.
  std::string what;
  // The complete texts in the order they were logged. An empty list demands that the call logs
  // nothing on the channel.
  std::vector<std::string> logTexts;
  // Last and with a default, so a row names it only when it differs. It describes the results
  // inside the returned status, not the certificate itself: ExpiredAndSignatureWrong expects Valid
  // here, although its leaf has expired.
  certs::CertificateChainStatus resultsStatus = certs::CertificateChainStatus::Valid;
};

// The signer material shared by all rows: made once, read only.
struct World {
  // The data must stay longer than 100 bytes, since run() flips a bit in the byte at index 100.
  World() : valid(zt::makeHierarchy()), expired(zt::makeHierarchy(expiredOptions())), data(1024) {
    for (std::size_t i = 0; i < data.size(); ++i) {
      // The cast keeps the value modulo 256: index 8 gives 255, and index 9 gives 286, stored as
      // 30.
      data[i] = static_cast<unsigned char>(i * 31 + 7);
    }
  }

  // Static because the constructor calls it in its initializer list, before the World is complete.
  static zt::HierarchyOptions expiredOptions() {
    zt::HierarchyOptions options;
    // The leaf was valid from ten days ago until one day ago. It is expired now, yet the nine days
    // between leave room for a signing time at which it was valid.
    options.leaf.notBefore = zt::Time::fromNow(-10 * zt::kDay);
    options.leaf.notAfter = zt::Time::fromNow(-zt::kDay);
    return options;
  }

  zt::Hierarchy valid;
  zt::Hierarchy expired;
  zt::Bytes data;
};

// Built on the first call and kept until the program ends. No row of the table calls it, so the
// hierarchies are first made when a test runs; that is why the rows hold placeholders and not real
// fingerprints.
const World& world() {
  static const World w;
  return w;
}

// Takes 20 of the 64 hex digits, the first ten bytes of the SHA-256 fingerprint. The result is
// compared as text, so the case of the letters counts.
std::string prefix20(const zt::Cert& cert) {
  return zt::toHex(cert.fingerprint(zt::Digest::Sha256)).substr(0, 20);
}

std::string substitute(std::string text, const std::string& key, const std::string& value) {
  // Each search resumes behind the inserted value, so a value that contained the key couldn't
  // cause an endless loop. In kRejected "{TL}" starts at position 32; after 20 digits are put in,
  // the search goes on from 52.
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

// What one call saw.
struct Result {
  Outcome outcome = Outcome::Status;
  // A code no row expects. If run() never sets it, the result can't be mistaken for success with
  // code 0.
  int code = -1000;
  std::string errorMessage;
  std::string what;
  // Stays empty when the call throws, so it must be tested before it is read.
  std::optional<certs::CertificateValidationResults> results;
};

// The parameter pairs a row with the form of the call: false for the vector, true for the stream.
class VerifyPipeline : public ::testing::TestWithParam<std::tuple<Case, bool>> {
 protected:
  // Turns a row into real inputs, calls the one overload it asks for, and folds the status or the
  // exception into a Result. Log texts are appended to logTexts, so the caller must pass an empty
  // vector.
  Result run(const Case& c, bool asStream, std::vector<std::string>& logTexts) {
    const World& w = world();
    // The test body repeats this choice to work out the expected fingerprints. The two must stay
    // the same.
    const zt::Hierarchy& pki =
        c.certificate == Certificate::ExpiredNoTime || c.certificate == Certificate::ExpiredInWindow
            ? w.expired
            : w.valid;
    const certs::X509Certificate leaf(pki.leaf.pem());
    certs::X509CertificateChain chain;
    for (const auto& intermediate : pki.intermediates) {
      chain.add(certs::X509Certificate(intermediate.pem()));
    }
    if (c.certificate == Certificate::ServiceThrows) {
      chain.add(certs::X509Certificate());  // the service refuses an empty certificate
    }
    certs::TrustStore trustStore;
    // The root goes only into the trust store and the intermediates only into the chain.
    trustStore.addCertificate(certs::X509Certificate(pki.root.pem()));

    zt::Bytes signed_ = w.data;
    if (c.signature == Signature::Wrong) {
      // Only the copy that gets signed is altered; verify() receives the original data. The
      // signature is therefore well formed and made with the right key, but over other bytes:
      // index 100 holds 35 in the data and 34 in the copy.
      signed_[100] ^= 0x01;
    }
    // Made with SHA-256 in each row, also in those that pass digest method 7 to the verifier.
    const zt::Bytes signature = zt::signData(pki.leaf.key(), zt::Digest::Sha256, signed_);

    cv::SigningTime signingTime;
    if (c.certificate == Certificate::ExpiredInWindow) {
      // One hour after the start of the leaf's validity, so about ten days ago and well before its
      // end one day ago. The other rows leave the signing time empty.
      signingTime = leaf.getValidNotBeforeTimePoint() + std::chrono::hours(1);
    }
    // Expired certificates are not allowed, which the row expecting code 5 relies on. With CRL
    // checks and downloads off, no row has to supply CRLs.
    const cv::CodesigningVerificationOptions options(
        utils::SignatureMethod::RSA2048, static_cast<utils::DigestMethod>(c.digestMethod),
        utils::RSAPaddingMode::PKCS1v15Signature,
        certs::CertificateValidationOptions(
            certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::No,
            certs::AllowRevokedCertificate::No, certs::CheckCRL::No, certs::DownloadCRL::No));

    // The switch fills exactly one of these two. The calls below use the store if it is there and
    // otherwise dereference the verifier, so a new Pinning value must fill one of them as well.
    std::optional<cv::PinningVerifier> pinningVerifier;
    std::optional<cv::FingerprintStore> store;
    switch (c.pinning) {
      case Pinning::Accept:
      case Pinning::Reject:
      case Pinning::ThrowLogicError: {
        const auto answer = c.pinning == Pinning::Accept ? ScriptedStrategy::Answer::Accept
                            : c.pinning == Pinning::Reject
                                ? ScriptedStrategy::Answer::Reject
                                : ScriptedStrategy::Answer::ThrowLogicError;
        pinningVerifier.emplace(
            std::vector<std::shared_ptr<cv::IPinningStrategy>>{
                std::make_shared<ScriptedStrategy>(answer)},
            std::nullopt);
        break;
      }
      case Pinning::StorePinned:
        store.emplace();
        store->addFingerprint(zt::toHex(pki.leaf.fingerprint(zt::Digest::Sha256)));
        break;
      case Pinning::StoreUnpinned:
        store.emplace();
        // As long as a SHA-256 fingerprint in hex, but not the leaf's. The store is thus not empty
        // and still fails to match. The caller gets code 9, while the log line for the same call
        // names 21.
        store->addFingerprint(std::string(64, 'A'));
        break;
    }

    // Starts after all the set-up, so that records written while the inputs are built are not
    // counted as the call's.
    zt::LogCapture capture;
    Result result;
    try {
      std::optional<cv::CodesigningVerificationStatus> status;
      std::vector<unsigned char> data = w.data;
      std::istringstream stream(std::string(data.begin(), data.end()));
      if (asStream) {
        // The overloads order their arguments differently: the trust store comes before the
        // fingerprint store, but after the pinning verifier.
        status.emplace(store ? cv::verify<std::istream>(stream, signature, signingTime, leaf, chain,
                                                        trustStore, *store, options)
                             : cv::verify<std::istream>(stream, signature, signingTime, leaf, chain,
                                                        *pinningVerifier, trustStore, options));
      } else {
        status.emplace(store ? cv::verify(data, signature, signingTime, leaf, chain, trustStore,
                                          *store, options)
                             : cv::verify(data, signature, signingTime, leaf, chain,
                                          *pinningVerifier, trustStore, options));
      }
      result.code = status->getErrorCode().value();
      result.errorMessage = status->getErrorMessage();
      result.results = status->getCertificateValidationResults();
      // Holds for each row that returns a status: the flag is true for code 0 and for no other
      // code.
      EXPECT_EQ(status->isProperlyCodesigned(), result.code == 0);
    } catch (const cv::CodesigningException& e) {
      // This handler stands before the one for std::logic_error, so a CodesigningException is
      // recorded as itself whatever its base class is.
      result.outcome = Outcome::CodesigningException;
      result.code = e.getErrorCode().value();
      result.errorMessage = e.getErrorMessage();
      result.what = e.what();
    } catch (const std::logic_error& e) {
      // There is no code to read here, so the result keeps -1000 and the test skips the
      // comparison.
      result.outcome = Outcome::LogicError;
      result.what = e.what();
    }
    for (const auto& record : capture.records()) {
      // Records of other channels are dropped, so what other parts log during the call doesn't
      // disturb the comparison.
      if (record.channel == "foundation::codesigning_verifier") {
        EXPECT_EQ(record.severity, 512);
        logTexts.push_back(record.text);
      }
    }
    return result;
  }
};

TEST_P(VerifyPipeline, GivesTheExpectedOutcomeAndLog) {
  const Case& c = std::get<0>(GetParam());
  const bool asStream = std::get<1>(GetParam());
  std::vector<std::string> logTexts;
  const Result r = run(c, asStream, logTexts);

  const zt::Hierarchy& pki =
      c.certificate == Certificate::ExpiredNoTime || c.certificate == Certificate::ExpiredInWindow
          ? world().expired
          : world().valid;
  // Messages without placeholders, such as "Error 0: ", pass through unchanged.
  const std::string expectedMessage = substitute(
      substitute(c.errorMessage, "{TL}", prefix20(pki.leaf)), "{TR}", prefix20(pki.root));

  EXPECT_EQ(r.outcome, c.outcome);
  if (c.outcome != Outcome::LogicError) {
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.errorMessage, expectedMessage);
  }
  if (c.outcome != Outcome::Status) {
    EXPECT_EQ(r.what, c.what);
  } else {
    ASSERT_TRUE(r.results.has_value());
    EXPECT_EQ(r.results->getCertificateChainStatus(), c.resultsStatus);
    if (c.resultsStatus == certs::CertificateChainStatus::Valid) {
      // Checked also when the call failed for another reason, as in WrongSignatureOnly: results
      // with a Valid status must not carry a message.
      EXPECT_EQ(r.results->getMessage(), "");
    }
  }
  // Compares the whole lists, so an additional, missing or reordered line fails the test.
  EXPECT_EQ(logTexts, c.logTexts);
}

// Shared by rows where pinning rejects and the root is known. CertificateThrowsPinningRejects
// spells out its own text because its TR isn't the root's prefix.
const std::string kRejected = "Error 21: SL=T1,CL=L,PS=TEST,TL={TL},TR={TR},PI=NA";

// Fifteen rows in two forms make 30 tests. Rows with several faults fix which one is reported: a
// pinning rejection (21) comes before a wrong signature (1), and a wrong signature comes before
// both a certificate check that throws (13) and an expired certificate (5). Digest method 7 ends
// in code 12 even when pinning rejects and the certificate check throws.
INSTANTIATE_TEST_SUITE_P(
    Situations, VerifyPipeline,
    ::testing::Combine(
        ::testing::Values(Case{"Valid",
                               Pinning::Accept,
                               Signature::Good,
                               Certificate::Valid,
                               3,
                               Outcome::Status,
                               0,
                               "Error 0: ",
                               "",
                               {}},
                          Case{"WrongSignatureOnly",
                               Pinning::Accept,
                               Signature::Wrong,
                               Certificate::Valid,
                               3,
                               Outcome::Status,
                               1,
                               "Error 1: ",
                               "",
                               {"Invalid artifact: '1'"}},
                          Case{"PinningAndSignatureWrong",
                               Pinning::Reject,
                               Signature::Wrong,
                               Certificate::Valid,
                               3,
                               Outcome::Status,
                               21,
                               kRejected,
                               "",
                               {"Invalid artifact: '21'"}},
                          // The certificate check threw, so pinning saw no root.
                          Case{"CertificateThrowsPinningRejects",
                               Pinning::Reject,
                               Signature::Good,
                               Certificate::ServiceThrows,
                               3,
                               Outcome::Status,
                               21,
                               "Error 21: SL=T1,CL=L,PS=TEST,TL={TL},TR=E3B0C44298FC1C149AFB,PI=NA",
                               "",
                               {"Invalid artifact: '21'"}},
                          Case{"CertificateThrowsPinningPassesSignatureWrong",
                               Pinning::Accept,
                               Signature::Wrong,
                               Certificate::ServiceThrows,
                               3,
                               Outcome::Status,
                               1,
                               "Error 1: ",
                               "",
                               {"Invalid artifact: '1'"}},
                          Case{"CertificateThrowsOthersPass",
                               Pinning::Accept,
                               Signature::Good,
                               Certificate::ServiceThrows,
                               3,
                               Outcome::CodesigningException,
                               13,
                               "Error 13: ",
                               "Invalid artifact: 13",
                               {"Invalid artifact: '13'"}},
                          Case{"ExpiredWithoutSigningTime",
                               Pinning::Accept,
                               Signature::Good,
                               Certificate::ExpiredNoTime,
                               3,
                               Outcome::Status,
                               5,
                               "Error 5: ",
                               "",
                               {"Invalid artifact: '5'"},
                               certs::CertificateChainStatus::Expired},
                          // A failing certificate status ranks after a bad signature.
                          Case{"ExpiredAndSignatureWrong",
                               Pinning::Accept,
                               Signature::Wrong,
                               Certificate::ExpiredNoTime,
                               3,
                               Outcome::Status,
                               1,
                               "Error 1: ",
                               "",
                               {"Invalid artifact: '1'"}},
                          Case{"ExpiredWithSigningTimeInWindow",
                               Pinning::Accept,
                               Signature::Good,
                               Certificate::ExpiredInWindow,
                               3,
                               Outcome::Status,
                               0,
                               "Error 0: ",
                               "",
                               {}},
                          Case{"DigestMethod7",
                               Pinning::Accept,
                               Signature::Good,
                               Certificate::Valid,
                               7,
                               Outcome::CodesigningException,
                               12,
                               "Error 12: ",
                               "Invalid artifact: 12",
                               {"Invalid artifact: '12'"}},
                          Case{"DigestMethod7BeatsPinningAndCertificate",
                               Pinning::Reject,
                               Signature::Good,
                               Certificate::ServiceThrows,
                               7,
                               Outcome::CodesigningException,
                               12,
                               "Error 12: ",
                               "Invalid artifact: 12",
                               {"Invalid artifact: '12'"}},
                          Case{"OtherExceptionsPassUnloggedAndUnchanged",
                               Pinning::ThrowLogicError,
                               Signature::Wrong,
                               Certificate::Valid,
                               3,
                               Outcome::LogicError,
                               0,
                               "",
                               "strategy broke",
                               {}},
                          Case{"FingerprintStorePinned",
                               Pinning::StorePinned,
                               Signature::Good,
                               Certificate::Valid,
                               3,
                               Outcome::Status,
                               0,
                               "Error 0: ",
                               "",
                               {}},
                          Case{"FingerprintStoreUnpinnedReportsNine",
                               Pinning::StoreUnpinned,
                               Signature::Good,
                               Certificate::Valid,
                               3,
                               Outcome::Status,
                               9,
                               "Error 9: ",
                               "",
                               {"Invalid artifact: '21'"}},
                          Case{"FingerprintStoreOtherCodesUnchanged",
                               Pinning::StorePinned,
                               Signature::Wrong,
                               Certificate::Valid,
                               3,
                               Outcome::Status,
                               1,
                               "Error 1: ",
                               "",
                               {"Invalid artifact: '1'"}}),
        ::testing::Bool()),
    [](const auto& info) {
      // GoogleTest wants unique names of letters, digits and underscores, so each row needs its
      // own name and the suffix tells the two forms apart, as in Valid_Stream and Valid_Vector.
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_Stream" : "_Vector");
    });

TEST(VerifyPipelineLog, NothingIsWrittenWhileLoggingIsOff) {
  zt::LogCapture capture;
  auto core = boost::log::core::get();
  // The switch belongs to the logging core shared by the whole process. It is turned on again
  // before the first check, so later tests can still capture records.
  core->set_logging_enabled(false);
  cv::logInvalidArtifact(cv::ErrorCode(21));
  core->set_logging_enabled(true);
  EXPECT_TRUE(capture.texts().empty());
  // The same capture must receive this record. That shows the list above was empty because logging
  // was off and not because the capture didn't work. It also fixes how a negative code is printed.
  cv::logInvalidArtifact(cv::ErrorCode(-1));
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].text, "Invalid artifact: '-1'");
  EXPECT_EQ(capture.records()[0].channel, "foundation::codesigning_verifier");
  EXPECT_EQ(capture.records()[0].severity, 512);
}

TEST(VerifyPipelineStream, StreamIsReadOnlyByTheSignatureCheck) {
  const World& w = world();
  const certs::X509Certificate leaf(w.valid.leaf.pem());
  certs::X509CertificateChain chain;
  chain.add(certs::X509Certificate(w.valid.intermediates.front().pem()));
  certs::TrustStore trustStore;
  trustStore.addCertificate(certs::X509Certificate(w.valid.root.pem()));
  // Pinning accepts, and the chain and the signature are good, so the digest method is the only
  // thing left to make the call fail.
  const cv::PinningVerifier accept(
      {std::make_shared<ScriptedStrategy>(ScriptedStrategy::Answer::Accept)}, std::nullopt);
  const cv::CodesigningVerificationOptions digest7(
      utils::SignatureMethod::RSA2048, static_cast<utils::DigestMethod>(7),
      utils::RSAPaddingMode::PKCS1v15Signature,
      certs::CertificateValidationOptions(
          certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::No,
          certs::AllowRevokedCertificate::No, certs::CheckCRL::No, certs::DownloadCRL::No));
  const zt::Bytes signature = zt::signData(w.valid.leaf.key(), zt::Digest::Sha256, w.data);

  // The signature check ends before reading: the stream is untouched.
  std::istringstream stream(std::string(w.data.begin(), w.data.end()));
  zt::LogCapture capture;
  EXPECT_THROW(cv::verify<std::istream>(stream, signature, std::nullopt, leaf, chain, accept,
                                        trustStore, digest7),
               cv::CodesigningException);
  // tellg() gives -1 on a failed stream and the number of bytes consumed after a read, so 0 rules
  // out both. The check of good() below also rules out a stream that has only reached its end.
  EXPECT_EQ(stream.tellg(), std::streampos(0));
  EXPECT_TRUE(stream.good());
}

}  // namespace
