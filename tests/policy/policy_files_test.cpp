// Signed files under a policy: a key rotation at the edges of the signers'
// windows, revocation before and after the time-stamp's genTime, a revoked
// time-stamping authority, a required time-stamp, and what the report says.
#include <gtest/gtest.h>

#include <codesigning_verifier/policy.hpp>
#include <string>
#include <vector>

#include "publisher_pki.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace zt = zy::testing;
namespace fs = std::filesystem;

constexpr std::int64_t kHour = 3600;

// Verification can deliver its verdict in a returned status or in a thrown CodesigningException,
// and both are folded into one number here, so a test can compare codes without caring which way
// was taken. An exception of another type is not caught and fails the calling test.
int codeOf(const fs::path& file, const cv::VerificationPolicy& policy,
           const certs::TrustStore& store) {
  try {
    return cv::verifyCodesignedBinary(zt::libraryPath(file), policy, store).getErrorCode().value();
  } catch (const cv::CodesigningException& e) {
    return e.getErrorCode().value();
  }
}

// Gives back a reference into report.checks, so the report must live as long as the result is
// used; calling it on a temporary report works only within the same full expression. An absent id
// throws instead of returning a blank check, so a misspelt id cannot pass as an empty reason.
const cv::CheckResult& checkOf(const cv::VerificationReport& report, const std::string& id) {
  for (const cv::CheckResult& check : report.checks) {
    if (check.id == id) {
      return check;
    }
  }
  throw std::runtime_error("no check " + id);
}

class PolicyFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made once and shared by the tests of this suite, which therefore leave the hierarchy
    // unchanged and give their files in the common directory distinct prefixes. A test that reused
    // another's file name would write over its input.
    pki_ = new zt::PublisherPki(zt::PublisherPki::make());
    dir_ = new zt::TempDir();
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete pki_;
  }

  static zt::PublisherPki* pki_;
  static zt::TempDir* dir_;
};

zt::PublisherPki* PolicyFiles::pki_ = nullptr;
zt::TempDir* PolicyFiles::dir_ = nullptr;

