// RFC 3161 time-stamps in signed files: a verified token's genTime lets an
// expired signer pass; a token failing any check counts as no time-stamp.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/report.hpp>
#include <codesigning_verifier/verify.hpp>
#include <ctime>

#include "elf/elf_section_table.hpp"
#include "signed_files.hpp"
#include "system_certificates.hpp"
#include "timestamp/timestamp_check.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace fs = std::filesystem;
using zy::testing::Bytes;
using zy::testing::kDay;
using zy::testing::Time;

// The time-stamp's genTime: twelve hours ago, when every certificate of the
// test PKI (valid from a day ago or earlier) already was valid.
const std::int64_t kGenTime = static_cast<std::int64_t>(std::time(nullptr)) - 12 * 3600;
constexpr std::int64_t kHour = 3600;

int codeOf(const fs::path& file, const foundation::certificates::TrustStore& store) {
  try {
    return cv::verifyCodesignedBinary(zy::testing::libraryPath(file),
                                      cv::createPinningVerifier(cv::PinningID::SkipPinning), store)
        .getErrorCode()
        .value();
  } catch (const cv::CodesigningException& e) {
    return e.getErrorCode().value();
  }
}

class Timestamps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A signer that expired an hour ago and was valid at kGenTime.
    zy::testing::HierarchyOptions options;
    options.leaf.notBefore = Time::fromNow(-10 * kDay);
    options.leaf.notAfter = Time::fromNow(-kHour);
    signers_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy(options));
    // The TSA under the same root, through its own intermediate.
    tsaIntermediate_ = new zy::testing::Cert(zy::testing::makeCert(
        zy::testing::CertOptions::intermediateCa("Test TSA CA", 1), &signers_->root));
    tsa_ = new zy::testing::Cert(
        zy::testing::makeCert(zy::testing::CertOptions::timeStampingLeaf(), tsaIntermediate_));
    dir_ = new zy::testing::TempDir();
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete tsa_;
    delete tsaIntermediate_;
    delete signers_;
  }

  fs::path sign(const std::string& name, const zy::testing::Cert& tsa,
                std::function<void(zy::testing::TimeStampOptions&)> tamper = {},
                std::vector<zy::testing::Cert> extra = {}) const {
    if (extra.empty()) {
      extra = {*tsaIntermediate_};
    }
    zy::testing::SignOptions options;
    options.timestamp = zy::testing::testTsa(tsa, extra, Time::at(kGenTime), std::move(tamper));
    return zy::testing::signCopy(*dir_, name, *signers_, options);
  }
  foundation::certificates::TrustStore store() const {
    return zy::testing::trustStoreOf(signers_->root);
  }

  static zy::testing::Hierarchy* signers_;
  static zy::testing::Cert* tsaIntermediate_;
  static zy::testing::Cert* tsa_;
  static zy::testing::TempDir* dir_;
};
zy::testing::Hierarchy* Timestamps::signers_ = nullptr;
zy::testing::Cert* Timestamps::tsaIntermediate_ = nullptr;
zy::testing::Cert* Timestamps::tsa_ = nullptr;
zy::testing::TempDir* Timestamps::dir_ = nullptr;

TEST_F(Timestamps, WithoutOneTheExpiredSignerFails) {
  EXPECT_EQ(codeOf(zy::testing::signCopy(*dir_, "plain", *signers_), store()), 5);
}

TEST_F(Timestamps, VerifiedTokenMakesTheExpiredSignerPass) {
  EXPECT_EQ(codeOf(sign("stamped", *tsa_), store()), 0);
  EXPECT_EQ(codeOf(sign("with-mods", *tsa_, [](auto& o) { o.status = 1; }), store()), 0);
}

TEST_F(Timestamps, TsaCertificateExpiredSinceStillVouches) {
  auto options = zy::testing::CertOptions::timeStampingLeaf("Retired TSA");
  options.notAfter = Time::fromNow(-2 * kHour);
  const auto retired = zy::testing::makeCert(options, tsaIntermediate_);
  EXPECT_EQ(codeOf(sign("retired-tsa", retired), store()), 0);
}

