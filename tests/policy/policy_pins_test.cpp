// Each key of a signer accepts the certificates it names and rejects the
// others, through the data form of verify under a policy; and the data
// form's signing time, trust anchors and requirements.
#include <gtest/gtest.h>

#include <codesigning_verifier/policy.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "publisher_pki.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace utils = foundation::crypto::utils;
namespace zt = zy::testing;

// Each test reads the one PublisherPki behind pki_, which exists between SetUpTestSuite and
// TearDownTestSuite. The tests must leave it unchanged, since a certificate altered in one would
// change the result of those that run after it.
class PolicyPins : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new zt::PublisherPki(zt::PublisherPki::make()); }
  static void TearDownTestSuite() { delete pki_; }

  // The method has to fit the key that made the signature, so codeOf and the report test derive it
  // from the leaf's size. CRL checks and downloads are off, which keeps every expected code
  // independent of revocation data.
  static cv::CodesigningVerificationOptions options(utils::SignatureMethod method) {
    return cv::CodesigningVerificationOptions(
        method, utils::DigestMethod::SHA256, utils::RSAPaddingMode::PKCS1v15Signature,
        certs::CertificateValidationOptions(
            certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::No,
            certs::AllowRevokedCertificate::No, certs::CheckCRL::No, certs::DownloadCRL::No));
  }

  // The code of verify over data signed by `leaf` (issued by main's
  // intermediate unless `h` says otherwise), with `extra` added to the chain.
  static int codeOf(const std::string& policyText, const zt::Cert& leaf,
                    const zt::Hierarchy* h = nullptr, cv::SigningTime signingTime = std::nullopt,
                    const std::vector<zt::Cert>& extra = {},
                    const certs::TrustStore* store = nullptr) {
    // `h` supplies the chain and, when `store` is null, the trusted root, but not the leaf. The
    // rotated and weak leaves therefore go with a null `h`, because main's intermediate issued
    // them too.
    const zt::Hierarchy& from = h != nullptr ? *h : pki_->main;
    std::vector<unsigned char> data{'p', 'o', 'l', 'i', 'c', 'y'};
    const auto signature = zt::signData(leaf.key(), zt::Digest::Sha256, data);
    certs::X509CertificateChain chain(zt::chainPemOf(from));
    // The extra certificates are appended after the hierarchy's own chain. They are only offered
    // to verify; nothing here says that they belong to the leaf's path.
    for (const zt::Cert& certificate : extra) {
      chain.add(certs::X509Certificate(certificate.pem()));
    }
    // Trusting the root of the same hierarchy by default means that a rejection comes from the
    // policy and not from a missing anchor. A test of the anchors themselves passes its own store.
    const certs::TrustStore trust = store != nullptr ? *store : zt::trustStoreOf(from.root);
    // Only two sizes are told apart: 4096 bits select RSA4096 and any other size selects RSA2048.
    // A leaf with a third key size needs its own case here.
    const utils::SignatureMethod method = leaf.key().bits() == 4096
                                              ? utils::SignatureMethod::RSA4096
                                              : utils::SignatureMethod::RSA2048;
    // A failure may come back as a status or as an exception, and both are folded into one number
    // that the tests compare. The policy text is parsed inside the try as well, so a
    // CodesigningException from parsing also ends up as its code. Other exceptions leave the
    // function and fail the test.
    try {
      return cv::verify(data, signature, signingTime, certs::X509Certificate(leaf.pem()), chain,
                        cv::VerificationPolicy::fromText(policyText), trust, options(method))
          .getErrorCode()
          .value();
    } catch (const cv::CodesigningException& e) {
      return e.getErrorCode().value();
    }
  }

  // The rows on eku and policies put this table in front of their own. It matches main's root, so
  // a 21 in such a row is due to the key under test.
  static std::string rootPin() {
    return "[signer.root]\nsha256 = [\"" + zt::fingerprintOf(pki_->main.root) + "\"]\n";
  }

  static zt::PublisherPki* pki_;
};

zt::PublisherPki* PolicyPins::pki_ = nullptr;

