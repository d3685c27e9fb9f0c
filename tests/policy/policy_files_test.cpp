// Signed files under a policy: a key rotation at the edges of the signers'
// windows, revocation before and after the time-stamp's genTime, a revoked
// time-stamping authority, a required time-stamp, and what the report says.
#include <gtest/gtest.h>

#include <codesigning_verifier/policy.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "crl_server.hpp"
#include "publisher_pki.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace zt = zy::testing;
namespace fs = std::filesystem;

// Seconds, like the std::int64_t times below, so it can be added straight to a genTime.
constexpr std::int64_t kHour = 3600;

// "YYYY-MM-DDTHH:MM:SSZ", formatted here on its own.
std::string utcText(std::int64_t seconds) {
  // gmtime_r keeps the text in UTC whatever the local time zone, which the literal Z in the format
  // promises. The tests compare this text with the report's wording and also paste it into
  // policies as a date-time.
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&at, &parts);
  // The text takes 20 characters and a terminating null, so 32 leaves room to spare.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Verification may hand back a result or throw, and both carry an error code. Folding the two into
// one int lets a table expect 0 or a refusal code in the same column. Other exceptions, such as
// those from a broken policy, are not caught and fail the test.
int codeOf(const fs::path& file, const cv::VerificationPolicy& policy,
           const certs::TrustStore& store) {
  try {
    return cv::verifyCodesignedBinary(zt::libraryPath(file), policy, store).getErrorCode().value();
  } catch (const cv::CodesigningException& e) {
    return e.getErrorCode().value();
  }
}

// Returns a reference into the report, so the report must outlive its use; a temporary report is
// good only until the end of the full expression. A missing id throws instead of returning a blank
// check, so a renamed check shows up as a test failure.
const cv::CheckResult& checkOf(const cv::VerificationReport& report, const std::string& id) {
  for (const cv::CheckResult& check : report.checks) {
    if (check.id == id) {
      return check;
    }
  }
  throw std::runtime_error("no check " + id);
}