// A byte of the token's own signature changed and the file signed again, so
// that the RSA signature still verifies: only the time-stamp check can see
// the change, and without the token the expired signer fails.
TEST_F(Timestamps, ChangedTimestampByteFails) {
  const fs::path file = sign("changed", *tsa_);
  const Bytes bytes = zy::testing::readFile(file);
  const auto table =
      cv::elf::ElfSectionTable::parse(foundation::bytes::ByteReader(bytes.data(), bytes.size()));
  const std::uint64_t token = table.find(".timestamp")->offset;
  // The response is one DER SEQUENCE with a two-byte length (30 82 HH LL);
  // its last bytes are the TSA's signature value.
  ASSERT_EQ(bytes.at(token), 0x30);
  ASSERT_EQ(bytes.at(token + 1), 0x82);
  const std::uint64_t end =
      token + 4 + (std::uint64_t{bytes.at(token + 2)} << 8 | bytes.at(token + 3));
  zy::testing::flipByte(file, end - 10);
  zy::testing::resign(file, signers_->leaf.key());
  EXPECT_EQ(codeOf(file, store()), 5);
  zy::testing::flipByte(file, end - 10);
  zy::testing::resign(file, signers_->leaf.key());
  EXPECT_EQ(codeOf(file, store()), 0);
}

TEST_F(Timestamps, RejectedTokensCountAsNone) {
  const auto otherRoot = zy::testing::makeCert([] {
    auto o = zy::testing::CertOptions::rootCa("Other Root");
    o.keyIndex = 7;
    return o;
  }());
  const auto untrusted =
      zy::testing::makeCert(zy::testing::CertOptions::timeStampingLeaf(), &otherRoot);
  auto noUsage = zy::testing::CertOptions::timeStampingLeaf("TSA without timeStamping");
  noUsage.extendedKeyUsages.clear();
  const auto withoutUsage = zy::testing::makeCert(noUsage, tsaIntermediate_);
  auto codeSigning = zy::testing::CertOptions::timeStampingLeaf("TSA for code signing");
  codeSigning.extendedKeyUsages = {zy::testing::oid::kCodeSigning};
  const auto wrongUsage = zy::testing::makeCert(codeSigning, tsaIntermediate_);
  auto beforeValidity = zy::testing::CertOptions::timeStampingLeaf("Future TSA");
  beforeValidity.notBefore = Time::at(kGenTime + kHour);
  const auto notYetValid = zy::testing::makeCert(beforeValidity, tsaIntermediate_);

  struct Case {
    const char* name;
    const zy::testing::Cert* tsa;
    std::function<void(zy::testing::TimeStampOptions&)> tamper;
  };
  const Case cases[] = {
      {"wrong imprint", tsa_, [](auto& o) { o.imprint[0] ^= 1; }},
      // The imprint is compared in full, its length included.
      {"imprint cut short", tsa_, [](auto& o) { o.imprint.resize(32); }},
      {"imprint one byte longer", tsa_, [](auto& o) { o.imprint.push_back(0); }},
      {"imprint of SHA-1", tsa_,
       [](auto& o) {
         o.imprintDigest = zy::testing::Digest::Sha1;
         o.imprint.resize(20);
       }},
      {"untrusted TSA", &untrusted, {}},
      {"TSA without the timeStamping usage", &withoutUsage, {}},
      {"TSA for code signing only", &wrongUsage, {}},
      {"TSA not yet valid at genTime", &notYetValid, {}},
      {"rejected", tsa_, [](auto& o) { o.status = 2; }},
      {"status only", tsa_,
       [](auto& o) {
         o.status = 2;
         o.withToken = false;
       }},
      {"bad token signature", tsa_,
       [](auto& o) { o.signingKeyOverride = zy::testing::key(zy::testing::KeyType::Rsa2048, 5); }},
      {"no TSA certificate in the token", tsa_,
       [](auto& o) { o.includeSignerCertificate = false; }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codeOf(sign("rejected", *c.tsa, c.tamper), store()), 5) << c.name;
  }
}

TEST_F(Timestamps, TsaIntermediatesComeFromTheToken) {
  // Without the TSA's intermediate in the token there is no path to the root.
  const fs::path file = sign("no-tsa-chain", *tsa_, {}, {*tsa_});
  EXPECT_EQ(codeOf(file, store()), 5);
}

// The TSA's intermediate may also come from the trust store, among the
// system certificates; the store's root is then reached through it.
TEST_F(Timestamps, TsaIntermediateFromTheTrustStore) {
  const fs::path file = sign("store-tsa-chain", *tsa_, {}, {*tsa_});
  foundation::certificates::TrustStore withIntermediate = store();
  withIntermediate.addSystemCertificates(foundation::certificates::TrustStore::Usage::CodeSigning,
                                         false);
  withIntermediate.addCertificate(
      foundation::certificates::X509Certificate(tsaIntermediate_->pem()));
  EXPECT_EQ(codeOf(file, withIntermediate), 0);
}

