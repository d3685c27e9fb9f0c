// Chain validation beyond OpenSSL's verifier: each RFC 5280 rule broken by
// one certificate made with the test PKI, the path security level, the
// alternative paths past a failing certificate of the caller's chain, and
// CRLs without a cRLNumber.
#include <gtest/gtest.h>

#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/security_level.hpp>
#include <functional>
#include <optional>
#include <string>

#include "test_pki.hpp"

namespace {

namespace fc = foundation::certificates;
namespace zt = zy::testing;
using S = fc::CertificateChainStatus;

fc::X509Certificate toCertificate(const zt::Cert& cert) { return fc::X509Certificate(cert.der()); }

// DER: one TLV (short and long length forms).
zt::Bytes tlv(unsigned char tag, const zt::Bytes& content) {
  zt::Bytes out{tag};
  if (content.size() < 0x80) {
    out.push_back(static_cast<unsigned char>(content.size()));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<unsigned char>(content.size() >> 8));
    out.push_back(static_cast<unsigned char>(content.size() & 0xFF));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
zt::Bytes text(const std::string& s) { return zt::Bytes(s.begin(), s.end()); }
zt::Bytes concat(std::initializer_list<zt::Bytes> parts) {
  zt::Bytes out;
  for (const zt::Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// GeneralName forms (RFC 5280 4.2.1.6), context-specific and implicit.
zt::Bytes dnsName(const std::string& name) { return tlv(0x82, text(name)); }
zt::Bytes rfc822Name(const std::string& name) { return tlv(0x81, text(name)); }
zt::Bytes ipAddress(const zt::Bytes& octets) { return tlv(0x87, octets); }

// AuthorityInfoAccess with one caIssuers location (RFC 5280 4.2.2.1).
zt::Bytes caIssuersAccess() {
  const zt::Bytes caIssuers = {0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x02};
  return tlv(0x30, tlv(0x30, concat({caIssuers, tlv(0x86, text("http://ca.example/ca.crt"))})));
}

constexpr const char* kSubjectAltName = "2.5.29.17";
constexpr const char* kExtendedKeyUsage = "2.5.29.37";
constexpr const char* kNameConstraints = "2.5.29.30";
constexpr const char* kAuthorityInfoAccess = "1.3.6.1.5.5.7.1.1";

zt::RawExtension altNames(std::initializer_list<zt::Bytes> names, bool critical = false) {
  return zt::RawExtension{kSubjectAltName, critical, tlv(0x30, concat(names))};
}

// Root -> intermediate -> leaf, the intermediate as the caller's chain and
// the root in the trust store.
struct Scenario {
  fc::X509Certificate leaf;
  fc::X509CertificateChain chain;
  fc::TrustStore trustStore;
  fc::X509Certificate root;
};

Scenario standard(const zt::Hierarchy& h) {
  Scenario s{toCertificate(h.leaf), {}, {}, toCertificate(h.root)};
  for (auto it = h.intermediates.rbegin(); it != h.intermediates.rend(); ++it) {
    s.chain.add(toCertificate(*it));
  }
  s.trustStore.addCertificate(s.root);
  return s;
}

struct RuleCase {
  const char* name;
  std::function<void(zt::HierarchyOptions&)> adjust;
  S status;
  const char* message;
};

const fc::CertificateValidationOptions kOptions(fc::AllowSelfSignedCertificate::No,
                                                fc::AllowExpiredCertificate::No,
                                                fc::AllowRevokedCertificate::No, fc::CheckCRL::No,
                                                fc::DownloadCRL::No);

const RuleCase kRuleCases[] = {
    {"Valid", [](zt::HierarchyOptions&) {}, S::Valid, "ok"},
    // 1: the intermediate's subject is empty, so the leaf's issuer is.
    {"EmptyIssuerName", [](zt::HierarchyOptions& o) { o.intermediates[0].subject = {}; },
     S::PolicyViolation, "RFC 5280 rule failed at depth 0: the issuer name is empty"},
    // 2: a leaf that may sign CRLs names itself.
    {"EmptySubjectOfCrlSigningLeaf",
     [](zt::HierarchyOptions& o) {
       o.leaf.subject = {};
       o.leaf.keyUsage = zt::KeyUsage{zt::kDigitalSignature | zt::kCrlSign, true};
       o.leaf.rawExtensions = {altNames({dnsName("signer.example.com")}, true)};
     },
     S::PolicyViolation,
     "RFC 5280 rule failed at depth 0: the subject of a certificate that issues certificates or "
     "CRLs is empty"},
    // 3: an empty subject needs a critical subjectAltName.
    {"EmptySubjectWithCriticalAltName",
     [](zt::HierarchyOptions& o) {
       o.leaf.subject = {};
       o.leaf.rawExtensions = {altNames({dnsName("signer.example.com")}, true)};
     },
     S::Valid, "ok"},
    {"EmptySubjectWithNonCriticalAltName",
     [](zt::HierarchyOptions& o) {
       o.leaf.subject = {};
       o.leaf.rawExtensions = {altNames({dnsName("signer.example.com")}, false)};
     },
     S::PolicyViolation,
     "RFC 5280 rule failed at depth 0: the subject is empty and the subjectAltName is not "
     "present and critical"},
    {"EmptySubjectWithoutAltName", [](zt::HierarchyOptions& o) { o.leaf.subject = {}; },
     S::PolicyViolation,
     "RFC 5280 rule failed at depth 0: the subject is empty and the subjectAltName is not "
     "present and critical"},
    // 4: a v3 anchor that OpenSSL takes for a CA by its keyCertSign alone.
    {"V3AnchorWithoutBasicConstraints",
     [](zt::HierarchyOptions& o) { o.root.basicConstraints.reset(); }, S::PolicyViolation,
     "RFC 5280 rule failed at depth 2: the trust anchor is a v3 certificate without "
     "basicConstraints cA=TRUE"},
    {"V1AnchorIsExempt",
     [](zt::HierarchyOptions& o) {
       o.root.version = 1;
       o.root.basicConstraints.reset();
       o.root.keyUsage.reset();
       o.root.keyIdentifiers = false;
       o.intermediates[0].keyIdentifiers = false;
       o.leaf.keyIdentifiers = false;
     },
     S::Valid, "ok"},
    // 5: a leaf that may sign certificates without being a CA.
    {"KeyCertSignWithoutCa",
     [](zt::HierarchyOptions& o) {
       o.leaf.keyUsage = zt::KeyUsage{zt::kDigitalSignature | zt::kKeyCertSign, true};
     },
     S::PolicyViolation,
     "RFC 5280 rule failed at depth 0: keyUsage keyCertSign without basicConstraints cA=TRUE"},
    // 6: extensions.
    {"EmptyExtendedKeyUsage",
     [](zt::HierarchyOptions& o) {
       o.leaf.extendedKeyUsages.clear();
       o.leaf.rawExtensions = {zt::RawExtension{kExtendedKeyUsage, false, tlv(0x30, {})}};
     },
     S::PolicyViolation, "RFC 5280 rule failed at depth 0: the extKeyUsage lists no purpose"},
    // OpenSSL itself refuses repeats of the extensions it reads (such as
    // keyUsage); this one it does not read.
    {"RepeatedExtension",
     [](zt::HierarchyOptions& o) {
       const zt::RawExtension caIssuers{kAuthorityInfoAccess, false, caIssuersAccess()};
       o.leaf.rawExtensions = {caIssuers, caIssuers};
     },
     S::PolicyViolation, "RFC 5280 rule failed at depth 0: an extension appears twice"},
    {"UndecodableExtension",
     [](zt::HierarchyOptions& o) {
       o.leaf.rawExtensions = {zt::RawExtension{kAuthorityInfoAccess, false, tlv(0x04, {0x00})}};
     },
     S::PolicyViolation, "RFC 5280 rule failed at depth 0: an extension does not decode"},
    {"UndecodableExtensionOnTheAnchor",
     [](zt::HierarchyOptions& o) {
       o.root.rawExtensions = {zt::RawExtension{kAuthorityInfoAccess, false, tlv(0x04, {0x00})}};
     },
     S::PolicyViolation, "RFC 5280 rule failed at depth 2: an extension does not decode"},
    // 7: name constraints on an end entity.
    {"NameConstraintsOnLeaf",
     [](zt::HierarchyOptions& o) {
       o.leaf.rawExtensions = {zt::RawExtension{
           kNameConstraints, false, tlv(0x30, tlv(0xA0, tlv(0x30, dnsName("example.com"))))}};
     },
     S::PolicyViolation,
     "RFC 5280 rule failed at depth 0: nameConstraints on a certificate that is not a CA"},
    // 8: subjectAltName names.
    {"EmptyAltName", [](zt::HierarchyOptions& o) { o.leaf.rawExtensions = {altNames({})}; },
     S::PolicyViolation, "RFC 5280 rule failed at depth 0: the subjectAltName is empty"},
    {"WellFormedAltNames",
     [](zt::HierarchyOptions& o) {
       o.leaf.rawExtensions = {
           altNames({dnsName("*.example.com"), dnsName("_build.example.com"),
                     rfc822Name("signer@example.com"), ipAddress({192, 0, 2, 1}),
                     ipAddress(zt::Bytes(16, 0x20))})};
     },
     S::Valid, "ok"},
    {"MalformedDnsName",
     [](zt::HierarchyOptions& o) {
       o.leaf.rawExtensions = {altNames({dnsName("signer.example.com"), dnsName("a.*.example")})};
     },
     S::PolicyViolation, "RFC 5280 rule failed at depth 0: a subjectAltName dNSName is malformed"},
    {"MalformedDnsNameOnIntermediate",
     [](zt::HierarchyOptions& o) {
       o.intermediates[0].rawExtensions = {altNames({dnsName("-ca.example.com")})};
     },
     S::PolicyViolation, "RFC 5280 rule failed at depth 1: a subjectAltName dNSName is malformed"},
    {"MalformedMailbox",
     [](zt::HierarchyOptions& o) {
       o.leaf.rawExtensions = {altNames({rfc822Name("signer@two@example.com")})};
     },
     S::PolicyViolation,
     "RFC 5280 rule failed at depth 0: a subjectAltName rfc822Name is malformed"},
    {"MalformedIpAddress",
     [](zt::HierarchyOptions& o) {
       o.leaf.rawExtensions = {altNames({ipAddress({10, 0, 0, 1, 0})})};
     },
     S::PolicyViolation,
     "RFC 5280 rule failed at depth 0: a subjectAltName iPAddress is neither 4 nor 16 octets"},
};

class ChainRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ChainRules, EachDefectGivesItsStatusAndTheAnchorStays) {
  zt::HierarchyOptions options;
  GetParam().adjust(options);
  const Scenario s = standard(zt::makeHierarchy(options));
  const auto results = s.leaf.validateCertificate(s.chain, kOptions, s.trustStore);
  EXPECT_EQ(results.getCertificateChainStatus(), GetParam().status);
  EXPECT_EQ(results.getMessage(), GetParam().message);
  ASSERT_TRUE(results.getRootCertificate().has_value());
  EXPECT_EQ(*results.getRootCertificate(), s.root);
}

INSTANTIATE_TEST_SUITE_P(Rules, ChainRules, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A leaf issued by the root itself: a path of two, where the rules hold as on
// longer ones, for the leaf and for the anchor.
const RuleCase kTwoCertificateCases[] = {
    {"Valid", [](zt::HierarchyOptions& o) { o.intermediates.clear(); }, S::Valid, "ok"},
    {"KeyCertSignWithoutCa",
     [](zt::HierarchyOptions& o) {
       o.intermediates.clear();
       o.leaf.keyUsage = zt::KeyUsage{zt::kDigitalSignature | zt::kKeyCertSign, true};
     },
     S::PolicyViolation,
     "RFC 5280 rule failed at depth 0: keyUsage keyCertSign without basicConstraints cA=TRUE"},
    {"MalformedDnsName",
     [](zt::HierarchyOptions& o) {
       o.intermediates.clear();
       o.leaf.rawExtensions = {altNames({dnsName("signer.example.com"), dnsName("a.*.example")})};
     },
     S::PolicyViolation, "RFC 5280 rule failed at depth 0: a subjectAltName dNSName is malformed"},
    {"NameConstraintsOnLeaf",
     [](zt::HierarchyOptions& o) {
       o.intermediates.clear();
       o.leaf.rawExtensions = {zt::RawExtension{
           kNameConstraints, false, tlv(0x30, tlv(0xA0, tlv(0x30, dnsName("example.com"))))}};
     },
     S::PolicyViolation,
     "RFC 5280 rule failed at depth 0: nameConstraints on a certificate that is not a CA"},
    {"V3AnchorWithoutBasicConstraints",
     [](zt::HierarchyOptions& o) {
       o.intermediates.clear();
       o.root.basicConstraints.reset();
     },
     S::PolicyViolation,
     "RFC 5280 rule failed at depth 1: the trust anchor is a v3 certificate without "
     "basicConstraints cA=TRUE"},
    {"UndecodableExtensionOnTheAnchor",
     [](zt::HierarchyOptions& o) {
       o.intermediates.clear();
       o.root.rawExtensions = {zt::RawExtension{kAuthorityInfoAccess, false, tlv(0x04, {0x00})}};
     },
     S::PolicyViolation, "RFC 5280 rule failed at depth 1: an extension does not decode"},
};

INSTANTIATE_TEST_SUITE_P(LeafUnderTheRoot, ChainRules, ::testing::ValuesIn(kTwoCertificateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A leaf that is its own anchor is a path of one: no rule applies to it.
TEST(ChainRulesSkipped, PathOfOneCertificate) {
  auto options = zt::CertOptions::codeSigningLeaf("Self-signed signer");
  options.rawExtensions = {altNames({dnsName("bad..name")})};
  const fc::X509Certificate leaf = toCertificate(zt::makeCert(options));
  fc::TrustStore store;
  store.addCertificate(leaf);
  const auto results = leaf.validateCertificate(
      {},
      fc::CertificateValidationOptions(
          fc::AllowSelfSignedCertificate::Yes, fc::AllowExpiredCertificate::No,
          fc::AllowRevokedCertificate::No, fc::CheckCRL::No, fc::DownloadCRL::No),
      store);
  EXPECT_EQ(results.getCertificateChainStatus(), S::Valid) << results.getMessage();
}

struct StrengthCase {
  const char* name;
  std::function<void(zt::HierarchyOptions&)> adjust;
  const char* atLevel2;  // the message at level 2; "ok" when valid
};

const StrengthCase kStrengthCases[] = {
    {"Sha256Rsa2048", [](zt::HierarchyOptions&) {}, "ok"},
    {"Sha1SignedLeaf", [](zt::HierarchyOptions& o) { o.leaf.digest = zt::Digest::Sha1; },
     "CA signature digest algorithm too weak"},
    {"Md5SignedIntermediate",
     [](zt::HierarchyOptions& o) { o.intermediates[0].digest = zt::Digest::Md5; },
     "CA signature digest algorithm too weak"},
    {"Rsa1024Sha1Intermediate",
     [](zt::HierarchyOptions& o) {
       o.intermediates[0].keyType = zt::KeyType::Rsa1024;
       o.intermediates[0].digest = zt::Digest::Sha1;
     },
     "CA certificate key too weak"},
    {"Rsa1024Leaf", [](zt::HierarchyOptions& o) { o.leaf.keyType = zt::KeyType::Rsa1024; },
     "EE certificate key too weak"},
    // The anchor's self-signature vouches for nothing and is not judged.
    {"Sha1SelfSignedAnchor", [](zt::HierarchyOptions& o) { o.root.digest = zt::Digest::Sha1; },
     "ok"},
};

class PathSecurityLevel : public ::testing::TestWithParam<StrengthCase> {};

TEST_P(PathSecurityLevel, Level2RefusesWeakKeysAndDigestsTheDefaultDoesNot) {
  zt::HierarchyOptions options;
  GetParam().adjust(options);
  const Scenario s = standard(zt::makeHierarchy(options));
  EXPECT_EQ(fc::getPathSecurityLevel(kOptions), fc::PathSecurityLevel::Default);
  const auto plain = s.leaf.validateCertificate(s.chain, kOptions, s.trustStore);
  EXPECT_EQ(plain.getCertificateChainStatus(), S::Valid) << plain.getMessage();

  const auto level2 = fc::withPathSecurityLevel(kOptions, fc::PathSecurityLevel::Level2);
  EXPECT_EQ(fc::getPathSecurityLevel(level2), fc::PathSecurityLevel::Level2);
  EXPECT_NE(level2, kOptions);
  const auto strict = s.leaf.validateCertificate(s.chain, level2, s.trustStore);
  EXPECT_EQ(strict.getMessage(), GetParam().atLevel2);
  EXPECT_EQ(strict.getCertificateChainStatus(),
            std::string(GetParam().atLevel2) == "ok" ? S::Valid : S::PolicyViolation);
}

INSTANTIATE_TEST_SUITE_P(Keys, PathSecurityLevel, ::testing::ValuesIn(kStrengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Decoys: certificates with the intermediate's name and key that OpenSSL
// takes first, each with a defect, ahead of the good intermediate.
Scenario withDecoys(int decoys, const std::function<void(zt::CertOptions&)>& defect) {
  const zt::Hierarchy h = zt::makeHierarchy();
  Scenario s = standard(h);
  s.chain = fc::X509CertificateChain();
  for (int i = 0; i < decoys; ++i) {
    zt::CertOptions options = zt::CertOptions::intermediateCa();
    defect(options);
    s.chain.add(toCertificate(zt::makeCert(options, &h.root)));
  }
  s.chain.add(toCertificate(h.intermediates[0]));
  return s;
}

void unknownCritical(zt::CertOptions& o) { o.unknownCriticalExtension = true; }
void malformedAltName(zt::CertOptions& o) { o.rawExtensions = {altNames({dnsName("a..b")})}; }

TEST(AlternativePaths, FailingCallerCertificatesAreLeftOutUntilAPathIsValid) {
  for (const auto defect : {unknownCritical, malformedAltName}) {
    const Scenario one = withDecoys(1, defect);
    const auto results = one.leaf.validateCertificate(one.chain, kOptions, one.trustStore);
    EXPECT_EQ(results.getCertificateChainStatus(), S::Valid) << results.getMessage();
    ASSERT_TRUE(results.getRootCertificate().has_value());
    EXPECT_EQ(*results.getRootCertificate(), one.root);
  }
}

TEST(AlternativePaths, AtMostEightMoreValidationsThenTheFirstAnswerStands) {
  const Scenario eight = withDecoys(8, unknownCritical);
  EXPECT_EQ(eight.leaf.validateCertificate(eight.chain, kOptions, eight.trustStore)
                .getCertificateChainStatus(),
            S::Valid);

  const Scenario nine = withDecoys(9, unknownCritical);
  const auto results = nine.leaf.validateCertificate(nine.chain, kOptions, nine.trustStore);
  EXPECT_EQ(results.getCertificateChainStatus(), S::PolicyViolation);
  EXPECT_EQ(results.getMessage(), "unhandled critical extension");
}

// Trust-store certificates are never left out; only the caller's are.
TEST(AlternativePaths, AFailingStoreCertificateIsNotLeftOut) {
  zt::HierarchyOptions options;
  options.root.unknownCriticalExtension = true;
  const Scenario s = standard(zt::makeHierarchy(options));
  const auto results = s.leaf.validateCertificate(s.chain, kOptions, s.trustStore);
  EXPECT_EQ(results.getCertificateChainStatus(), S::PolicyViolation);
  EXPECT_EQ(results.getMessage(), "unhandled critical extension");
}

// A CRL without a cRLNumber is not used: the certificate's CRL is missing.
TEST(CrlNumber, CrlsWithoutOneAreNotUsed) {
  const fc::CertificateValidationOptions checking(
      fc::AllowSelfSignedCertificate::No, fc::AllowExpiredCertificate::No,
      fc::AllowRevokedCertificate::No, fc::CheckCRL::Yes, fc::DownloadCRL::No);
  const zt::Hierarchy h = zt::makeHierarchy();
  for (const bool numbered : {true, false}) {
    SCOPED_TRACE(numbered);
    Scenario s = standard(h);
    zt::CrlOptions leafCrl;
    if (!numbered) {
      leafCrl.crlNumber.reset();
    }
    s.trustStore.addCRL(zt::makeCrl(h.intermediates[0], leafCrl).der);
    s.trustStore.addCRL(zt::makeCrl(h.root).der);
    const auto results = s.leaf.validateCertificate(s.chain, checking, s.trustStore);
    EXPECT_EQ(results.getCertificateChainStatus(), numbered ? S::Valid : S::RevocationUnknown);
    EXPECT_EQ(results.getMessage(), numbered ? "ok" : "unable to get certificate CRL");
  }
}

}  // namespace
