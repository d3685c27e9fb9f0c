// CRLs carried by a signed object: judged at the time the caller names (the
// verified signing time), by the same rules as the trust store's CRLs.
#include <gtest/gtest.h>

#include <ctime>
#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/ocsp.hpp>
#include <foundation/certificates/revocations.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_pki.hpp"

namespace {

namespace fc = foundation::certificates;
namespace zt = zy::testing;

using Status = fc::CertificateChainStatus;

// Read once at program start, while the CRLs take their times when a test runs. The rows keep at
// least 600 seconds from the edges of the window, and that margin must cover the time between the
// two.
const std::int64_t kNow = static_cast<std::int64_t>(std::time(nullptr));
// The window of the carried CRLs closed nine days ago.
const std::int64_t kInWindow = kNow - 9 * zt::kDay - 3600;
const char* const kLeafSerial = "7001";

struct Pki {
  Pki() {
    zt::HierarchyOptions o;
    // Has to be set before the hierarchy is made, because the serial is part of the signed
    // certificate.
    o.leaf.serialHex = kLeafSerial;
    h = zt::makeHierarchy(o);
  }
  // The leaf's direct issuer. Its CRL covers the leaf, while the root's CRL covers this
  // certificate, so settling the whole chain takes one of each.
  const zt::Cert& issuer() const { return h.intermediates[0]; }

  // A CRL of `by` whose window closed nine days ago.
  zt::Crl oldCrl(const zt::Cert& by, std::vector<std::string> revoked = {}, long number = 1) const {
    zt::CrlOptions o;
    o.thisUpdate = zt::Time::fromNow(-10 * zt::kDay);
    o.nextUpdate = zt::Time::fromNow(-9 * zt::kDay);
    o.revokedSerialsHex = std::move(revoked);
    // A day before the CRL was issued, so the revocation is already in force at any time inside
    // the window.
    o.revocationDate = zt::Time::fromNow(-11 * zt::kDay);
    o.reason = 1;
    // CRLs from this helper share the same window, so the number is what ranks two of the same
    // issuer.
    o.crlNumber = number;
    return zt::makeCrl(by, o);
  }

