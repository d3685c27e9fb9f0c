// Bad input through the public API: each row is one hostile or degenerate
// argument to an exported verify overload, with the outcome the library
// must give. None may crash, and none may say "properly codesigned" unless
// the row says so.
#include <gtest/gtest.h>

#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/verify.hpp>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "outcome.hpp"
#include "test_pki.hpp"

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace utils = foundation::crypto::utils;
namespace zt = zy::testing;

namespace {

// Accepts every pair: it shows what the rest of the pipeline decides.
class AcceptingStrategy : public cv::IPinningStrategy {
 public:
  cv::CodesigningVerificationStatus verify(std::optional<certs::X509Certificate>,
                                           std::optional<certs::X509Certificate>) override {
    return cv::CodesigningVerificationStatus(
        cv::ErrorCode(0),
        certs::CertificateValidationResults(certs::CertificateChainStatus::Valid, ""));
  }
  std::string getName() override { return "ACC"; }
};

// The material every row starts from, made once.
struct World {
  World()
      : h(zt::makeHierarchy()),
        selfSigned(zt::makeCert(zt::CertOptions::codeSigningLeaf("Self-signed signer"))),
        data(3000),
        leaf(h.leaf.pem()),
        root(h.root.pem()),
        selfSignedLeaf(selfSigned.pem()) {
    for (std::size_t i = 0; i < data.size(); ++i) {
      data[i] = static_cast<unsigned char>(i * 13 + 5);
    }
    signature = zt::signData(h.leaf.key(), zt::Digest::Sha256, data);
    emptyDataSignature = zt::signData(h.leaf.key(), zt::Digest::Sha256, {});
    selfSignedSignature = zt::signData(selfSigned.key(), zt::Digest::Sha256, data);
    for (const auto& intermediate : h.intermediates) {
      chain.add(certs::X509Certificate(intermediate.pem()));
    }
    trustStore.addCertificate(root);
  }

  zt::Hierarchy h;
  zt::Cert selfSigned;
  zt::Bytes data;
  zt::Bytes signature;
  zt::Bytes emptyDataSignature;
  zt::Bytes selfSignedSignature;
  certs::X509Certificate leaf;
  certs::X509Certificate root;
  certs::X509Certificate selfSignedLeaf;
  certs::X509CertificateChain chain;
  certs::TrustStore trustStore;
};

const World& world() {
  static const World w;
  return w;
}

cv::CodesigningVerificationOptions options() {
  return cv::CodesigningVerificationOptions(
      utils::SignatureMethod::RSA2048, utils::DigestMethod::SHA256,
      utils::RSAPaddingMode::PKCS1v15Signature,
      certs::CertificateValidationOptions(
          certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::No,
          certs::AllowRevokedCertificate::Yes, certs::CheckCRL::No, certs::DownloadCRL::No));
}

cv::PinningVerifier accepting() {
  return cv::PinningVerifier({std::make_shared<AcceptingStrategy>()}, std::nullopt);
}

// One call through the byte-vector overload with a pinning verifier; each
// row changes what it must.
struct Call {
  zt::Bytes data = world().data;
  zt::Bytes signature = world().signature;
  certs::X509Certificate leaf = world().leaf;
  certs::X509CertificateChain chain = world().chain;
  certs::TrustStore trustStore = world().trustStore;
  cv::PinningVerifier pinning = accepting();

  std::string run() {
    return zt::outcomeOf([&] {
      return cv::verify(data, signature, std::nullopt, leaf, chain, pinning, trustStore, options());
    });
  }
};

struct Row {
  const char* name;
  std::function<std::string()> run;
  std::string expected;  // the whole outcome text, or its beginning when it ends with "*"
};

void expectOutcome(const std::string& outcome, const std::string& expected) {
  if (!expected.empty() && expected.back() == '*') {
    EXPECT_EQ(outcome.substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1))
        << outcome;
  } else {
    EXPECT_EQ(outcome, expected);
  }
}

