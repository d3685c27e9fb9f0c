// Signed files under policies whose revocation is "ocsp" or "any": OCSP
// responses named by ocsp_files or added by the caller settle the
// certificates below the anchor, judged against the verified signing time
// by the same rule as CRL entries.
#include <gtest/gtest.h>

#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/revocation_evidence.hpp>
#include <optional>
#include <string>
#include <vector>

#include "publisher_pki.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace zt = zy::testing;
namespace fs = std::filesystem;

constexpr std::int64_t kHour = 3600;

const cv::CheckResult& checkOf(const cv::VerificationReport& report, const std::string& id) {
  for (const cv::CheckResult& check : report.checks) {
    if (check.id == id) {
      return check;
    }
  }
  throw std::runtime_error("no check " + id);
}

class PolicyOcsp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new zt::PublisherPki(zt::PublisherPki::make());
    dir_ = new zt::TempDir();
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete pki_;
  }

  // A response of `issuer` about `subject`: good, or revoked as `how` says.
  struct Revoked {
    std::int64_t at;
    std::optional<int> reason;
  };
  static zt::Bytes response(const zt::Cert& subject, const zt::Cert& issuer,
                            const std::optional<Revoked>& how,
                            zt::OcspStatus status = zt::OcspStatus::Good) {
    zt::OcspOptions o;
    o.status = how ? zt::OcspStatus::Revoked : status;
    if (how) {
      o.revocationTime = zt::Time::at(static_cast<std::time_t>(how->at));
      o.reason = how->reason;
    }
    return zt::makeOcspResponse(subject, issuer, issuer, o);
  }

  static zt::PublisherPki* pki_;
  static zt::TempDir* dir_;
};

zt::PublisherPki* PolicyOcsp::pki_ = nullptr;
zt::TempDir* PolicyOcsp::dir_ = nullptr;

constexpr const char* kSigner = "[[signer]]\n[signer.leaf]\nsubject = { O = \"Example Corp\" }\n";