// Takes the digits in pairs, puts a colon before each pair but the first, then lowers the case.
// "AB12CD" becomes "ab:12:cd", and a SHA-256 print of 64 digits becomes 95 characters: 32 pairs
// and 31 colons. An empty string stays empty.
std::string colonForm(const std::string& fingerprint) {
  std::string out;
  for (std::size_t i = 0; i < fingerprint.size(); i += 2) {
    out += (i == 0 ? "" : ":") + fingerprint.substr(i, 2);
  }
  for (char& c : out) {
    // std::tolower is undefined for negative values other than EOF, and char may be signed, hence
    // the cast to unsigned char first. Digits and colons come back as they were.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The leaf, chain, data and trusted root are the same for every row and only the signer text
// changes, so the policy alone decides between 0 (accepted) and 21 (no signer matches).
TEST_F(PolicyPins, EachKeyAcceptsWhatItNamesAndRejectsTheRest) {
  const zt::Hierarchy& main = pki_->main;
  const std::string leafPrint = zt::fingerprintOf(main.leaf);
  const std::string intermediatePrint = zt::fingerprintOf(main.intermediates.back());
  const std::string rootPrint = zt::fingerprintOf(main.root);
  // Most accepting rows stand beside near misses that fix how a key compares. Values in sha256 and
  // policies lists are alternatives: the root's print together with the leaf's accepts, the root's
  // alone does not. Values in eku and attributes in subject must all be present, so codeSigning
  // with timeStamping is rejected for a leaf that has only the first.
  const struct {
    const char* what;
    std::string signer;  // the [[signer]] body
    int code;
  } cases[] = {
      {"leaf sha256", "[signer.leaf]\nsha256 = [\"" + leafPrint + "\"]\n", 0},
      {"leaf sha256, lower case with colons",
       "[signer.leaf]\nsha256 = [\"" + colonForm(leafPrint) + "\"]\n", 0},
      {"leaf sha256, one of two",
       "[signer.leaf]\nsha256 = [\"" + rootPrint + "\", \"" + leafPrint + "\"]\n", 0},
      {"leaf sha256 of another certificate", "[signer.leaf]\nsha256 = [\"" + rootPrint + "\"]\n",
       21},
      {"leaf subject, every attribute listed",
       "[signer.leaf]\nsubject = { O = \"Example Corp\", CN = \"Example Release\" }\n", 0},
      {"leaf subject, one attribute differs",
       "[signer.leaf]\nsubject = { O = \"Example Corp\", CN = \"Example Release 2\" }\n", 21},
      {"leaf subject, a part of the attribute", "[signer.leaf]\nsubject = { CN = \"Example\" }\n",
       21},
      {"leaf subject, letter case differs", "[signer.leaf]\nsubject = { O = \"example corp\" }\n",
       21},
      {"leaf subject, attribute it lacks", "[signer.leaf]\nsubject = { OU = \"Example Corp\" }\n",
       21},
      {"leaf issuer", "[signer.leaf]\nissuer = { CN = \"Example Code Signing CA\" }\n", 0},
      {"leaf issuer, a part of the attribute",
       "[signer.leaf]\nissuer = { CN = \"Example Code Signing\" }\n", 21},
      {"leaf issuer naming the root", "[signer.leaf]\nissuer = { CN = \"Example Root CA\" }\n", 21},
      {"leaf eku", rootPin() + "[signer.leaf]\neku = [\"codeSigning\"]\n", 0},
      {"leaf eku, all must be listed",
       rootPin() + "[signer.leaf]\neku = [\"codeSigning\", \"timeStamping\"]\n", 21},
      {"leaf policies, any of",
       rootPin() + "[signer.leaf]\npolicies = [\"1.2.3.4\", \"" + zt::kPublisherPolicy + "\"]\n",
       0},
      {"leaf policies, none listed", rootPin() + "[signer.leaf]\npolicies = [\"1.2.3.4\"]\n", 21},
      {"intermediate sha256", "[signer.intermediate]\nsha256 = [\"" + intermediatePrint + "\"]\n",
       0},
      {"intermediate pin on the leaf", "[signer.intermediate]\nsha256 = [\"" + leafPrint + "\"]\n",
       21},
      {"intermediate pin on the root", "[signer.intermediate]\nsha256 = [\"" + rootPrint + "\"]\n",
       21},
      {"intermediate subject",
       "[signer.intermediate]\nsubject = { CN = \"Example Code Signing CA\" }\n", 0},
      {"root sha256", rootPin(), 0},
      {"root sha256 of the intermediate",
       "[signer.root]\nsha256 = [\"" + intermediatePrint + "\"]\n", 21},
      {"root subject", "[signer.root]\nsubject = { CN = \"Example Root CA\", C = \"US\" }\n", 0},
      {"root issuer (itself)", "[signer.root]\nissuer = { CN = \"Example Root CA\" }\n", 0},
      {"every key of one table must match",
       "[signer.leaf]\nsha256 = [\"" + leafPrint + "\"]\nsubject = { CN = \"Other\" }\n", 21},
      {"every table of one signer must match",
       "[signer.leaf]\nsha256 = [\"" + leafPrint + "\"]\n[signer.root]\nsha256 = [\"" +
           intermediatePrint + "\"]\n",
       21},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ does not stop the loop, so the trace is what tells which row a failure belongs to.
    SCOPED_TRACE(c.what);
    // The header goes in front here because a TOML table such as [signer.leaf] belongs to the
    // latest [[signer]] element before it.
    EXPECT_EQ(codeOf("[[signer]]\n" + c.signer, main.leaf), c.code);
  }
}

TEST_F(PolicyPins, AnyOfSeveralSignersAccepts) {
  // The second [signer.leaf] is not a duplicate table, since it belongs to the second [[signer]].
  // The three leaves below share intermediate and root, so only the fingerprints can tell them
  // apart.
  const std::string policy = "[[signer]]\nname = \"old\"\n[signer.leaf]\nsha256 = [\"" +
                             zt::fingerprintOf(pki_->main.leaf) +
                             "\"]\n[[signer]]\nname = \"new\"\n[signer.leaf]\nsha256 = [\"" +
                             zt::fingerprintOf(pki_->rotatedLeaf) + "\"]\n";
  EXPECT_EQ(codeOf(policy, pki_->main.leaf), 0);
  EXPECT_EQ(codeOf(policy, pki_->rotatedLeaf), 0);
  // The weak leaf has an RSA-2048 key just like the accepted rotated leaf, so the rejection comes
  // from its unlisted fingerprint and not from its key size.
  EXPECT_EQ(codeOf(policy, pki_->weakLeaf), 21);
}

// The intermediate pin looks at the accepted path only: a certificate that
// the chain text carries beside it does not count.
TEST_F(PolicyPins, IntermediatePinIgnoresCertificatesOffThePath) {
  const std::string policy = "[[signer]]\n[signer.intermediate]\nsubject = { CN = \"Other CA\" }\n";
  EXPECT_EQ(
      codeOf(policy, pki_->main.leaf, nullptr, std::nullopt, {pki_->other.intermediates.back()}),
      21);
  // The counterpart: the same pin accepts once "Other CA" really issued the leaf. Without it, the
  // 21 above could also come from a pin that matches nothing.
  EXPECT_EQ(codeOf(policy, pki_->other.leaf, &pki_->other), 0);
}

TEST_F(PolicyPins, PolicyRootsReplaceTheCallersTrustStore) {
  // The directory has to outlive the codeOf calls below, because each of them parses the policy
  // text anew and that text names roots.pem by its path.
  const zt::TempDir dir;
  dir.write("roots.pem", pki_->main.root.pem());
  const std::string signer = "[[signer]]\n[signer.leaf]\nsubject = { O = \"Example Corp\" }\n";
  const std::string withRoots =
      signer + "[trust]\nroots = [\"" + (dir.path() / "roots.pem").string() + "\"]\n";
  const certs::TrustStore otherRoot = zt::trustStoreOf(pki_->other.root);
  // The signer matches main's leaf, so the expected code is 6 for an untrusted root and not 21 for
  // a signer mismatch.
  EXPECT_EQ(codeOf(signer, pki_->main.leaf, nullptr, std::nullopt, {}, &otherRoot), 6)
      << "the caller's store without the policy's roots";
  EXPECT_EQ(codeOf(withRoots, pki_->main.leaf, nullptr, std::nullopt, {}, &otherRoot), 0);
  // A [[signer]] after [trust] adds a second signer to the policy. Code 6 is expected again, which
  // shows that the trust anchor fails here and not the choice of signer.
  const std::string eitherPublisher =
      withRoots + "[[signer]]\n[signer.leaf]\nsubject = { O = \"Test PKI\" }\n";
  EXPECT_EQ(codeOf(eitherPublisher, pki_->other.leaf, &pki_->other, std::nullopt, {}, &otherRoot),
            6)
      << "the caller's roots do not count beside the policy's";
}

TEST_F(PolicyPins, CallersSigningTimeStandsForAVerifiedTimestamp) {
  // Read once, so that the policy's date and the instants below stay consistent even if midnight
  // UTC passes while the test runs.
  const std::int64_t today = zt::startOfToday();
  const std::string policy = "[[signer]]\nnot_after = " + zt::tomlDate(today - zt::kDay) +
                             "\n[signer.leaf]\nsubject = { O = \"Example Corp\" }\n"
                             "[requirements]\ntimestamp = \"required\"\n";
  using Clock = std::chrono::system_clock;
  // The duration is spelled out as nanoseconds because system_clock's own may be coarser on some
  // platforms, and the 999999999 below would then be cut off.
  const auto at = [](std::int64_t seconds, std::int64_t nanoseconds = 0) {
    return cv::SigningTime(std::chrono::time_point<Clock, std::chrono::nanoseconds>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
  };
  EXPECT_EQ(codeOf(policy, pki_->main.leaf), 21) << "no signing time: no time-stamp";
  // not_after is yesterday's date and covers that whole day. The leaf has been valid for 30 days
  // and its CAs for 60, so this instant lies within every validity period and only not_after is
  // tested.
  EXPECT_EQ(codeOf(policy, pki_->main.leaf, nullptr, at(today - 1, 999999999)), 0)
      << "the last nanosecond of not_after's day";
  // One nanosecond later the day is over, and the same policy rejects.
  EXPECT_EQ(codeOf(policy, pki_->main.leaf, nullptr, at(today)), 21);
}

TEST_F(PolicyPins, MinimumRsaBitsHoldsForEveryCertificateOfThePath) {
  const std::string signer = "[[signer]]\n[signer.leaf]\nsubject = { O = \"Example Corp\" }\n";
  // The limit is inclusive: the CAs have exactly 3072 bits and pass. The weak leaf fails the same
  // limit with 2048 bits, and with code 11, which keeps it apart from a signer mismatch.
  EXPECT_EQ(codeOf(signer + "[requirements]\nmin_rsa_bits = 3072\n", pki_->main.leaf), 0);
  EXPECT_EQ(codeOf(signer + "[requirements]\nmin_rsa_bits = 3072\n", pki_->weakLeaf), 11);
  EXPECT_EQ(codeOf(signer + "[requirements]\nmin_rsa_bits = 4096\n", pki_->main.leaf), 11)
      << "the CAs' keys have 3072 bits";
}

// The report of the data form: the policy's digest, the signer that
// accepted, the failed pinning check's reason.
TEST_F(PolicyPins, ReportCarriesTheDigestAndTheSigner) {
  const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(
      "[[signer]]\nname = \"release\"\n[signer.leaf]\nsha256 = [\"" +
      zt::fingerprintOf(pki_->main.leaf) + "\"]\n");
  std::vector<unsigned char> data{'x'};
  const auto report = [&](const zt::Cert& leaf) {
    const auto signature = zt::signData(leaf.key(), zt::Digest::Sha256, data);
    return cv::reportSignedData(
        data, signature, std::nullopt, certs::X509Certificate(leaf.pem()),
        certs::X509CertificateChain(zt::chainPemOf(pki_->main)), policy,
        zt::trustStoreOf(pki_->main.root),
        options(leaf.key().bits() == 4096 ? utils::SignatureMethod::RSA4096
                                          : utils::SignatureMethod::RSA2048));
  };
  const cv::VerificationReport accepted = report(pki_->main.leaf);
  EXPECT_TRUE(accepted.isProperlyCodesigned());
  EXPECT_EQ(accepted.policy.policyDigest, policy.digest());
  EXPECT_EQ(accepted.policy.policySigner, "release");
  EXPECT_EQ(accepted.policy.trustStore, "caller");

  const cv::VerificationReport rejected = report(pki_->rotatedLeaf);
  EXPECT_EQ(rejected.code.value(), 21);
  EXPECT_EQ(rejected.policy.policyDigest, policy.digest());
  EXPECT_EQ(rejected.policy.policySigner, "");
  for (const cv::CheckResult& check : rejected.checks) {
    if (check.id == "pinning") {
      EXPECT_EQ(check.reason, "pinning.signer-mismatch");
      // Which certificate's attribute was compared with what, in words and
      // as fields.
      EXPECT_EQ(check.text.find("signer \"release\": the leaf's SHA-256 fingerprint is " +
                                zt::fingerprintOf(pki_->rotatedLeaf) + ", the policy wants " +
                                zt::fingerprintOf(pki_->main.leaf) + " (signer SHA-256 "),
                0u)
          << check.text;
    }
  }
  ASSERT_EQ(rejected.pinningMismatches.size(), 1u);
  const cv::PinningMismatch& mismatch = rejected.pinningMismatches.front();
  EXPECT_EQ(mismatch.signer, "release");
  EXPECT_TRUE(mismatch.policySigner);
  EXPECT_EQ(mismatch.certificate, "leaf");
  EXPECT_EQ(mismatch.attribute, "sha256");
  EXPECT_EQ(mismatch.found, std::vector<std::string>{zt::fingerprintOf(pki_->rotatedLeaf)});
  EXPECT_EQ(mismatch.wanted, std::vector<std::string>{zt::fingerprintOf(pki_->main.leaf)});
  EXPECT_EQ(mismatch.match, "any");
  EXPECT_EQ(mismatch.signingTime, "");
  EXPECT_TRUE(accepted.pinningMismatches.empty());
}

}  // namespace