  // Only a starting value, since the member needs one before the constructor body runs. The body
  // replaces it with the real hierarchy.
  zt::Hierarchy h{zt::Hierarchy{zt::makeCert(zt::CertOptions::rootCa()), {}, zt::makeCert({})}};
};

struct Row {
  const char* name;
  // The carried CRLs, the trust store's CRLs beside them.
  std::vector<zt::Bytes> (*carried)(const Pki&);
  // A function and not a list, because the CRLs must be signed by the Pki that the test creates
  // for its row. Lambdas without captures convert to this type.
  std::vector<zt::Bytes> (*stored)(const Pki&);
  std::optional<std::int64_t> at;
  fc::RevocationSource source;
  fc::AllowRevokedCertificate allowRevoked;
  Status expected;
  // A revocation let pass: its depth; -1 for none.
  int revokedDepth;
  // Searched for within the message; an empty string is found in any message, so it checks
  // nothing.
  const char* messagePart;
};

std::vector<zt::Bytes> none(const Pki&) { return {}; }
std::vector<zt::Bytes> bothClean(const Pki& p) {
  return {p.oldCrl(p.issuer()).der, p.oldCrl(p.h.root).der};
}
std::vector<zt::Bytes> leafRevoked(const Pki& p) {
  return {p.oldCrl(p.issuer(), {kLeafSerial}).der, p.oldCrl(p.h.root).der};
}

class CarriedCrls : public ::testing::TestWithParam<Row> {};

TEST_P(CarriedCrls, SettleAtTheJudgedTime) {
  const Row& row = GetParam();
  const Pki pki;
  fc::TrustStore store;
  store.addCertificate(fc::X509Certificate(pki.h.root.der()));
  for (const zt::Bytes& crl : row.stored(pki)) {
    store.addCRL(crl);
  }
  fc::X509CertificateChain chain;
  chain.add(fc::X509Certificate(pki.issuer().der()));
  auto evidence = std::make_shared<fc::RevocationEvidence>();
  evidence->source = row.source;
  evidence->carriedCrls = row.carried(pki);
  evidence->carriedJudgedAt = row.at;
  // Downloads are off, so only the carried and the stored CRLs can settle the revocation status.
  const auto options = fc::withRevocationEvidence(
      fc::CertificateValidationOptions(fc::AllowSelfSignedCertificate::No,
                                       fc::AllowExpiredCertificate::No, row.allowRevoked,
                                       fc::CheckCRL::Yes, fc::DownloadCRL::No),
      evidence);
  const auto results =
      fc::X509Certificate(pki.h.leaf.der()).validateCertificate(chain, options, store);
  EXPECT_EQ(results.getCertificateChainStatus(), row.expected) << results.getMessage();
  EXPECT_NE(results.getMessage().find(row.messagePart), std::string::npos) << results.getMessage();
  const auto revocations = fc::getToleratedRevocations(results);
  // Also the case for a revocation that was refused: it shows in the status and not in this list.
  if (row.revokedDepth < 0) {
    EXPECT_TRUE(revocations.empty());
  } else {
    ASSERT_EQ(revocations.size(), 1u);
    // Depth 0 is the leaf and 1 the intermediate that issued it.
    EXPECT_EQ(revocations[0].depth, row.revokedDepth);
    EXPECT_EQ(revocations[0].reason, 1);
    ASSERT_TRUE(revocations[0].revocationDate);
    // Both made "eleven days ago" at test time, a few seconds apart at most.
    const auto elevenDaysAgo = static_cast<std::int64_t>(std::time(nullptr)) - 11 * zt::kDay;
    // The CRL was made before this clock reading, so its date can be equal or earlier but not
    // later.
    EXPECT_LE(*revocations[0].revocationDate, elevenDaysAgo);
    EXPECT_GT(*revocations[0].revocationDate, elevenDaysAgo - 120);
  }
}

constexpr auto kCrl = fc::RevocationSource::Crl;
constexpr auto kAny = fc::RevocationSource::Any;
constexpr auto kAllow = fc::AllowRevokedCertificate::Yes;
constexpr auto kRefuse = fc::AllowRevokedCertificate::No;

// The time decides as much as the CRLs do: the same clean pair gives Valid inside its window, but
// RevocationUnknown 600 seconds after its end, 600 seconds before its start, or with no time
// given.
INSTANTIATE_TEST_SUITE_P(
    Rows, CarriedCrls,
    ::testing::Values(
        Row{"CleanInTheirWindow", bothClean, none, kInWindow, kCrl, kAllow, Status::Valid, -1, ""},
        Row{"NoTimeToJudgeAt", bothClean, none, std::nullopt, kCrl, kAllow,
            Status::RevocationUnknown, -1, "the carried CRLs do not settle it at "},
        Row{"AfterTheirWindow", bothClean, none, kNow - 9 * zt::kDay + 600, kCrl, kAllow,
            Status::RevocationUnknown, -1, "CRL has expired"},
        Row{"BeforeTheirWindow", bothClean, none, kNow - 10 * zt::kDay - 600, kCrl, kAllow,
            Status::RevocationUnknown, -1, "CRL is not yet valid"},
        Row{"RevokedLeafLetPass", leafRevoked, none, kInWindow, kCrl, kAllow, Status::Valid, 0, ""},
        Row{"RevokedLeafRefused", leafRevoked, none, kInWindow, kCrl, kRefuse, Status::Revoked, -1,
            "a carried CRL"},
        Row{"RevokedIntermediate",
            [](const Pki& p) {
              // The root's CRL lists the intermediate, so the tolerated revocation is expected at
              // depth 1.
              return std::vector<zt::Bytes>{p.oldCrl(p.issuer()).der,
                                            p.oldCrl(p.h.root, {p.issuer().serialHex()}).der};
            },
            none, kInWindow, kCrl, kAllow, Status::Valid, 1, ""},
        Row{"NewestOfAnIssuerCounts",
            [](const Pki& p) {
              // Number 2 is clean and replaces number 1, which revokes the leaf. The next row
              // swaps the contents, so neither "any revocation counts" nor "any clean CRL counts"
              // would pass both.
              return std::vector<zt::Bytes>{p.oldCrl(p.issuer(), {kLeafSerial}, 1).der,
                                            p.oldCrl(p.issuer(), {}, 2).der,
                                            p.oldCrl(p.h.root).der};
            },
            none, kInWindow, kCrl, kAllow, Status::Valid, -1, ""},
        Row{"NewestOfAnIssuerRevokes",
            [](const Pki& p) {
              return std::vector<zt::Bytes>{p.oldCrl(p.issuer(), {}, 1).der,
                                            p.oldCrl(p.issuer(), {kLeafSerial}, 2).der,
                                            p.oldCrl(p.h.root).der};
            },
            none, kInWindow, kCrl, kAllow, Status::Valid, 0, ""},
        Row{"SignedByAnotherKey",
            [](const Pki& p) {
              zt::CrlOptions o;
              o.thisUpdate = zt::Time::fromNow(-10 * zt::kDay);
              o.nextUpdate = zt::Time::fromNow(-9 * zt::kDay);
              // The CRL names the right issuer but is signed with a different key, so it must not
              // count as the issuer's.
              o.signingKeyOverride = zt::key(zt::KeyType::Rsa2048, 7);
              return std::vector<zt::Bytes>{zt::makeCrl(p.issuer(), o).der, p.oldCrl(p.h.root).der};
            },
            none, kInWindow, kCrl, kAllow, Status::RevocationUnknown, -1, "CRL signature failure"},
        Row{"NoneFromTheLeafsIssuer",
            [](const Pki& p) { return std::vector<zt::Bytes>{p.oldCrl(p.h.root).der}; }, none,
            kInWindow, kCrl, kAllow, Status::RevocationUnknown, -1,
            "unable to get certificate CRL"},
        Row{"UnderAny", bothClean, none, kInWindow, kAny, kAllow, Status::Valid, -1, ""},
        Row{"ACurrentStoredRevocationWins", bothClean,
            [](const Pki& p) {
              // No window is set here, unlike in oldCrl(). The stored CRL revokes the leaf while
              // the carried pair is clean, and the expected depth 0 shows that the revocation
              // prevails.
              zt::CrlOptions o;
              o.revokedSerialsHex = {kLeafSerial};
              o.revocationDate = zt::Time::fromNow(-11 * zt::kDay);
              o.reason = 1;
              return std::vector<zt::Bytes>{zt::makeCrl(p.issuer(), o).der};
            },
            kInWindow, kCrl, kAllow, Status::Valid, 0, ""},
        Row{"GarbageIsNamed",
            [](const Pki&) {
              // Two bytes can't hold a CRL. The entry must be mentioned in the message and not
              // dropped silently.
              return std::vector<zt::Bytes>{{0x30, 0x00}};
            },
            none, kInWindow, kCrl, kAllow, Status::RevocationUnknown, -1,
            "carried CRL(s) 1 do not parse"}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