TEST_F(PolicyOcsp, RevocationBeforeAndAfterTheTimestamp) {
  const std::int64_t genTime = static_cast<std::int64_t>(std::time(nullptr)) - 2 * zt::kDay;
  const fs::path stamped = zt::signedFile(*dir_, "ocsp-stamped", pki_->main, &pki_->tsa, genTime);
  const fs::path unstamped = zt::signedFile(*dir_, "ocsp-unstamped", pki_->main);
  const certs::TrustStore store = zt::trustStoreOf(pki_->main.root);
  constexpr int kKeyCompromise = 1, kSuperseded = 4;
  const struct {
    const char* what;
    const fs::path& file;
    std::optional<Revoked> leaf;
    std::optional<Revoked> tsa;
    bool leafAnswered;
    int code;
    const char* timestampReason;
  } cases[] = {
      {"all good", stamped, {}, {}, true, 0, "ok"},
      {"leaf superseded after G",
       stamped,
       Revoked{genTime + kHour, kSuperseded},
       {},
       true,
       0,
       "ok"},
      {"leaf superseded before G",
       stamped,
       Revoked{genTime - kHour, kSuperseded},
       {},
       true,
       3,
       "ok"},
      {"leaf key compromised after G",
       stamped,
       Revoked{genTime + kHour, kKeyCompromise},
       {},
       true,
       3,
       "ok"},
      {"leaf superseded, no time-stamp",
       unstamped,
       Revoked{genTime + kHour, kSuperseded},
       {},
       true,
       3,
       "timestamp.absent"},
      // With the leaf superseded after G: the file stands only while its
      // time-stamp does.
      {"TSA key compromised after G", stamped, Revoked{genTime + kHour, kSuperseded},
       Revoked{genTime + kHour, kKeyCompromise}, true, 3, "timestamp.tsa-revoked"},
      {"TSA superseded after G", stamped, Revoked{genTime + kHour, kSuperseded},
       Revoked{genTime + kHour, kSuperseded}, true, 0, "ok"},
      {"TSA superseded before G", stamped, Revoked{genTime + kHour, kSuperseded},
       Revoked{genTime - kHour, kSuperseded}, true, 3, "timestamp.tsa-revoked"},
      {"no answer for the leaf", stamped, {}, {}, false, 4, "ok"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string prefix = "ocsp-" + std::to_string(n++);
    std::string files;
    const auto add = [&](const std::string& name, const zt::Bytes& der) {
      dir_->write(prefix + "-" + name, der);
      files += std::string(files.empty() ? "" : ", ") + "\"" + prefix + "-" + name + "\"";
    };
    if (c.leafAnswered) {
      add("leaf.der", response(pki_->main.leaf, pki_->main.intermediates.back(), c.leaf));
    }
    add("ca.der", response(pki_->main.intermediates.back(), pki_->main.root, std::nullopt));
    add("tsa.der", response(pki_->tsa, pki_->main.root, c.tsa));
    const auto policyFile = dir_->write(prefix + ".toml", std::string(kSigner) +
                                                              "[requirements]\nrevocation = "
                                                              "\"any\"\nocsp_files = [" +
                                                              files + "]\n");
    const cv::VerificationPolicy policy = cv::VerificationPolicy::fromFile(policyFile.string());
    const cv::VerificationReport report =
        cv::reportCodesignedBinary(zt::libraryPath(c.file), policy, store);
    EXPECT_EQ(report.code.value(), c.code)
        << checkOf(report, "certificate").text << " / " << checkOf(report, "timestamp").text;
    EXPECT_EQ(checkOf(report, "timestamp").reason, c.timestampReason)
        << checkOf(report, "timestamp").text;
  }
}

TEST_F(PolicyOcsp, ResponsesAddedByTheCallerCountAndChangeNoDigest) {
  const fs::path unstamped = zt::signedFile(*dir_, "ocsp-added", pki_->main);
  const certs::TrustStore store = zt::trustStoreOf(pki_->main.root);
  const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(
      std::string(kSigner) + "[requirements]\nrevocation = \"ocsp\"\n");
  EXPECT_EQ(cv::reportCodesignedBinary(zt::libraryPath(unstamped), policy, store).code.value(), 4);
  const cv::VerificationPolicy added = cv::withOcspResponses(
      policy, {response(pki_->main.leaf, pki_->main.intermediates.back(), std::nullopt),
               response(pki_->main.intermediates.back(), pki_->main.root, std::nullopt)});
  EXPECT_EQ(added.digest(), policy.digest());
  const cv::VerificationReport report =
      cv::reportCodesignedBinary(zt::libraryPath(unstamped), added, store);
  EXPECT_EQ(report.code.value(), 0) << checkOf(report, "certificate").text;

  const cv::VerificationPolicy crlOnly = cv::VerificationPolicy::fromText(
      std::string(kSigner) + "[requirements]\nrevocation = \"crl\"\n");
  for (const auto& [what, base, responses, message] :
       {std::tuple{"a CRL policy", crlOnly, std::vector<zt::Bytes>{zt::Bytes{0x30}},
                   "OCSP responses need a policy whose revocation is \"ocsp\" or \"any\""},
        std::tuple{"garbage", policy, std::vector<zt::Bytes>{zt::Bytes{0x30, 0x00}},
                   "OCSP response 1 is not a DER OCSP response of at most 1 MiB"}}) {
    SCOPED_TRACE(what);
    try {
      cv::withOcspResponses(base, responses);
      ADD_FAILURE() << "accepted";
    } catch (const cv::PolicyError& e) {
      EXPECT_STREQ(e.what(), message);
      EXPECT_EQ(e.line(), 0u);
    }
  }
}

TEST_F(PolicyOcsp, TheReportListsEachCertificatesEvidenceOrWhatIsMissing) {
  const fs::path unstamped = zt::signedFile(*dir_, "ocsp-listed", pki_->main);
  const certs::TrustStore store = zt::trustStoreOf(pki_->main.root);
  const zt::Cert& issuer = pki_->main.intermediates.back();
  const std::string leafSubject = certs::X509Certificate(pki_->main.leaf.der()).getSubjectName();
  const std::string policyText = std::string(kSigner) + "[requirements]\nrevocation = \"any\"\n";
  const zt::Bytes leafResponse = response(pki_->main.leaf, issuer, std::nullopt);
  const zt::Bytes caResponse = response(issuer, pki_->main.root, std::nullopt);
  const auto idsOf = [](const cv::VerificationReport& report) {
    std::string ids;
    for (const cv::CheckResult& check : report.checks) {
      ids += (ids.empty() ? "" : " ") + check.id;
    }
    return ids;
  };
  {
    SCOPED_TRACE("settled");
    const cv::VerificationReport report = cv::reportCodesignedBinary(
        zt::libraryPath(unstamped),
        cv::withOcspResponses(cv::VerificationPolicy::fromText(policyText),
                              {leafResponse, caResponse}),
        store);
    ASSERT_EQ(report.code.value(), 0) << checkOf(report, "certificate").text;
    EXPECT_EQ(idsOf(report), "file timestamp certificate revocation pinning signature");
    const cv::CheckResult& check = checkOf(report, "revocation");
    EXPECT_EQ(check.outcome, cv::CheckOutcome::Passed);
    EXPECT_EQ(check.text.rfind("depth 0 \"" + leafSubject +
                                   "\": good (the given OCSP response 1, "
                                   "thisUpdate ",
                               0),
              0u)
        << check.text;
    ASSERT_EQ(report.revocation.size(), 3u);
    const struct {
      const char* status;
      const char* evidence;
      const char* source;
    } expected[] = {{"good", "file-ocsp", "OCSP response 1"},
                    {"good", "file-ocsp", "OCSP response 2"},
                    {"not-checked", "not-needed", ""}};
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(report.revocation[i].depth, static_cast<int>(i));
      EXPECT_EQ(report.revocation[i].status, expected[i].status);
      EXPECT_EQ(report.revocation[i].evidence, expected[i].evidence);
      EXPECT_EQ(report.revocation[i].source, expected[i].source);
      EXPECT_EQ(report.revocation[i].thisUpdate.has_value(), i < 2);
    }
    EXPECT_EQ(report.revocation[0].subject, leafSubject);
  }
  {
    SCOPED_TRACE("nothing for the leaf");
    const cv::VerificationReport report = cv::reportCodesignedBinary(
        zt::libraryPath(unstamped),
        cv::withOcspResponses(cv::VerificationPolicy::fromText(policyText), {caResponse}), store);
    ASSERT_EQ(report.code.value(), 4);
    const cv::CheckResult& check = checkOf(report, "revocation");
    EXPECT_EQ(check.outcome, cv::CheckOutcome::Failed);
    EXPECT_EQ(check.reason, "revocation.missing");
    ASSERT_FALSE(report.revocation.empty());
    EXPECT_EQ(report.revocation[0].status, "unknown");
    const std::string missing = "no CRL from the issuer of \"" + leafSubject + "\" (depth 0)";
    EXPECT_EQ(report.revocation[0].missing.rfind(missing, 0), 0u) << report.revocation[0].missing;
    EXPECT_NE(check.text.find(missing), std::string::npos) << check.text;
  }
  {
    SCOPED_TRACE("the time-stamping authority's path, listed after the signer's");
    const fs::path stamped = zt::signedFile(*dir_, "ocsp-listed-stamped", pki_->main, &pki_->tsa,
                                            static_cast<std::int64_t>(std::time(nullptr)) - kHour);
    const std::string tsaSubject = certs::X509Certificate(pki_->tsa.der()).getSubjectName();
    const std::string rootSubject = certs::X509Certificate(pki_->main.root.der()).getSubjectName();
    const zt::Bytes tsaResponse = response(pki_->tsa, pki_->main.root, std::nullopt);
    const struct {
      const char* what;
      std::vector<zt::Bytes> responses;
      const char* timestampReason;
      std::string authorityText;
      const char* authorityStatus;
      // Above a certificate the authority's path stopped at, its anchor is
      // not looked at either.
      const char* anchorText;
      const char* anchorEvidence;
    } cases[] = {
        {"settled",
         {leafResponse, caResponse, tsaResponse},
         "ok",
         "; timestamp authority depth 0 \"" + tsaSubject +
             "\": good (the given OCSP response 3, thisUpdate ",
         "good",
         ": not checked (the trust anchor)",
         "not-needed"},
        // The authority's missing evidence unverifies the time-stamp; the
        // revocation check, which judges the signer's path, still passes.
        {"nothing for the authority",
         {leafResponse, caResponse},
         "timestamp.tsa-revocation-unknown",
         "; timestamp authority depth 0 \"" + tsaSubject +
             "\": unknown, no CRL from the issuer of \"" + tsaSubject + "\" (depth 0)",
         "unknown",
         ": not checked",
         "none"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const cv::VerificationReport report = cv::reportCodesignedBinary(
          zt::libraryPath(stamped),
          cv::withOcspResponses(cv::VerificationPolicy::fromText(policyText), c.responses), store);
      ASSERT_EQ(report.code.value(), 0) << checkOf(report, "certificate").text;
      EXPECT_EQ(checkOf(report, "timestamp").reason, c.timestampReason);
      const cv::CheckResult& check = checkOf(report, "revocation");
      EXPECT_EQ(check.outcome, cv::CheckOutcome::Passed);
      EXPECT_EQ(
          check.text.rfind("depth 0 \"" + leafSubject + "\": good (the given OCSP response 1, ", 0),
          0u)
          << check.text;
      EXPECT_NE(check.text.find(c.authorityText), std::string::npos) << check.text;
      EXPECT_NE(check.text.find("depth 2 \"" + rootSubject +
                                "\": not checked (the trust anchor); timestamp authority depth 0 "),
                std::string::npos)
          << check.text;
      const std::string anchorLine =
          "; timestamp authority depth 1 \"" + rootSubject + "\"" + c.anchorText;
      ASSERT_GT(check.text.size(), anchorLine.size());
      EXPECT_EQ(check.text.substr(check.text.size() - anchorLine.size()), anchorLine) << check.text;
      ASSERT_EQ(report.revocation.size(), 5u);
      const struct {
        int depth;
        const char* path;
        const char* status;
        const char* evidence;
      } expected[] = {{0, "signer", "good", "file-ocsp"},
                      {1, "signer", "good", "file-ocsp"},
                      {2, "signer", "not-checked", "not-needed"},
                      {0, "timestamp authority", c.authorityStatus,
                       std::string(c.authorityStatus) == "good" ? "file-ocsp" : "none"},
                      {1, "timestamp authority", "not-checked", c.anchorEvidence}};
      for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(report.revocation[i].depth, expected[i].depth);
        EXPECT_EQ(report.revocation[i].path, expected[i].path);
        EXPECT_EQ(report.revocation[i].status, expected[i].status);
        EXPECT_EQ(report.revocation[i].evidence, expected[i].evidence);
      }
      EXPECT_EQ(report.revocation[3].subject, tsaSubject);
      EXPECT_EQ(report.revocation[4].subject, rootSubject);
    }
  }
  {
    SCOPED_TRACE("revocation not asked for");
    const cv::VerificationReport report = cv::reportCodesignedBinary(
        zt::libraryPath(unstamped), cv::VerificationPolicy::fromText(kSigner), store);
    ASSERT_EQ(report.code.value(), 0);
    EXPECT_EQ(idsOf(report), "file timestamp certificate pinning signature");
    EXPECT_TRUE(report.revocation.empty());
  }
}

}  // namespace