// The PKI and the directory are shared by all tests of the suite, so files from one test are still
// there for the next. Each test therefore starts its file names with its own prefix, and the tests
// do not change the PKI but derive new hierarchies from it.
class PolicyFiles : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the keys and certificates are made a single
  // time. The pointers are null until then, which is why nothing at namespace scope may use them.
  static void SetUpTestSuite() {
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
  // Midnight three days ago, so both sides of the change of keys lie in the past and can be
  // time-stamped. The expiry date written for the old signer is the day before; as a plain date it
  // includes that whole day, so its last second is day - 1 and the new window opens one second
  // later, with no gap and no overlap.
  const std::int64_t day = zt::startOfToday() - 3 * zt::kDay;
  const std::string text =
      "[[signer]]\nname = \"release-old\"\nnot_after = " + zt::tomlDate(day - zt::kDay) +
      "\n[signer.leaf]\nsha256 = [\"" + zt::fingerprintOf(pki_->main.leaf) +
      "\"]\n\n[[signer]]\nname = \"release-new\"\nnot_before = " + zt::tomlDate(day) +
      "\n[signer.leaf]\nsha256 = [\"" + zt::fingerprintOf(pki_->rotatedLeaf) + "\"]\n";
  const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(text);
  const certs::TrustStore store = zt::trustStoreOf(pki_->main.root);
  // The new leaf under the same publisher hierarchy, so the one trust store serves both signers.
  // The table below keeps references to this object, which must therefore live as long as the
  // table.
  const zt::Hierarchy rotated = pki_->withLeaf(pki_->rotatedLeaf);
  const std::string oldLeaf = zt::fingerprintOf(pki_->main.leaf);
  const std::string newLeaf = zt::fingerprintOf(pki_->rotatedLeaf);
  // Each key is tried on both sides of the same boundary, day - 1 and day. In the refused cases
  // one signer matches the leaf but misses the window, while the other has the wrong fingerprint,
  // so the text must list both in policy order.
  const struct {
    const char* what;
    const zt::Hierarchy& signer;
    std::int64_t genTime;
    int code;
    const char* acceptedBy;
    std::string words;  // the pinning check's text before " (signer SHA-256 "
  } cases[] = {
      {"old key, last second of its window", pki_->main, day - 1, 0, "release-old", ""},
      {"old key, first second after it", pki_->main, day, 21, "",
       "signer \"release-old\": signed at " + utcText(day) +
           " (the verified time-stamp), after the signer's window closed (not_after " +
           utcText(day - 1) + "); signer \"release-new\": the leaf's SHA-256 fingerprint is " +
           oldLeaf + ", the policy wants " + newLeaf},
      {"new key, first second of its window", rotated, day, 0, "release-new", ""},
      {"new key, last second before it", rotated, day - 1, 21, "",
       "signer \"release-old\": the leaf's SHA-256 fingerprint is " + newLeaf +
           ", the policy wants " + oldLeaf + "; signer \"release-new\": signed at " +
           utcText(day - 1) +
           " (the verified time-stamp), before the signer's window opens (not_before " +
           utcText(day) + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file =
        zt::signedFile(*dir_, std::string("rotation-") + c.what, c.signer, &pki_->tsa, c.genTime);
    // The code is taken once from the verifying entry point and once from the report below, so the
    // two cannot drift apart unnoticed.
    EXPECT_EQ(codeOf(file, policy, store), c.code);
    const cv::VerificationReport report =
        cv::reportCodesignedBinary(zt::libraryPath(file), policy, store);
    EXPECT_EQ(report.code.value(), c.code);
    EXPECT_EQ(report.policy.policySigner, c.acceptedBy);
    // The report names the policy by its digest, which must equal that of the policy object passed
    // in.
    EXPECT_EQ(report.policy.policyDigest, policy.digest());
    if (c.code != 0) {
      // The signer whose leaf matched decides the reason: a missed window is reported ahead of the
      // other signer's fingerprint mismatch.
      EXPECT_EQ(checkOf(report, "pinning").reason, "pinning.outside-signer-window");
      // The window missed and the signing time, beside the other signer's
      // mismatch.
      const std::string text = checkOf(report, "pinning").text;
      // Cuts off the signer's fingerprint at the end of the text. Without the marker, find gives
      // npos and substr keeps the whole text, so the comparison then sees everything.
      EXPECT_EQ(text.substr(0, text.find(" (signer SHA-256 ")), c.words);
    }
  }
  // Without a time-stamp the signing time is now: the old signer's window
  // is over, the new one's open.
  EXPECT_EQ(codeOf(zt::signedFile(*dir_, "rotation-old-unstamped", pki_->main), policy, store), 21);
  // Three days after the new window opened, and with no end date given, an unstamped file by the
  // new key is inside it.
  EXPECT_EQ(codeOf(zt::signedFile(*dir_, "rotation-new-unstamped", rotated), policy, store), 0);
}

// The same publisher and policy are tried with a good time-stamp, with none, and with one from an
// unknown authority. The last two must end in the same code, so a time-stamp that does not verify
// gains nothing over a missing one.
TEST_F(PolicyFiles, RequiredTimestampMustVerify) {
  const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(
      "[[signer]]\n[signer.leaf]\nsubject = { O = \"Example Corp\" }\n"
      "[requirements]\ntimestamp = \"required\"\n");
  const certs::TrustStore store = zt::trustStoreOf(pki_->main.root);
  const std::int64_t genTime = zt::startOfToday() - zt::kDay;
  EXPECT_EQ(codeOf(zt::signedFile(*dir_, "required-stamped", pki_->main, &pki_->tsa, genTime),
                   policy, store),
            0);
  const fs::path unstamped = zt::signedFile(*dir_, "required-unstamped", pki_->main);
  EXPECT_EQ(codeOf(unstamped, policy, store), 21);
  const cv::VerificationReport report =
      cv::reportCodesignedBinary(zt::libraryPath(unstamped), policy, store);
  // The missing time-stamp is reported twice: by its own check, and by the pinning check, because
  // the requirement belongs to the policy. Code 21 also stands for a missed signer window, so the
  // reasons are what tell the two apart.
  EXPECT_EQ(checkOf(report, "timestamp").reason, "timestamp.required");
  EXPECT_EQ(checkOf(report, "pinning").reason, "pinning.timestamp-required");
  // A time-stamp from an authority the trust store does not know is none.
  zt::CertOptions foreign = zt::CertOptions::timeStampingLeaf("Other Time Stamping");
  // The default validity begins one day before now, but genTime is the start of yesterday, up to
  // two days back. At 18:00 it lies 42 hours back, outside the default. The earlier start keeps
  // the certificate valid at genTime, leaving the unknown root as the cause of the refusal.
  foreign.notBefore = zt::Time::fromNow(-60 * zt::kDay);
  // Issued by the root of the other hierarchy, while the store holds the main root alone.
  const zt::Cert otherTsa = zt::makeCert(foreign, &pki_->other.root);
  EXPECT_EQ(codeOf(zt::signedFile(*dir_, "required-foreign-tsa", pki_->main, &otherTsa, genTime),
                   policy, store),
            21);
}

// Revocation judged against the verified time-stamp's genTime G. A
// time-stamp bounds when the content existed, not when it was signed: a
// certificate of the signer's path revoked for a reason that may mean a
// lost key (keyCompromise, cACompromise, aACompromise, unspecified, none)
// voids the file whatever G; only superseded, affiliationChanged and
// cessationOfOperation after G leave it standing. Without a verified
// time-stamp every revocation voids.
TEST_F(PolicyFiles, RevocationBeforeAndAfterTheTimestamp) {
  // Two days back, so that a revocation an hour after G is already in the past when the test runs.
  // The cases then differ in how the revocation relates to G, not in whether it has happened yet.
  const std::int64_t genTime = static_cast<std::int64_t>(std::time(nullptr)) - 2 * zt::kDay;
  const fs::path stamped =
      zt::signedFile(*dir_, "revocation-stamped", pki_->main, &pki_->tsa, genTime);
  const fs::path unstamped = zt::signedFile(*dir_, "revocation-unstamped", pki_->main);
  const certs::TrustStore store = zt::trustStoreOf(pki_->main.root);

  // One entry of a CRL. When invalidSince is set, the earlier of the two times counts: superseded
  // at G + 1 h passes by itself, but with invalidSince at G - 1 h it gives code 3. An empty reason
  // means an entry that states none, which is a case of its own beside the explicit kUnspecified.
  struct Revoked {
    std::int64_t at;
    std::optional<std::int64_t> invalidSince;
    std::optional<int> reason;
  };
  // The CRLReason numbers of RFC 5280, written into the CRL entries as they are.
  constexpr int kUnspecified = 0, kKeyCompromise = 1, kCaCompromise = 2, kAffiliationChanged = 3,
                kSuperseded = 4, kCessationOfOperation = 5, kAaCompromise = 10;
  // The boundary is strict: superseded at G gives 3, at G + 1 second gives 0. A revoked authority
  // costs the file its time-stamp, not directly its acceptance. With an unrevoked leaf the code
  // stays 0; with a leaf superseded after G it becomes 3, since no verified time is left to place
  // the signature before the revocation. Note that kUnspecified voids the leaf but not the
  // authority.
  const struct {
    const char* what;
    // A reference to one of the two paths above, so the cases share two signed files and only the
    // CRLs change.
    const fs::path& file;
    std::optional<Revoked> leaf;
    std::optional<Revoked> tsa;           // listed in the root's CRL
    std::optional<Revoked> intermediate;  // listed in the root's CRL instead of the TSA
    int code;
    const char* timestampReason;  // of the report's time-stamp check
  } cases[] = {
      {"nothing revoked", stamped, std::nullopt, std::nullopt, std::nullopt, 0, "ok"},
      {"leaf superseded an hour after G", stamped, Revoked{genTime + kHour, {}, kSuperseded},
       std::nullopt, std::nullopt, 0, "ok"},
      {"leaf superseded a second after G", stamped, Revoked{genTime + 1, {}, kSuperseded},
       std::nullopt, std::nullopt, 0, "ok"},
      {"leaf's affiliation changed after G", stamped,
       Revoked{genTime + kHour, {}, kAffiliationChanged}, std::nullopt, std::nullopt, 0, "ok"},
      {"leaf's operation ceased after G", stamped,
       Revoked{genTime + kHour, {}, kCessationOfOperation}, std::nullopt, std::nullopt, 0, "ok"},
      {"leaf superseded at G", stamped, Revoked{genTime, {}, kSuperseded}, std::nullopt,
       std::nullopt, 3, "ok"},
      {"leaf superseded an hour before G", stamped, Revoked{genTime - kHour, {}, kSuperseded},
       std::nullopt, std::nullopt, 3, "ok"},
      {"leaf superseded after G, invalid since before it", stamped,
       Revoked{genTime + kHour, genTime - kHour, kSuperseded}, std::nullopt, std::nullopt, 3, "ok"},
      {"leaf key compromised after G", stamped,
       Revoked{genTime + kHour, genTime + 1, kKeyCompromise}, std::nullopt, std::nullopt, 3, "ok"},
      {"leaf revoked without a reason after G", stamped, Revoked{genTime + kHour, {}, {}},
       std::nullopt, std::nullopt, 3, "ok"},
      {"leaf revoked as unspecified after G", stamped, Revoked{genTime + kHour, {}, kUnspecified},
       std::nullopt, std::nullopt, 3, "ok"},
      {"leaf's CA compromised after G", stamped, Revoked{genTime + kHour, {}, kCaCompromise},
       std::nullopt, std::nullopt, 3, "ok"},
      {"leaf's attribute authority compromised after G", stamped,
       Revoked{genTime + kHour, {}, kAaCompromise}, std::nullopt, std::nullopt, 3, "ok"},
      {"intermediate key compromised after G", stamped, std::nullopt, std::nullopt,
       Revoked{genTime + kHour, {}, kKeyCompromise}, 3, "ok"},
      {"intermediate superseded after G", stamped, std::nullopt, std::nullopt,
       Revoked{genTime + kHour, {}, kSuperseded}, 0, "ok"},
      {"leaf superseded, no time-stamp", unstamped, Revoked{genTime + kHour, {}, kSuperseded},
       std::nullopt, std::nullopt, 3, "timestamp.absent"},
      {"TSA key compromised after G", stamped, Revoked{genTime + kHour, {}, kSuperseded},
       Revoked{genTime + kHour, {}, kKeyCompromise}, std::nullopt, 3, "timestamp.tsa-revoked"},
      {"TSA revoked without a reason after G", stamped, std::nullopt,
       Revoked{genTime + kHour, {}, {}}, std::nullopt, 0, "timestamp.tsa-revoked"},
      {"TSA revoked as unspecified after G", stamped, Revoked{genTime + kHour, {}, kSuperseded},
       Revoked{genTime + kHour, {}, kUnspecified}, std::nullopt, 0, "ok"},
      {"TSA superseded after G", stamped, Revoked{genTime + kHour, {}, kSuperseded},
       Revoked{genTime + kHour, {}, kSuperseded}, std::nullopt, 0, "ok"},
      {"TSA superseded before G", stamped, Revoked{genTime + kHour, {}, kSuperseded},
       Revoked{genTime - kHour, {}, kSuperseded}, std::nullopt, 3, "timestamp.tsa-revoked"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A number per case keeps the CRLs and policies of the cases apart in the shared directory.
    const std::string prefix = "revocation-" + std::to_string(n++);
    // Without an entry to list, this still makes a CRL, an empty one. It is needed: a certificate
    // with no CRL from its issuer has an unknown status, which is refused with code 4 instead of
    // passing as unrevoked.
    const auto crlOf = [](const zt::Cert& issuer, const zt::Cert& revoked,
                          const std::optional<Revoked>& how) {
      zt::CrlOptions options;
      if (how) {
        options.revokedSerialsHex = {revoked.serialHex()};
        options.revocationDate = zt::Time::at(static_cast<std::time_t>(how->at));
        if (how->invalidSince) {
          options.invalidityDate = zt::Time::at(static_cast<std::time_t>(*how->invalidSince));
        }
        // The optional is handed on as it is, so an empty one stays empty and does not turn into
        // reason 0.
        options.reason = how->reason;
      }
      return zt::makeCrl(issuer, options).pem;
    };
    // The root issued both the intermediate and the authority, so one CRL answers for both. It
    // lists at most one of them: if a case sets intermediate, its tsa column is not used.
    dir_->write(prefix + "-root.crl",
                c.intermediate
                    ? crlOf(pki_->main.root, pki_->main.intermediates.back(), c.intermediate)
                    : crlOf(pki_->main.root, pki_->tsa, c.tsa));
    dir_->write(prefix + "-ca.crl",
                crlOf(pki_->main.intermediates.back(), pki_->main.leaf, c.leaf));
    // The CRLs are given by bare file name and lie in the same directory as the policy, so the
    // policy is written out and loaded with fromFile instead of fromText.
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
    // The table holds only codes 0 and 3, so any case that is not refused must have a clean
    // certificate check, even where the time-stamp check failed.
    EXPECT_EQ(checkOf(report, "certificate").reason, c.code == 3 ? "chain.revoked" : "ok")
        << checkOf(report, "certificate").text;
  }
}

// The report says why a revocation after the time-stamp still voids.
TEST_F(PolicyFiles, AKeyCompromisedAfterTheTimestampIsNamedAsSuch) {
  const std::int64_t genTime = static_cast<std::int64_t>(std::time(nullptr)) - 2 * zt::kDay;
  const fs::path stamped =
      zt::signedFile(*dir_, "compromised-stamped", pki_->main, &pki_->tsa, genTime);
  zt::CrlOptions options;
  options.revokedSerialsHex = {pki_->main.leaf.serialHex()};
  options.revocationDate = zt::Time::at(static_cast<std::time_t>(genTime + kHour));
  // keyCompromise. With superseded (4) at this same time, an hour after genTime, the file would
  // stand.
  options.reason = 1;
  dir_->write("compromised-ca.crl", zt::makeCrl(pki_->main.intermediates.back(), options).pem);
  // Lists nothing, but settles the status of the intermediate and the authority, which the root
  // issued. The leaf's revocation is then the one thing left to report.
  dir_->write("compromised-root.crl", zt::makeCrl(pki_->main.root).pem);
  const auto policyFile =
      dir_->write("compromised.toml",
                  "[[signer]]\n[signer.leaf]\nsubject = { O = \"Example Corp\" }\n"
                  "[requirements]\nrevocation = \"crl\"\n"
                  "crl_files = [\"compromised-root.crl\", \"compromised-ca.crl\"]\n");
  const cv::VerificationReport report = cv::reportCodesignedBinary(
      zt::libraryPath(stamped), cv::VerificationPolicy::fromFile(policyFile.string()),
      zt::trustStoreOf(pki_->main.root));
  // The whole text is compared. The time in it is the revocation's, genTime + 1 h, and depth 0 is
  // the signing leaf.
  EXPECT_EQ(checkOf(report, "certificate").text,
            "\"CN=Example Release,O=Example Corp,C=US\" (depth 0, the signer) was revoked on " +
                utcText(genTime + kHour) +
                " (reason keyCompromise), a reason that voids every signature of the key, "
                "whatever the signing time");
}

// A time-stamp's genTime may run ahead of the clock by the tolerated skew;
// the signing time is the earlier of genTime and now, so a window that
// opens in the future stays closed.
TEST_F(PolicyFiles, AGenTimeAheadOfTheClockOpensNoWindowEarly) {
  // Read once, so that windows and genTimes keep their distances. The two-minute margins must
  // outlast the signing and checking: a run held up for more than 120 seconds would find the first
  // window open.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const certs::TrustStore store = zt::trustStoreOf(pki_->main.root);
  const struct {
    const char* what;
    // Negative values lie in the past, as for genTimeIn. In the first case the window opens at now
    // + 120 and genTime is now + 240. Taken alone, genTime would fall inside; the earlier of now +
    // 240 and now is now, 120 seconds too soon, hence 21.
    std::int64_t notBeforeIn;  // seconds from now
    std::int64_t genTimeIn;
    int code;
  } cases[] = {
      {"window opens in two minutes, genTime four minutes ahead", 120, 240, 21},
      {"window opened two minutes ago, genTime four minutes ahead", -120, 240, 0},
      {"window opened two minutes ago, genTime a minute ago", -120, -60, 0},
      {"window opens in two minutes, genTime a minute ago", 120, -60, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A full date-time, because a plain date could not place the opening two minutes from now.
    const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(
        "[[signer]]\nnot_before = " + utcText(now + c.notBeforeIn) +
        "\n[signer.leaf]\nsubject = { O = \"Example Corp\" }\n");
    const fs::path file = zt::signedFile(*dir_, std::string("ahead-") + c.what, pki_->main,
                                         &pki_->tsa, now + c.genTimeIn);
    const cv::VerificationReport report =
        cv::reportCodesignedBinary(zt::libraryPath(file), policy, store);
    // The time-stamp must verify in all cases, four minutes ahead included. Otherwise a refusal
    // could come from a rejected time-stamp and would prove nothing about the window.
    EXPECT_EQ(checkOf(report, "timestamp").reason, "ok") << checkOf(report, "timestamp").text;
    EXPECT_EQ(report.code.value(), c.code);
    if (c.code != 0) {
      EXPECT_EQ(checkOf(report, "pinning").reason, "pinning.outside-signer-window");
    }
  }
}

// timestamp_extends_validity = false: a time-stamp no longer carries a file
// past its signer's expiry or the end of its signer window; both must also
// hold now. The default (true) lets the time-stamp's time decide.
TEST_F(PolicyFiles, TimestampExtendsValidityBothWays) {
  // All times of this test hang on this one reading. The leaf expired a day ago, the closed window
  // ended on the date two days ago, and genTime lies three days back, before both ends.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  zt::CertOptions expiredLeaf = zt::CertOptions::codeSigningLeaf("Example Expired");
  // The organization must stay Example Corp: the policies match on it, and with another one the
  // pinning check would fail before validity could make the difference.
  expiredLeaf.subject = {{"C", "US"}, {"O", "Example Corp"}, {"CN", "Example Expired"}};
  expiredLeaf.notBefore = zt::Time::fromNow(-20 * zt::kDay);
  expiredLeaf.notAfter = zt::Time::fromNow(-zt::kDay);
  expiredLeaf.keyIndex = 14;
  const zt::Hierarchy expired =
      pki_->withLeaf(zt::makeCert(expiredLeaf, &pki_->main.intermediates.back()));
  const std::int64_t genTime = now - 3 * zt::kDay;
  const fs::path fromExpired =
      zt::signedFile(*dir_, "extends-expired", expired, &pki_->tsa, genTime);
  const fs::path fromCurrent =
      zt::signedFile(*dir_, "extends-current", pki_->main, &pki_->tsa, genTime);
  const fs::path unstamped = zt::signedFile(*dir_, "extends-unstamped", pki_->main);
  // Ends at 23:59:59 of the date two days ago, so it is over now at any hour of the day, while
  // genTime, a full day earlier, is still inside.
  const std::string closedWindow = "not_after = " + zt::tomlDate(now - 2 * zt::kDay) + "\n";
  const certs::TrustStore store = zt::trustStoreOf(pki_->main.root);
  const struct {
    const char* what;
    const fs::path& file;
    std::string window;
    bool extends;
    int code;
    // The two refusals of the closed window differ. With a time-stamp the signing time was inside
    // and only the present is outside, so the reason is signer-window-closed; without one the
    // signing time is now, so the signature itself is outside-signer-window.
    const char* failed;  // the failed check and its reason
  } cases[] = {
      {"expired signer, extended", fromExpired, "", true, 0, ""},
      {"expired signer, not extended", fromExpired, "", false, 5,
       "certificate:signer.expired-not-extended"},
      {"closed window, extended", fromCurrent, closedWindow, true, 0, ""},
      {"closed window, not extended", fromCurrent, closedWindow, false, 21,
       "pinning:pinning.signer-window-closed"},
      {"current signer, open window, not extended", fromCurrent, "", false, 0, ""},
      {"no time-stamp, closed window", unstamped, closedWindow, false, 21,
       "pinning:pinning.outside-signer-window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The window line has to come before the signer.leaf header, since a TOML key belongs to the
    // table opened last and would otherwise land in the leaf's table.
    const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(
        "[[signer]]\n" + c.window + "[signer.leaf]\nsubject = { O = \"Example Corp\" }\n" +
        "[requirements]\ntimestamp_extends_validity = " + (c.extends ? "true" : "false") + "\n");
    const cv::VerificationReport report =
        cv::reportCodesignedBinary(zt::libraryPath(c.file), policy, store);
    EXPECT_EQ(report.code.value(), c.code);
    // Joins the failures as id:reason with spaces between them, so an unexpected second failure
    // breaks the comparison as surely as a missing one. The time-stamp check is left out of the
    // list.
    std::string failed;
    for (const cv::CheckResult& check : report.checks) {
      if (check.outcome == cv::CheckOutcome::Failed && check.id != "timestamp") {
        failed += (failed.empty() ? "" : " ") + check.id + ":" + check.reason;
      }
    }
    EXPECT_EQ(failed, c.failed);
  }

  // The closed window in words and as fields: its end, now, and the
  // signing time the time-stamp gave.
  const cv::VerificationReport closed = cv::reportCodesignedBinary(
      zt::libraryPath(fromCurrent),
      cv::VerificationPolicy::fromText("[[signer]]\nname = \"release\"\n" + closedWindow +
                                       "[signer.leaf]\nsubject = { O = \"Example Corp\" }\n"
                                       "[requirements]\ntimestamp_extends_validity = false\n"),
      store);
  // The policy gave a plain date; the report must state the last second that date covers.
  const std::string end = zt::tomlDate(now - 2 * zt::kDay) + "T23:59:59Z";
  // An assertion that stops the test, because front() on an empty vector is undefined.
  ASSERT_EQ(closed.pinningMismatches.size(), 1u);
  const cv::PinningMismatch& mismatch = closed.pinningMismatches.front();
  // Names the limit as tested against the present time, which sets it apart from a window missed
  // at the signing time.
  EXPECT_EQ(mismatch.attribute, "notAfterNow");
  EXPECT_EQ(mismatch.certificate, "");
  EXPECT_EQ(mismatch.wanted, std::vector<std::string>{end});
  EXPECT_EQ(mismatch.signingTime, utcText(genTime));
  // Set because signingTime comes from the verified time-stamp and not from the clock.
  EXPECT_TRUE(mismatch.verifiedSigningTime);
  const std::string text = checkOf(closed, "pinning").text;
  // rfind with position 0 tests for a prefix. The text goes on with the current time, which the
  // test cannot know to the second, so the part after it is searched for separately below.
  EXPECT_EQ(text.rfind("signer \"release\": the signer's window closed at " + end +
                           " (not_after) and it is now ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("; signed at " + utcText(genTime) +
                      " (the verified time-stamp), but the policy lets no time-stamp extend the "
                      "window (signer SHA-256 "),
            std::string::npos)
      << text;
}

// The leaf's distribution point serves its CA's older CRL (number 1, not
// listing the leaf, still current); the policy's CRL file is number 2 and
// lists the leaf. Whoever answers the download may replay the older one:
// the newer decides, with downloads or without.
TEST_F(PolicyFiles, AnOlderDownloadedCrlHidesNoEntryOfTheFiles) {
  // A proxy from the environment could come between the download and the local test server. The
  // change holds for the rest of the process.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  zt::CrlServer server;
  zt::HierarchyOptions options;
  // The server has to exist before the hierarchy, because its URLs become part of the signed
  // certificates. Each URL leads to the CRL of the certificate's issuer: the root's for the
  // intermediate, the intermediate's for the leaf.
  options.intermediates[0].crlDistributionPointUrl = server.url("/root.crl");
  options.leaf.crlDistributionPointUrl = server.url("/ca.crl");
  const zt::Hierarchy h = zt::makeHierarchy(options);
  zt::CrlOptions older;
  older.crlNumber = 1;
  // Two hours old but still current, so it cannot be passed over as expired; what must decide
  // against it is the newer CRL.
  older.thisUpdate = zt::Time::fromNow(-2 * kHour);
  zt::CrlOptions newer;
  newer.crlNumber = 2;
  newer.revokedSerialsHex = {h.leaf.serialHex()};
  newer.reason = 1;
  // The server hands out DER, while the policy's files below are PEM.
  server.serveAt("/ca.crl", zt::makeCrl(h.intermediates[0], older).der);
  server.serveAt("/root.crl", zt::makeCrl(h.root).der);
  dir_->write("older-hides-newer.crl", zt::makeCrl(h.intermediates[0], newer).pem);
  dir_->write("older-hides-root.crl", zt::makeCrl(h.root).pem);
  const fs::path file = zt::signedFile(*dir_, "older-hides", h);
  // The first round sets the expected result from the files alone. The second adds the older CRL
  // by download: if that replaced the file's, the leaf would look unrevoked and the code would no
  // longer be 3.
  for (const char* download : {"false", "true"}) {
    SCOPED_TRACE(std::string("download = ") + download);
    const auto policyFile = dir_->write(
        std::string("older-hides-") + download + ".toml",
        "[[signer]]\n[signer.leaf]\nsha256 = [\"" + zt::fingerprintOf(h.leaf) +
            "\"]\n[requirements]\nrevocation = \"crl\"\n"
            "crl_files = [\"older-hides-root.crl\", \"older-hides-newer.crl\"]\ndownload = " +
            download + "\n");
    const cv::VerificationReport report = cv::reportCodesignedBinary(
        zt::libraryPath(file), cv::VerificationPolicy::fromFile(policyFile.string()),
        zt::trustStoreOf(h.root));
    EXPECT_EQ(report.code.value(), 3);
    EXPECT_EQ(checkOf(report, "certificate").reason, "chain.revoked")
        << checkOf(report, "certificate").text;
  }
}

// A CRL entry whose invalidityDate cannot be read says nothing of when the
// certificate became unfit: a revocation judged at the signing time counts
// from the earliest time, not from its revocationDate, which lies after the
// genTime.
TEST_F(PolicyFiles, UnreadableInvalidityDateFailsClosed) {
  const std::int64_t genTime = static_cast<std::int64_t>(std::time(nullptr)) - 2 * zt::kDay;
  const fs::path stamped =
      zt::signedFile(*dir_, "invalidity-stamped", pki_->main, &pki_->tsa, genTime);
  const certs::TrustStore store = zt::trustStoreOf(pki_->main.root);
  // Lists nothing and is shared by all cases, as only the intermediate's CRL changes.
  dir_->write("invalidity-root.crl", zt::makeCrl(pki_->main.root, zt::CrlOptions{}).pem);
  const struct {
    const char* what;
    // Goes into the CRL entry as raw bytes, so that values a proper encoder would refuse can be
    // tried; nullopt leaves the field out.
    std::optional<zt::Bytes> invalidityDate;
    int code;
    const char* text;  // of the report's certificate check
  } cases[] = {
      {"no invalidityDate", std::nullopt, 0, ""},
      {"an OCTET STRING, not a GeneralizedTime", zt::Bytes{0x04, 0x01, 0x00}, 3,
       "was revoked at an unreadable time"},
      {"a GeneralizedTime that is no date",
       zt::Bytes{0x18, 0x0F, '2', '0', '2', '4', '1', '3', '4', '0', '2', '5', '6', '1', '7', '9',
                 'Z'},
       3, "was revoked at an unreadable time"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string prefix = "invalidity-" + std::to_string(n++);
    zt::CrlOptions crl;
    crl.revokedSerialsHex = {pki_->main.leaf.serialHex()};
    // An hour after genTime, which with reason superseded leaves the file standing, as the first
    // case shows with code 0. The refusals in the other cases therefore come from the unreadable
    // date alone.
    crl.revocationDate = zt::Time::at(static_cast<std::time_t>(genTime + kHour));
    crl.reason = 4;  // superseded: judged at the signing time
    crl.rawInvalidityDate = c.invalidityDate;
    dir_->write(prefix + "-ca.crl", zt::makeCrl(pki_->main.intermediates.back(), crl).pem);
    const cv::VerificationPolicy policy = cv::VerificationPolicy::fromFile(
        dir_->write(
                prefix + ".toml",
                "[[signer]]\n[signer.leaf]\nsubject = { O = \"Example Corp\" }\n"
                "[requirements]\nrevocation = \"crl\"\ncrl_files = [\"invalidity-root.crl\", \"" +
                    prefix + "-ca.crl\"]\n")
            .string());
    EXPECT_EQ(codeOf(stamped, policy, store), c.code);
    const cv::VerificationReport report =
        cv::reportCodesignedBinary(zt::libraryPath(stamped), policy, store);
    EXPECT_EQ(report.code.value(), c.code);
    EXPECT_NE(checkOf(report, "certificate").text.find(c.text), std::string::npos)
        << checkOf(report, "certificate").text;
  }
}

// The time-stamping authority's path is checked for revocation too. With no
// CRL of the CA that issued it, its token is not used, and a policy that
// requires a time-stamp refuses the file; with that CRL it is used.
TEST_F(PolicyFiles, TimestampingAuthorityWhoseRevocationCannotBeEstablished) {
  // Inside the validity of the authority's certificates made below, which
  // begins a day before they are made: a day before now would be outside it
  // whenever a second passes in between.
  const std::int64_t genTime = static_cast<std::int64_t>(std::time(nullptr)) - zt::kDay / 2;
  const zt::Cert tsaCa = zt::makeCert(
      zt::CertOptions::intermediateCa("Example Time Stamping CA", 2), &pki_->main.root);
  const zt::Cert tsaUnit =
      zt::makeCert(zt::CertOptions::timeStampingLeaf("Example Time Stamping Unit"), &tsaCa);
  zt::SignOptions options;
  // The token carries the certificate of its issuing CA, as the store holds only the root and the
  // path to it must be built.
  options.timestamp =
      zt::testTsa(tsaUnit, {tsaCa}, zt::Time::at(static_cast<std::time_t>(genTime)));
  const fs::path stamped = zt::signCopy(*dir_, "tsa-unknown", pki_->main, options);
  // Three issuers need three CRLs: the root's for the signer's intermediate and the time-stamping
  // CA, the intermediate's for the leaf, and the time-stamping CA's for the unit that signs the
  // tokens.
  dir_->write("tsa-unknown-root.crl", zt::makeCrl(pki_->main.root, zt::CrlOptions{}).pem);
  dir_->write("tsa-unknown-ca.crl",
              zt::makeCrl(pki_->main.intermediates.back(), zt::CrlOptions{}).pem);
  dir_->write("tsa-unknown-tsa-ca.crl", zt::makeCrl(tsaCa, zt::CrlOptions{}).pem);
  const certs::TrustStore store = zt::trustStoreOf(pki_->main.root);
  // Each call overwrites the same policy file, so the policy is loaded at once and the object, not
  // the path, is handed back.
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
  // The code is 21, from the required time-stamp, and not 4: the signer's own path is fully
  // covered by the two CRLs, and the unknown status concerns the authority alone.
  EXPECT_EQ(codeOf(stamped, withoutTsaCrl, store), 21);
  const cv::VerificationReport refused =
      cv::reportCodesignedBinary(zt::libraryPath(stamped), withoutTsaCrl, store);
  EXPECT_EQ(checkOf(refused, "timestamp").reason, "timestamp.tsa-revocation-unknown")
      << checkOf(refused, "timestamp").text;

  const cv::VerificationPolicy withTsaCrl =
      policyWith("\"tsa-unknown-root.crl\", \"tsa-unknown-ca.crl\", \"tsa-unknown-tsa-ca.crl\"");
  EXPECT_EQ(codeOf(stamped, withTsaCrl, store), 0);
  // The report is a temporary, and checkOf returns a reference into it. That works here because
  // the comparison finishes within the same full expression.
  EXPECT_EQ(
      checkOf(cv::reportCodesignedBinary(zt::libraryPath(stamped), withTsaCrl, store), "timestamp")
          .reason,
      "ok");
}

// Checking needs a CRL from the issuer of the certificates on the signer's path. The root's covers
// the intermediate but says nothing of the leaf, so the status is unknown and the file is refused
// with 4, distinct from 3 for a known revocation.
TEST_F(PolicyFiles, RevocationThatCannotBeEstablished) {
  const std::int64_t genTime = static_cast<std::int64_t>(std::time(nullptr)) - zt::kDay;
  const fs::path stamped =
      zt::signedFile(*dir_, "unknown-stamped", pki_->main, &pki_->tsa, genTime);
  dir_->write("unknown-root.crl", zt::makeCrl(pki_->main.root, zt::CrlOptions{}).pem);
  // Kept apart from the requirements so that the same signer can be used with and without
  // revocation checks.
  const std::string signer = "[[signer]]\n[signer.leaf]\nsubject = { O = \"Example Corp\" }\n";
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