// The publisher rotates from its first leaf to a second one on day D: the
// first signer's window ends with the day before, the second's starts at D.
TEST_F(PolicyFiles, KeyRotationAtTheEdgesOfTheWindows) {
  // D is the start of the day three days ago. The old signer's not_after is the bare date D-1,
  // which covers that whole day, so a genTime of day - 1, its last second, still counts and a
  // genTime of day no longer does. The new signer's not_before is the bare date D and opens at
  // exactly that second.
  const std::int64_t day = zt::startOfToday() - 3 * zt::kDay;
  const std::string text =
      "[[signer]]\nname = \"release-old\"\nnot_after = " + zt::tomlDate(day - zt::kDay) +
      "\n[signer.leaf]\nsha256 = [\"" + zt::fingerprintOf(pki_->main.leaf) +
      "\"]\n\n[[signer]]\nname = \"release-new\"\nnot_before = " + zt::tomlDate(day) +
      "\n[signer.leaf]\nsha256 = [\"" + zt::fingerprintOf(pki_->rotatedLeaf) + "\"]\n";
  const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(text);
  const certs::TrustStore store = zt::trustStoreOf(pki_->main.root);
  // This needs to be a named local: the rows below hold their signer by reference and would dangle
  // if given the temporary directly.
  const zt::Hierarchy rotated = pki_->withLeaf(pki_->rotatedLeaf);
  const struct {
    const char* what;
    const zt::Hierarchy& signer;
    std::int64_t genTime;
    int code;
    const char* acceptedBy;
  } cases[] = {
      {"old key, last second of its window", pki_->main, day - 1, 0, "release-old"},
      {"old key, first second after it", pki_->main, day, 21, ""},
      {"new key, first second of its window", rotated, day, 0, "release-new"},
      {"new key, last second before it", rotated, day - 1, 21, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file =
        zt::signedFile(*dir_, std::string("rotation-") + c.what, c.signer, &pki_->tsa, c.genTime);
    EXPECT_EQ(codeOf(file, policy, store), c.code);
    const cv::VerificationReport report =
        cv::reportCodesignedBinary(zt::libraryPath(file), policy, store);
    // The report carries its verdict in a field, and it has to be the same code that codeOf
    // obtained from the verifying call, for refusals as well as acceptances.
    EXPECT_EQ(report.code.value(), c.code);
    EXPECT_EQ(report.policy.policySigner, c.acceptedBy);
    EXPECT_EQ(report.policy.policyDigest, policy.digest());
    // In the refused rows the leaf's fingerprint does match one of the signers and only the
    // signing time is wrong. The reason must say so, which sets these rows apart from a file whose
    // signer is pinned nowhere.
    if (c.code != 0) {
      EXPECT_EQ(checkOf(report, "pinning").reason, "pinning.outside-signer-window");
    }
  }
  // Without a time-stamp the signing time is now: the old signer's window
  // is over, the new one's open.
  EXPECT_EQ(codeOf(zt::signedFile(*dir_, "rotation-old-unstamped", pki_->main), policy, store), 21);
  EXPECT_EQ(codeOf(zt::signedFile(*dir_, "rotation-new-unstamped", rotated), policy, store), 0);
}

TEST_F(PolicyFiles, RequiredTimestampMustVerify) {
  const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(
      "[[signer]]\n[signer.leaf]\nsubject = { O = \"Example Corp\" }\n"
      "[requirements]\ntimestamp = \"required\"\n");
  const certs::TrustStore store = zt::trustStoreOf(pki_->main.root);
  // Yesterday's midnight, so the time-stamp is already in the past when the file is verified.
  const std::int64_t genTime = zt::startOfToday() - zt::kDay;
  EXPECT_EQ(codeOf(zt::signedFile(*dir_, "required-stamped", pki_->main, &pki_->tsa, genTime),
                   policy, store),
            0);
  // Same signer and policy as the accepted file, with only the time-stamp left out, so the refusal
  // can come from nothing else. Both checks report it: the time-stamp check as the cause and the
  // pinning check as the rule that turns it into code 21.
  const fs::path unstamped = zt::signedFile(*dir_, "required-unstamped", pki_->main);
  EXPECT_EQ(codeOf(unstamped, policy, store), 21);
  const cv::VerificationReport report =
      cv::reportCodesignedBinary(zt::libraryPath(unstamped), policy, store);
  EXPECT_EQ(checkOf(report, "timestamp").reason, "timestamp.required");
  EXPECT_EQ(checkOf(report, "pinning").reason, "pinning.timestamp-required");
  // A time-stamp from an authority the trust store does not know is none.
  zt::CertOptions foreign = zt::CertOptions::timeStampingLeaf("Other Time Stamping");
  // Moving the start of validity back 60 days puts yesterday's genTime inside the certificate's
  // lifetime. What remains to refuse the token is its issuer, the other publisher's root, which is
  // not in the store.
  foreign.notBefore = zt::Time::fromNow(-60 * zt::kDay);
  const zt::Cert otherTsa = zt::makeCert(foreign, &pki_->other.root);
  EXPECT_EQ(codeOf(zt::signedFile(*dir_, "required-foreign-tsa", pki_->main, &otherTsa, genTime),
                   policy, store),
            21);
}

// Revocation judged against the verified time-stamp's genTime G: the
// signer's certificate revoked after G still verifies for the file, one
// revoked at or before G, or without a verified time-stamp, does not.
TEST_F(PolicyFiles, RevocationBeforeAndAfterTheTimestamp) {
  // Two days back leaves room for revocations after G that are still in the past: G plus one hour
  // lies about 47 hours before now. With G close to now, those rows would carry revocation dates
  // in the future.
  const std::int64_t genTime = static_cast<std::int64_t>(std::time(nullptr)) - 2 * zt::kDay;
  const fs::path stamped =
      zt::signedFile(*dir_, "revocation-stamped", pki_->main, &pki_->tsa, genTime);
  const fs::path unstamped = zt::signedFile(*dir_, "revocation-unstamped", pki_->main);
  const certs::TrustStore store = zt::trustStoreOf(pki_->main.root);

  // One CRL entry. The field at becomes its revocation date, invalidSince its optional invalidity
  // date, and reason its optional reason code, where RFC 5280 gives 1 for a key compromise and 4
  // for superseded.
  struct Revoked {
    std::int64_t at;
    std::optional<std::int64_t> invalidSince;
    std::optional<int> reason;
  };
  // Rows share the two files signed above and differ only in what the CRLs say. A time-stamping
  // certificate revoked for key compromise, or with no reason given, spoils the token even when
  // that happened after G; a superseded one spoils it only from its revocation date on. Once the
  // token is spoiled, a leaf revoked after G has no verified time to be measured against and the
  // code is 3. With an unrevoked leaf the file still passes, since this policy does not require a
  // time-stamp.
  const struct {
    const char* what;
    const fs::path& file;
    std::optional<Revoked> leaf;
    std::optional<Revoked> tsa;
    int code;
    const char* timestampReason;  // of the report's time-stamp check
  } cases[] = {
      {"nothing revoked", stamped, std::nullopt, std::nullopt, 0, "ok"},
      {"leaf revoked an hour after G", stamped, Revoked{genTime + kHour, {}, 1}, std::nullopt, 0,
       "ok"},
      {"leaf revoked a second after G", stamped, Revoked{genTime + 1, {}, {}}, std::nullopt, 0,
       "ok"},
      {"leaf revoked at G", stamped, Revoked{genTime, {}, {}}, std::nullopt, 3, "ok"},
      {"leaf revoked an hour before G", stamped, Revoked{genTime - kHour, {}, 1}, std::nullopt, 3,
       "ok"},
      {"leaf revoked after G, compromised before it", stamped,
       Revoked{genTime + kHour, genTime - kHour, 1}, std::nullopt, 3, "ok"},
      {"leaf revoked, no time-stamp", unstamped, Revoked{genTime + kHour, {}, {}}, std::nullopt, 3,
       "timestamp.absent"},
      {"TSA key compromised after G", stamped, Revoked{genTime + kHour, {}, {}},
       Revoked{genTime + kHour, {}, 1}, 3, "timestamp.tsa-revoked"},
      {"TSA revoked without a reason after G", stamped, std::nullopt,
       Revoked{genTime + kHour, {}, {}}, 0, "timestamp.tsa-revoked"},
      {"TSA superseded after G", stamped, Revoked{genTime + kHour, {}, {}},
       Revoked{genTime + kHour, {}, 4}, 0, "ok"},
      {"TSA superseded before G", stamped, Revoked{genTime + kHour, {}, {}},
       Revoked{genTime - kHour, {}, 4}, 3, "timestamp.tsa-revoked"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A number per row keeps the CRLs and the policy of one row from being read by another.
    const std::string prefix = "revocation-" + std::to_string(n++);
    // Without a Revoked value the result is still a CRL of that issuer, merely one with no
    // entries. That matters because an absent CRL means an unknown status, not an unrevoked
    // certificate.
    const auto crlOf = [](const zt::Cert& issuer, const zt::Cert& revoked,
                          const std::optional<Revoked>& how) {
      zt::CrlOptions options;
      if (how) {
        options.revokedSerialsHex = {revoked.serialHex()};
        options.revocationDate = zt::Time::at(static_cast<std::time_t>(how->at));
        if (how->invalidSince) {
          options.invalidityDate = zt::Time::at(static_cast<std::time_t>(*how->invalidSince));
        }
        options.reason = how->reason;
      }
      return zt::makeCrl(issuer, options).pem;
    };
    // Each CRL must come from the issuer of the certificate it lists: the root for the
    // time-stamping authority, the last intermediate for the leaf. Both are written for every row,
    // before the policy that names them is loaded.
    dir_->write(prefix + "-root.crl", crlOf(pki_->main.root, pki_->tsa, c.tsa));
    dir_->write(prefix + "-ca.crl",
                crlOf(pki_->main.intermediates.back(), pki_->main.leaf, c.leaf));
    const auto policyFile =
        dir_->write(prefix + ".toml",
                    "[[signer]]\n[signer.leaf]\nsubject = { O = \"Example Corp\" }\n"
                    "[requirements]\nrevocation = \"crl\"\ncrl_files = [\"" +
                        prefix + "-root.crl\", \"" + prefix + "-ca.crl\"]\n");
    const cv::VerificationPolicy policy = cv::VerificationPolicy::fromFile(policyFile.string());
    EXPECT_EQ(codeOf(c.file, policy, store), c.code);
    const cv::VerificationReport report =
        cv::reportCodesignedBinary(zt::libraryPath(c.file), policy, store);
    EXPECT_EQ(report.code.value(), c.code);
    EXPECT_EQ(checkOf(report, "timestamp").reason, c.timestampReason)
        << checkOf(report, "timestamp").text;
    // Code 3 and chain.revoked go together. In the other rows the certificate check reads ok, even
    // where the leaf is listed as revoked after G or the time-stamp itself was turned down.
    EXPECT_EQ(checkOf(report, "certificate").reason, c.code == 3 ? "chain.revoked" : "ok")
        << checkOf(report, "certificate").text;
  }
}

// The time-stamping authority's path is checked for revocation too. With no
// CRL of the CA that issued it, its token is not used, and a policy that
// requires a time-stamp refuses the file; with that CRL it is used.
TEST_F(PolicyFiles, TimestampingAuthorityWhoseRevocationCannotBeEstablished) {
  const std::int64_t genTime = static_cast<std::int64_t>(std::time(nullptr)) - zt::kDay;
  // Here the authority sits under a CA of its own, so its status depends on a CRL that no
  // certificate of the signer's path needs. That CRL can then be withheld without making the
  // signer's own status unknown.
  const zt::Cert tsaCa = zt::makeCert(
      zt::CertOptions::intermediateCa("Example Time Stamping CA", 2), &pki_->main.root);
  const zt::Cert tsaUnit =
      zt::makeCert(zt::CertOptions::timeStampingLeaf("Example Time Stamping Unit"), &tsaCa);
  zt::SignOptions options;
  options.timestamp =
      zt::testTsa(tsaUnit, {tsaCa}, zt::Time::at(static_cast<std::time_t>(genTime)));
  const fs::path stamped = zt::signCopy(*dir_, "tsa-unknown", pki_->main, options);
  // These CRLs list no revoked certificate; the two verdicts below differ only in which of them
  // the policy names.
  dir_->write("tsa-unknown-root.crl", zt::makeCrl(pki_->main.root, zt::CrlOptions{}).pem);
  dir_->write("tsa-unknown-ca.crl",
              zt::makeCrl(pki_->main.intermediates.back(), zt::CrlOptions{}).pem);
  dir_->write("tsa-unknown-tsa-ca.crl", zt::makeCrl(tsaCa, zt::CrlOptions{}).pem);
  const certs::TrustStore store = zt::trustStoreOf(pki_->main.root);
  // Every call writes the same tsa-unknown.toml, so the first policy is loaded and its checks are
  // finished before the second call replaces the file.
  const auto policyWith = [&](const std::string& crls) {
    return cv::VerificationPolicy::fromFile(
        dir_->write("tsa-unknown.toml",
                    "[[signer]]\n[signer.leaf]\nsubject = { O = \"Example Corp\" }\n"
                    "[requirements]\ntimestamp = \"required\"\nrevocation = \"crl\"\n"
                    "crl_files = [" +
                        crls + "]\n")
            .string());
  };
  const cv::VerificationPolicy withoutTsaCrl =
      policyWith("\"tsa-unknown-root.crl\", \"tsa-unknown-ca.crl\"");
  // The code is 21, not the 4 of an unknown signer status: the gap costs the file its time-stamp,
  // and the requirement for one then refuses it.
  EXPECT_EQ(codeOf(stamped, withoutTsaCrl, store), 21);
  const cv::VerificationReport refused =
      cv::reportCodesignedBinary(zt::libraryPath(stamped), withoutTsaCrl, store);
  EXPECT_EQ(checkOf(refused, "timestamp").reason, "timestamp.tsa-revocation-unknown")
      << checkOf(refused, "timestamp").text;

  const cv::VerificationPolicy withTsaCrl =
      policyWith("\"tsa-unknown-root.crl\", \"tsa-unknown-ca.crl\", \"tsa-unknown-tsa-ca.crl\"");
  EXPECT_EQ(codeOf(stamped, withTsaCrl, store), 0);
  EXPECT_EQ(
      checkOf(cv::reportCodesignedBinary(zt::libraryPath(stamped), withTsaCrl, store), "timestamp")
          .reason,
      "ok");
}

TEST_F(PolicyFiles, RevocationThatCannotBeEstablished) {
  const std::int64_t genTime = static_cast<std::int64_t>(std::time(nullptr)) - zt::kDay;
  const fs::path stamped =
      zt::signedFile(*dir_, "unknown-stamped", pki_->main, &pki_->tsa, genTime);
  dir_->write("unknown-root.crl", zt::makeCrl(pki_->main.root, zt::CrlOptions{}).pem);
  const std::string signer = "[[signer]]\n[signer.leaf]\nsubject = { O = \"Example Corp\" }\n";
  // The root's CRL settles the certificates the root issued, but the leaf was issued by an
  // intermediate whose CRL is not named here. Its status stays open, and with revocation = "crl"
  // that gives code 4 instead of being let through.
  const auto onlyRoot = dir_->write(
      "unknown.toml",
      signer + "[requirements]\nrevocation = \"crl\"\ncrl_files = [\"unknown-root.crl\"]\n");
  const certs::TrustStore store = zt::trustStoreOf(pki_->main.root);
  EXPECT_EQ(codeOf(stamped, cv::VerificationPolicy::fromFile(onlyRoot.string()), store), 4)
      << "no CRL of the intermediate: revocation unknown";
  // Without revocation checks a revoked signer is not looked for, as for
  // signed files without a policy.
  EXPECT_EQ(codeOf(stamped, cv::VerificationPolicy::fromText(signer), store), 0);
}

}  // namespace