// A TSA whose root only the system's hashed certificate directory holds:
// the check asks the trust store by subject, and the directory answers.
TEST_F(Timestamps, TsaRootOnlyInTheSystemDirectory) {
  auto rootOptions = zy::testing::CertOptions::rootCa("System TSA Root");
  rootOptions.keyIndex = 8;
  const auto systemRoot = zy::testing::makeCert(rootOptions);
  const auto systemCa = zy::testing::makeCert(
      zy::testing::CertOptions::intermediateCa("System TSA CA", 2), &systemRoot);
  const auto systemTsa =
      zy::testing::makeCert(zy::testing::CertOptions::timeStampingLeaf("System TSA"), &systemCa);
  const fs::path file = sign("system-tsa", systemTsa, {}, {systemCa});
  for (const bool inDirectory : {true, false}) {
    const zy::testing::SystemCertificates system;
    system.addToDirectory(inDirectory ? systemRoot : *tsaIntermediate_);
    foundation::certificates::TrustStore withSystem = store();
    withSystem.addSystemCertificates(foundation::certificates::TrustStore::Usage::CodeSigning,
                                     true);
    EXPECT_EQ(codeOf(file, withSystem), inDirectory ? 0 : 5);
  }
}

// Two system roots with one subject, the other one listed first under the
// shared hashed name: the path ends at the root whose key signed it, and that
// root is the one reported, pinned and judged at the signing time. The other
// was made after the genTime, so a signing-time judgement of it fails.
TEST_F(Timestamps, SystemRootsSharingASubject) {
  auto otherOptions = zy::testing::CertOptions::rootCa();  // the same subject
  otherOptions.keyIndex = 6;
  otherOptions.notBefore = Time::fromNow(-kHour);
  const zy::testing::Cert otherRoot = zy::testing::makeCert(otherOptions);
  const zy::testing::SystemCertificates system;
  system.addToDirectory(otherRoot, 0);
  system.addToDirectory(signers_->root, 1);
  ASSERT_EQ(zy::testing::hashedName(otherRoot), zy::testing::hashedName(signers_->root));

  // Without a time-stamp (a signer valid now) the root is looked up first
  // by the path's end; with one, the TSA's names were looked up before.
  zy::testing::Hierarchy current = *signers_;
  current.leaf = zy::testing::makeCert(zy::testing::CertOptions::codeSigningLeaf("Current Signer"),
                                       &signers_->intermediates.back());
  const fs::path unstamped = zy::testing::signCopy(*dir_, "shared-subject-unstamped", current);
  const fs::path stamped = sign("shared-subject", *tsa_);
  const auto fingerprintOf = [](const zy::testing::Cert& cert) {
    return foundation::certificates::X509Certificate(cert.der()).getSHA256Fingerprint();
  };
  const std::string root = fingerprintOf(signers_->root);
  const std::string other = fingerprintOf(otherRoot);
  for (const fs::path& file : {unstamped, stamped}) {
    SCOPED_TRACE(file.filename().string());
    foundation::certificates::TrustStore systemOnly;
    systemOnly.addSystemCertificates(foundation::certificates::TrustStore::Usage::CodeSigning,
                                     true);
    const struct {
      const char* what;
      std::string pinnedRoot;
      int code;
    } cases[] = {
        {"pin on the root the path ends at", root, 0},
        {"pin on the other root", other, 21},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const cv::VerificationPolicy policy = cv::VerificationPolicy::fromText(
          "[[signer]]\n[signer.root]\nsha256 = [\"" + c.pinnedRoot + "\"]\n");
      const cv::VerificationReport report =
          cv::reportCodesignedBinary(zy::testing::libraryPath(file), policy, systemOnly);
      EXPECT_EQ(report.code.value(), c.code);
      ASSERT_FALSE(report.path.empty());
      EXPECT_EQ(report.path.back().sha256, root);
      EXPECT_EQ(report.timestamp.has_value() && report.timestamp->verified, file == stamped);
    }
    EXPECT_EQ(codeOf(file, systemOnly), 0);
  }
}

// The token's own imprint algorithm counts: SHA-256 and SHA-384 tokens over
// the same datum verify too. The datum (the file with ".timestamp" and
// ".signature" zero) does not depend on the response, so a first signing
// gives it for the second.
TEST_F(Timestamps, ImprintWithTheTokensOwnDigest) {
  const fs::path first = sign("datum", *tsa_);
  Bytes datum = zy::testing::readFile(first);
  const auto table =
      cv::elf::ElfSectionTable::parse(foundation::bytes::ByteReader(datum.data(), datum.size()));
  for (const char* zeroed : {".timestamp", ".signature"}) {
    const auto range = *table.find(zeroed);
    std::fill_n(datum.begin() + static_cast<std::ptrdiff_t>(range.offset), range.size, 0);
  }
  for (const auto digest : {zy::testing::Digest::Sha256, zy::testing::Digest::Sha384}) {
    const fs::path file = sign("own-digest", *tsa_, [&](auto& o) {
      o.imprintDigest = digest;
      o.imprint = zy::testing::digestOf(digest, datum);
    });
    EXPECT_EQ(codeOf(file, store()), 0);
  }
}