std::vector<Row> rows() {
  return {
      {"Baseline", [] { return Call{}.run(); }, "status 0 Error 0: "},
      {"EmptySignature",
       [] {
         Call c;
         c.signature.clear();
         return c.run();
       },
       "status 1 Error 1: "},
      {"SignatureLongerThanModulus",
       [] {
         Call c;
         c.signature.push_back(0);
         return c.run();
       },
       "status 1 Error 1: "},
      {"SignatureOfModulusLengthAllOnes",
       [] {
         Call c;
         c.signature.assign(c.signature.size(), 0xFF);
         return c.run();
       },
       "status 1 Error 1: "},
      {"EmptyDataAgainstSignatureOfOtherData",
       [] {
         Call c;
         c.data.clear();
         return c.run();
       },
       "status 1 Error 1: "},
      {"EmptyDataWithItsOwnSignature",
       [] {
         Call c;
         c.data.clear();
         c.signature = world().emptyDataSignature;
         return c.run();
       },
       "status 0 Error 0: "},
      {"EmptyLeafWithAcceptingPinning",
       [] {
         Call c;
         c.leaf = certs::X509Certificate();
         return c.run();
       },
       "exception 12 Invalid artifact: 12"},
      {"EmptyLeafWithFingerprintStore",
       [] {
         Call c;
         cv::FingerprintStore store;
         store.addFingerprint(zt::toHex(world().h.leaf.fingerprint(zt::Digest::Sha256)));
         return zt::outcomeOf([&] {
           return cv::verify(c.data, c.signature, std::nullopt, certs::X509Certificate(), c.chain,
                             c.trustStore, store, options());
         });
       },
       "other Cannot compute the fingerprint of a certificate without content"},
      {"ChainHoldingOnlyTheLeaf",
       [] {
         Call c;
         c.chain = certs::X509CertificateChain();
         c.chain.add(c.leaf);
         return c.run();
       },
       "status 6 Error 6: "},
      {"ChainHoldingTheLeafAndTheIntermediates",
       [] {
         Call c;
         c.chain.add(c.leaf);
         return c.run();
       },
       "status 0 Error 0: "},
      // The path through the chain ends at an untrusted root; the
      // alternative path without it ends at the leaf, which the caller
      // trusts, and pinning refuses an anchor that is not self-signed.
      {"TrustStoreHoldingOnlyTheLeaf",
       [] {
         Call c;
         c.trustStore = certs::TrustStore();
         c.trustStore.addCertificate(c.leaf);
         return c.run();
       },
       "status 21 Error 21: SL=IP1,CL=R,PS=ACC,PS=ACC,TL=*"},
      {"TrustStoreHoldingOnlyTheLeafWithoutChain",
       [] {
         Call c;
         c.trustStore = certs::TrustStore();
         c.trustStore.addCertificate(c.leaf);
         c.chain = certs::X509CertificateChain();
         return c.run();
       },
       "status 21 Error 21: SL=IP1,CL=R,PS=ACC,PS=ACC,TL=*"},
      {"SelfSignedLeafNotTrusted",
       [] {
         Call c;
         c.leaf = world().selfSignedLeaf;
         c.signature = world().selfSignedSignature;
         return c.run();
       },
       "status 6 Error 6: "},
      {"SelfSignedLeafInTheTrustStore",
       [] {
         Call c;
         c.leaf = world().selfSignedLeaf;
         c.signature = world().selfSignedSignature;
         c.chain = certs::X509CertificateChain();
         c.trustStore = certs::TrustStore();
         c.trustStore.addCertificate(c.leaf);
         return c.run();
       },
       "status 11 Error 11: "},
      {"PinningVerifierWithOnlyAnEmptyPointer",
       [] {
         Call c;
         c.pinning = cv::PinningVerifier({nullptr}, std::nullopt);
         return c.run();
       },
       "status 21 Error 21: SL=NS,TL=*"},
      {"PinningVerifierWithAnEmptyPointerBeforeAnAcceptingStrategy",
       [] {
         Call c;
         c.pinning =
             cv::PinningVerifier({nullptr, std::make_shared<AcceptingStrategy>()}, std::nullopt);
         return c.run();
       },
       "status 0 Error 0: "},
      {"EmptyTrustStore",
       [] {
         Call c;
         c.trustStore = certs::TrustStore();
         return c.run();
       },
       "status 6 Error 6: "},
  };
}

TEST(BadInput, EachRowGivesItsDefinedOutcome) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const std::string outcome = row.run();
    expectOutcome(outcome, row.expected);
  }
}

// Streams that cannot be read: the signature over the empty input must not
// verify either, or a read failure would pass for empty data.
std::string verifyStream(std::istream& stream, const zt::Bytes& signature) {
  const World& w = world();
  const cv::PinningVerifier pinning = accepting();
  return zt::outcomeOf([&] {
    return cv::verify(stream, signature, std::nullopt, w.leaf, w.chain, pinning, w.trustStore,
                      options());
  });
}

TEST(BadInput, UnreadableStreams) {
  const World& w = world();
  struct Expected {
    const zt::Bytes* signature;
    const char* missing;
    const char* closed;
    const char* failed;
    const char* bad;
  };
  // A stream that reports an error cannot be digested (18). A closed file
  // stream reports none: it reads as empty, so only a signature over the
  // empty input verifies with it, exactly as with any empty stream.
  const Expected rows[] = {
      {&w.signature, "exception 18 Invalid artifact: 18", "status 1 Error 1: ",
       "exception 18 Invalid artifact: 18", "exception 18 Invalid artifact: 18"},
      {&w.emptyDataSignature, "exception 18 Invalid artifact: 18", "status 0 Error 0: ",
       "exception 18 Invalid artifact: 18", "exception 18 Invalid artifact: 18"},
  };
  for (const Expected& row : rows) {
    SCOPED_TRACE(row.signature == &w.signature ? "signature over the data"
                                               : "signature over nothing");
    std::ifstream missing("/nonexistent/zy-bad-input", std::ios::binary);
    EXPECT_EQ(verifyStream(missing, *row.signature), row.missing);

    const zt::TempDir dir;
    std::ifstream closed(dir.write("data", w.data), std::ios::binary);
    closed.close();
    EXPECT_EQ(verifyStream(closed, *row.signature), row.closed);

    std::istringstream failed(std::string(w.data.begin(), w.data.end()));
    failed.setstate(std::ios::failbit);
    EXPECT_EQ(verifyStream(failed, *row.signature), row.failed);

    std::istringstream bad(std::string(w.data.begin(), w.data.end()));
    bad.setstate(std::ios::badbit);
    EXPECT_EQ(verifyStream(bad, *row.signature), row.bad);
  }
  // The same bytes through a good stream verify: the rows above fail for the
  // stream alone.
  std::istringstream good(std::string(w.data.begin(), w.data.end()));
  EXPECT_EQ(verifyStream(good, w.signature), "status 0 Error 0: ");
}

}  // namespace