TEST_F(Timestamps, CheckReportsGenTimeAndReason) {
  const auto response = [](const zy::testing::Cert& tsa, const Bytes& imprint) {
    zy::testing::TimeStampOptions o;
    o.imprintDigest = zy::testing::Digest::Sha512;
    o.imprint = imprint;
    o.genTime = Time::at(kGenTime);
    return zy::testing::makeTimeStampResponse(tsa, o);
  };
  const Bytes imprint(64, 0x5a);
  const auto imprintOf = [&imprint](const EVP_MD* md) -> std::optional<Bytes> {
    if (EVP_MD_get_type(md) != NID_sha512) {
      return std::nullopt;
    }
    return imprint;
  };
  const Bytes trusted = response(*tsa_, imprint);
  foundation::certificates::TrustStore store = this->store();
  // The TSA's intermediate is not in this token: trust it directly instead.
  store.addCertificate(foundation::certificates::X509Certificate(tsaIntermediate_->pem()));
  const auto good = cv::timestamp::checkTimestamp(
      foundation::bytes::ByteReader(trusted.data(), trusted.size()), store, imprintOf);
  EXPECT_TRUE(good.verified) << good.failure;
  EXPECT_EQ(good.genTime, kGenTime);

  const Bytes other(64, 0x00);
  const Bytes mismatched = response(*tsa_, other);
  const auto bad = cv::timestamp::checkTimestamp(
      foundation::bytes::ByteReader(mismatched.data(), mismatched.size()), store, imprintOf);
  EXPECT_TRUE(bad.parsed);
  EXPECT_FALSE(bad.verified);
  EXPECT_EQ(bad.failure, "the message imprint does not match the file");

  const Bytes garbage{1, 2, 3};
  const auto unreadable = cv::timestamp::checkTimestamp(
      foundation::bytes::ByteReader(garbage.data(), garbage.size()), store, imprintOf);
  EXPECT_FALSE(unreadable.parsed);
  EXPECT_FALSE(unreadable.verified);
}

// A token stamped in the future is not used. The signer expired an hour
// ago, so a genTime that is used lies outside its window (code 2), while a
// token that is not used leaves the expired signer without a signing time
// (code 5).
TEST_F(Timestamps, GenTimeMoreThanFiveMinutesAheadIsNotUsed) {
  const fs::path slightlyAhead =
      sign("ahead-4min", *tsa_, [](auto& o) { o.genTime = Time::fromNow(4 * 60); });
  EXPECT_EQ(codeOf(slightlyAhead, store()), 2);
  const fs::path farAhead =
      sign("ahead-6min", *tsa_, [](auto& o) { o.genTime = Time::fromNow(6 * 60); });
  EXPECT_EQ(codeOf(farAhead, store()), 5);
}

// cA=TRUE makes a CA whether or not basicConstraints is marked critical.
TEST_F(Timestamps, TsaCertificateThatIsACaIsNotUsed) {
  for (const bool critical : {true, false}) {
    SCOPED_TRACE(critical ? "critical" : "not critical");
    zy::testing::CertOptions options = zy::testing::CertOptions::timeStampingLeaf("CA TSA");
    options.basicConstraints = zy::testing::BasicConstraints{true, std::nullopt, critical};
    const zy::testing::Cert caTsa = zy::testing::makeCert(options, tsaIntermediate_);
    const fs::path file = sign(critical ? "ca-tsa-critical" : "ca-tsa", caTsa);
    EXPECT_EQ(codeOf(file, store()), 5);

    const Bytes bytes = zy::testing::readFile(file);
    const auto table =
        cv::elf::ElfSectionTable::parse(foundation::bytes::ByteReader(bytes.data(), bytes.size()));
    const auto range = *table.find(".timestamp");
    const auto check = cv::timestamp::checkTimestamp(
        foundation::bytes::ByteReader(bytes.data() + range.offset, range.size), store(),
        [](const EVP_MD*) { return std::optional<Bytes>(Bytes(64, 0)); });
    EXPECT_EQ(check.failure, "the TSA certificate is a CA certificate");
  }
}

}  // namespace
