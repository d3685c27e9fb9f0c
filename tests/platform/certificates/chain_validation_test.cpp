// Chain validation over hierarchies made at run time: each status produced
// by a real defect of a certificate, and the trust anchor reported beside it.
#include <gtest/gtest.h>

#include <foundation/certificates/certificates.hpp>
#include <functional>
#include <optional>
#include <string>

#include "test_pki.hpp"

namespace {

namespace fc = foundation::certificates;
namespace zt = zy::testing;

// Wraps the DER bytes of a generated certificate in the library's own type, so the validation
// under test parses the real encoding and shares no object with the generator.
fc::X509Certificate toCertificate(const zt::Cert& cert) { return fc::X509Certificate(cert.der()); }

// What one case validates, and which of its certificates must come back as
// the trust anchor (none: no anchor may be reported).
struct Scenario {
  // A builder has to assign this one: a default-constructed certificate is empty, and validating
  // it throws instead of giving a status.
  fc::X509Certificate leaf;
  // May stay empty. The verifier then has just the leaf and the trust store to build a path from.
  fc::X509CertificateChain chain;
  fc::TrustStore trustStore;
  // Independent of the expected status: a case that fails on expiry or a signature still names the
  // root here, because the path did reach it. A builder that cuts the path off must reset it.
  std::optional<fc::X509Certificate> expectedRoot;
};

// The usual setup: the intermediates as the caller's chain, the root in the
// trust store.
Scenario standard(const zt::Hierarchy& h) {
  // Gives the sound starting point. Several cases call this and then take one part away, so
  // whatever they break is the single difference from the passing setup.
  Scenario s;
  s.leaf = toCertificate(h.leaf);
  // Walks backwards so that the leaf's issuer comes first. With "Upper CA" and "Lower CA" stored
  // in that order, the chain receives Lower and then Upper, the reverse of what
  // IntermediatesInAnyOrder supplies.
  for (auto it = h.intermediates.rbegin(); it != h.intermediates.rend(); ++it) {
    s.chain.add(toCertificate(*it));
  }
  s.trustStore.addCertificate(toCertificate(h.root));
  s.expectedRoot = toCertificate(h.root);
  return s;
}

// Runs the adjustment before any certificate is made, so the defect is signed into the certificate
// and does not spoil its signature by accident. Fields the callback leaves alone keep their
// defaults.
Scenario standardWith(const std::function<void(zt::HierarchyOptions&)>& adjust) {
  zt::HierarchyOptions options;
  adjust(options);
  return standard(zt::makeHierarchy(options));
}

// Root -> intermediate -> leaf with the leaf's serial listed as given; CRLs of
// the root (for the intermediate) and of the intermediate (for the leaf) are
// put into the trust store as `withCrls` says.
enum class Crls { None, OnlyLeafCrl, Both };
// The CRLs are made after the hierarchy because they are signed by its CAs and list the serial the
// leaf really received. The expected root stays set in each variant, including those that end as
// Revoked or RevocationUnknown.
Scenario withRevocation(bool leafRevoked, Crls crls) {
  zt::Hierarchy h = zt::makeHierarchy();
  Scenario s = standard(h);
  zt::CrlOptions leafCrl;
  if (leafRevoked) {
    // Without this the list stays empty, and the CRL positively says that the leaf is not revoked,
    // which is different from having no CRL.
    leafCrl.revokedSerialsHex = {h.leaf.serialHex()};
  }
  if (crls != Crls::None) {
    // The front intermediate is the leaf's issuer just because this hierarchy has a single
    // intermediate. With two of them, this would sign with the wrong CA.
    s.trustStore.addCRL(zt::makeCrl(h.intermediates.front(), leafCrl).der);
  }
  if (crls == Crls::Both) {
    // Made with default options, so it lists nothing. It is there to settle the intermediate's own
    // status, which stays unknown under a CRL check when this CRL is left out.
    s.trustStore.addCRL(zt::makeCrl(h.root).der);
  }
  return s;
}

// One certificate plays both leaf and anchor, with no chain. Presence in the store and permission
// by the options are separate conditions: the cases need both for Valid, get UntrustedRoot without
// the first and PolicyViolation without the second.
Scenario selfSignedLeaf(bool inStore) {
  Scenario s;
  // No issuer is passed, so the certificate is signed with its own key.
  zt::Cert leaf = zt::makeCert(zt::CertOptions::codeSigningLeaf("Self-signed signer"));
  s.leaf = toCertificate(leaf);
  if (inStore) {
    s.trustStore.addCertificate(s.leaf);
    // Expected even where the options refuse self-signed leaves: that case fails on policy, yet
    // the anchor was found and is still reported.
    s.expectedRoot = s.leaf;
  }
  return s;
}

// The defaults are the strictest on tolerance and leave CRL checking off, so a case spells out
// just what it relaxes or turns on. Arguments are positional: reaching the CRL switch means
// writing out the three before it.
fc::CertificateValidationOptions optionsWith(
    fc::AllowSelfSignedCertificate selfSigned = fc::AllowSelfSignedCertificate::No,
    fc::AllowExpiredCertificate expired = fc::AllowExpiredCertificate::No,
    fc::AllowRevokedCertificate revoked = fc::AllowRevokedCertificate::No,
    fc::CheckCRL check = fc::CheckCRL::No) {
  // Downloading is fixed to No, so a missing CRL stays missing and the cases do not depend on a
  // network.
  return fc::CertificateValidationOptions(selfSigned, expired, revoked, check, fc::DownloadCRL::No);
}

// One row of the table. It stores a function in place of a finished Scenario, so keys and
// certificates are made when the test runs and not while the program is loading.
struct ChainCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores; GoogleTest rejects spaces or hyphens.
  const char* name;
  std::function<Scenario()> build;
  fc::CertificateValidationOptions options;
  fc::CertificateChainStatus status;
  // Compared in full, not searched for as a fragment, so a change in the verifier's wording fails
  // the case.
  const char* message;
};

using S = fc::CertificateChainStatus;
using SelfSigned = fc::AllowSelfSignedCertificate;
using Expired = fc::AllowExpiredCertificate;
using Revoked = fc::AllowRevokedCertificate;

// Seconds relative to program start, not to the moment a case runs. Past limits only move further
// back during a long run, and a day's distance keeps the future ones in the future.
const zt::Time kPast = zt::Time::fromNow(-60);
const zt::Time kLongAgo = zt::Time::fromNow(-10 * zt::kDay);
const zt::Time kTomorrow = zt::Time::fromNow(zt::kDay);
const zt::Time kNextWeek = zt::Time::fromNow(7 * zt::kDay);

const ChainCase kChainCases[] = {
    {"Valid", [] { return standard(zt::makeHierarchy()); }, optionsWith(), S::Valid, "ok"},
    {"ValidWithoutIntermediate",
     [] { return standardWith([](zt::HierarchyOptions& o) { o.intermediates.clear(); }); },
     optionsWith(), S::Valid, "ok"},
    {"ExpiredLeaf",
     [] {
       // Both ends of the window are moved: from ten days ago to one minute ago. Moving notAfter
       // alone would make the result depend on the default notBefore, which could then lie behind
       // it.
       return standardWith([](zt::HierarchyOptions& o) {
         o.leaf.notBefore = kLongAgo;
         o.leaf.notAfter = kPast;
       });
     },
     optionsWith(), S::Expired, "certificate has expired"},
    {"ExpiredLeafAllowed",
     [] {
       // The same defect as above with a different option. The expected text is "ok", so a
       // tolerated expiry must not linger in the message.
       return standardWith([](zt::HierarchyOptions& o) {
         o.leaf.notBefore = kLongAgo;
         o.leaf.notAfter = kPast;
       });
     },
     optionsWith(SelfSigned::No, Expired::Yes), S::Valid, "ok"},
    {"ExpiredIntermediate",
     [] {
       // Index 0 relies on the default options containing an intermediate. The leaf is still in
       // date here, which shows that the validity of the issuer counts as well.
       return standardWith([](zt::HierarchyOptions& o) {
         o.intermediates[0].notBefore = kLongAgo;
         o.intermediates[0].notAfter = kPast;
       });
     },
     optionsWith(), S::Expired, "certificate has expired"},
    {"ExpiredRoot",
     [] {
       // Being in the trust store does not exempt a root from its validity period. It is
       // nevertheless reported as the anchor, since the path ends there.
       return standardWith([](zt::HierarchyOptions& o) {
         o.root.notBefore = kLongAgo;
         o.root.notAfter = kPast;
       });
     },
     optionsWith(), S::Expired, "certificate has expired"},
    {"NotYetValidLeaf",
     [] {
       return standardWith([](zt::HierarchyOptions& o) {
         o.leaf.notBefore = kTomorrow;
         o.leaf.notAfter = kNextWeek;
       });
     },
     optionsWith(), S::NotYetValid, "certificate is not yet valid"},
    // Allowing expired certificates allows that and nothing else.
    {"NotYetValidLeafWithExpiredAllowed",
     [] {
       return standardWith([](zt::HierarchyOptions& o) {
         o.leaf.notBefore = kTomorrow;
         o.leaf.notAfter = kNextWeek;
       });
     },
     optionsWith(SelfSigned::No, Expired::Yes), S::NotYetValid, "certificate is not yet valid"},
    {"LeafSignedByWrongKey",
     [] {
       // Signs the leaf with an unrelated key while leaving the path otherwise intact. The anchor
       // is therefore still found, and the failure is about the signature, not about a missing
       // issuer.
       return standardWith([](zt::HierarchyOptions& o) {
         o.leaf.signingKeyOverride = zt::key(zt::KeyType::Rsa2048, 7);
       });
     },
     optionsWith(), S::InvalidChain, "certificate signature failure"},
    {"WrongKeyAndExpiredLeafWithExpiredAllowed",
     [] {
       // Two defects in one certificate, of which one is tolerated. Skipping past the expiry must
       // not skip the signature check too, or a forged expired leaf would pass.
       return standardWith([](zt::HierarchyOptions& o) {
         o.leaf.signingKeyOverride = zt::key(zt::KeyType::Rsa2048, 7);
         o.leaf.notBefore = kLongAgo;
         o.leaf.notAfter = kPast;
       });
     },
     optionsWith(SelfSigned::No, Expired::Yes), S::InvalidChain, "certificate signature failure"},
    // The verifier checks the intermediate before the leaf: its defect wins.
    {"ExpiredIntermediateAndWrongKeyLeaf",
     [] {
       // Alone, the first defect gives Expired and the second InvalidChain, as the cases above
       // show. Together they reveal which one is reported.
       return standardWith([](zt::HierarchyOptions& o) {
         o.intermediates[0].notBefore = kLongAgo;
         o.intermediates[0].notAfter = kPast;
         o.leaf.signingKeyOverride = zt::key(zt::KeyType::Rsa2048, 7);
       });
     },
     optionsWith(), S::Expired, "certificate has expired"},
    {"MissingIntermediate",
     [] {
       Scenario s = standard(zt::makeHierarchy());
       s.chain = fc::X509CertificateChain();
       // The root is still in the store, but it did not issue the leaf, so no path reaches it and
       // no anchor may be named.
       s.expectedRoot.reset();
       return s;
     },
     optionsWith(), S::UntrustedRoot, "unable to get local issuer certificate"},
    {"RootNotInTrustStore",
     [] {
       Scenario s = standard(zt::makeHierarchy());
       // The break is one step higher than in the case before: the leaf finds its issuer, and the
       // intermediate does not. The text is the same for both.
       s.trustStore = fc::TrustStore();
       s.expectedRoot.reset();
       return s;
     },
     optionsWith(), S::UntrustedRoot, "unable to get local issuer certificate"},
    // The caller's chain ends at a self-signed root the store lacks: its top
    // is never reported as a root.
    {"UntrustedRootInChain",
     [] {
       zt::Hierarchy h = zt::makeHierarchy();
       Scenario s = standard(h);
       s.chain.add(toCertificate(h.root));
       s.trustStore = fc::TrustStore();
       // The store holds an unrelated root, so the refusal comes from the mismatch and not from an
       // empty store.
       s.trustStore.addCertificate(toCertificate(zt::makeCert(zt::CertOptions::rootCa("Other"))));
       s.expectedRoot.reset();
       return s;
     },
     optionsWith(), S::UntrustedRoot, "self-signed certificate in certificate chain"},
    {"SelfSignedLeafNotInStore", [] { return selfSignedLeaf(false); }, optionsWith(SelfSigned::Yes),
     S::UntrustedRoot, "self-signed certificate"},
    {"SelfSignedLeafInStoreNotAllowed", [] { return selfSignedLeaf(true); }, optionsWith(),
     S::PolicyViolation, "self-signed certificate"},
    {"SelfSignedLeafInStoreAllowed", [] { return selfSignedLeaf(true); },
     optionsWith(SelfSigned::Yes), S::Valid, "ok"},
    // The self-signed rule is for self-signed leaves only: a leaf issued by
    // a CA that the caller put into the store is an anchor like any other.
    {"IssuedLeafInStore",
     [] {
       zt::Hierarchy h = zt::makeHierarchy();
       Scenario s;
       s.leaf = toCertificate(h.leaf);
       // Neither the intermediate nor the root is supplied, so the leaf can be accepted on its own
       // account alone.
       s.trustStore.addCertificate(s.leaf);
       s.expectedRoot = s.leaf;
       return s;
     },
     optionsWith(), S::Valid, "ok"},
    // A certificate the caller trusts although it is not self-signed is an
    // anchor of its own.
    {"IntermediateAsCallerAnchor",
     [] {
       zt::Hierarchy h = zt::makeHierarchy();
       Scenario s;
       s.leaf = toCertificate(h.leaf);
       // The chain stays empty and the root appears nowhere. The path has to stop at the
       // intermediate, which is also what must be reported as the anchor.
       s.trustStore.addCertificate(toCertificate(h.intermediates[0]));
       s.expectedRoot = toCertificate(h.intermediates[0]);
       return s;
     },
     optionsWith(), S::Valid, "ok"},
    {"IssuerWithoutCaFlag",
     [] {
       return standardWith([](zt::HierarchyOptions& o) {
         // The leading false withdraws the CA flag. The signature on the leaf remains correct, so
         // the refusal rests on the issuer's role alone.
         o.intermediates[0].basicConstraints = zt::BasicConstraints{false, std::nullopt, true};
       });
     },
     optionsWith(), S::PolicyViolation, "invalid CA certificate"},
    {"IssuerKeyUsageWithoutCertSign",
     [] {
       return standardWith([](zt::HierarchyOptions& o) {
         // CRL signing is kept and certificate signing is left out, so the issuer has a key usage
         // that does not cover what it did here.
         o.intermediates[0].keyUsage = zt::KeyUsage{zt::kDigitalSignature | zt::kCrlSign, true};
       });
     },
     // OpenSSL 3 counts such an issuer as no CA at all.
     optionsWith(), S::PolicyViolation, "invalid CA certificate"},
    {"PathLengthExceeded",
     [] {
       return standardWith([](zt::HierarchyOptions& o) {
         // A path length of 0 allows no intermediate CA below the root. The default hierarchy has
         // one, and 1 exceeds 0.
         o.root.basicConstraints = zt::BasicConstraints{true, 0, true};
       });
     },
     optionsWith(), S::PolicyViolation, "path length constraint exceeded"},
    {"UnknownCriticalExtension",
     [] {
       // An extension marked critical that the verifier does not understand must lead to refusal,
       // however sound the rest of the certificate is.
       return standardWith([](zt::HierarchyOptions& o) { o.leaf.unknownCriticalExtension = true; });
     },
     optionsWith(), S::PolicyViolation, "unhandled critical extension"},
    {"CrlCheckedNotRevoked", [] { return withRevocation(false, Crls::Both); },
     optionsWith(SelfSigned::No, Expired::No, Revoked::No, fc::CheckCRL::Yes), S::Valid, "ok"},
    {"RevokedLeaf", [] { return withRevocation(true, Crls::Both); },
     optionsWith(SelfSigned::No, Expired::No, Revoked::No, fc::CheckCRL::Yes), S::Revoked,
     "certificate revoked"},
    {"RevokedLeafAllowed", [] { return withRevocation(true, Crls::Both); },
     optionsWith(SelfSigned::No, Expired::No, Revoked::Yes, fc::CheckCRL::Yes), S::Valid, "ok"},
    {"RevokedLeafWithoutCrlCheck", [] { return withRevocation(true, Crls::Both); }, optionsWith(),
     S::Valid, "ok"},
    {"CrlMissing", [] { return withRevocation(false, Crls::None); },
     optionsWith(SelfSigned::No, Expired::No, Revoked::No, fc::CheckCRL::Yes), S::RevocationUnknown,
     "unable to get certificate CRL"},
    // Every certificate of the path is checked, not only the leaf.
    {"IntermediateCrlMissing", [] { return withRevocation(false, Crls::OnlyLeafCrl); },
     optionsWith(SelfSigned::No, Expired::No, Revoked::No, fc::CheckCRL::Yes), S::RevocationUnknown,
     "unable to get certificate CRL"},
    {"CrlWithBadSignature",
     [] {
       zt::Hierarchy h = zt::makeHierarchy();
       Scenario s = standard(h);
       zt::CrlOptions forged;
       // The CRL names the intermediate as its issuer but is signed with another key. The case
       // also allows revoked certificates, which must not be stretched into accepting a CRL that
       // fails to verify.
       forged.signingKeyOverride = zt::key(zt::KeyType::Rsa2048, 7);
       s.trustStore.addCRL(zt::makeCrl(h.intermediates.front(), forged).der);
       // A good CRL for the intermediate, so the forged one is the sole reason for the unknown
       // status.
       s.trustStore.addCRL(zt::makeCrl(h.root).der);
       return s;
     },
     optionsWith(SelfSigned::No, Expired::No, Revoked::Yes, fc::CheckCRL::Yes),
     S::RevocationUnknown, "CRL signature failure"},
};

class ChainValidation : public ::testing::TestWithParam<ChainCase> {};

// Builds the row's scenario, validates once and compares status, text and anchor. The two EXPECT
// checks let the rest run, so one failing case shows everything that differs.
TEST_P(ChainValidation, ReportsStatusTextAndAnchor) {
  const ChainCase& c = GetParam();
  const Scenario s = c.build();
  const fc::CertificateValidationResults results =
      s.leaf.validateCertificate(s.chain, c.options, s.trustStore);
  EXPECT_EQ(results.getCertificateChainStatus(), c.status);
  EXPECT_EQ(results.getMessage(), c.message);
  const std::optional<fc::X509Certificate> root = results.getRootCertificate();
  // Has to be an ASSERT: the comparison below dereferences the expected root after testing the
  // reported one alone, which is sound just when both are present or both absent.
  ASSERT_EQ(root.has_value(), s.expectedRoot.has_value());
  if (root) {
    // The fingerprint covers the whole encoded certificate, so another certificate with the same
    // subject would not match.
    EXPECT_EQ(root->getSHA256Fingerprint(), s.expectedRoot->getSHA256Fingerprint());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainValidation, ::testing::ValuesIn(kChainCases),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                           return std::string(info.param.name);
                         });

// With a copy of the store and the chain given in another order the answer
// is the same: the path is built, not read off the caller's order.
TEST(ChainValidationOrder, IntermediatesInAnyOrder) {
  zt::HierarchyOptions options;
  // Replaces the default single intermediate with two, the smallest number for which order can
  // matter.
  options.intermediates = {zt::CertOptions::intermediateCa("Upper CA", 0),
                           zt::CertOptions::intermediateCa("Lower CA", 1)};
  const zt::Hierarchy h = zt::makeHierarchy(options);
  fc::X509CertificateChain topDown;
  topDown.add(toCertificate(h.intermediates[0]));
  topDown.add(toCertificate(h.intermediates[1]));
  fc::TrustStore store;
  store.addCertificate(toCertificate(h.root));
  // The validation uses the copy, so copying a store must carry its certificates along.
  const fc::TrustStore copy = store;
  const auto results = toCertificate(h.leaf).validateCertificate(topDown, optionsWith(), copy);
  EXPECT_EQ(results.getCertificateChainStatus(), S::Valid);
  ASSERT_TRUE(results.getRootCertificate().has_value());
  EXPECT_EQ(*results.getRootCertificate(), toCertificate(h.root));
}

TEST(ChainValidationInput, EmptyCertificatesThrow) {
  const zt::Hierarchy h = zt::makeHierarchy();
  fc::TrustStore store;
  store.addCertificate(toCertificate(h.root));
  // The chain is empty and the store has a root, which leaves the empty leaf as the cause of the
  // exception.
  EXPECT_THROW(fc::X509Certificate().validateCertificate({}, optionsWith(), store),
               fc::X509CertificateException);
  fc::X509CertificateChain withEmpty;
  // The leaf's real intermediate is missing as well, which by itself would give UntrustedRoot. The
  // exception shows that an empty entry is rejected and not passed over.
  withEmpty.add(fc::X509Certificate());
  EXPECT_THROW(toCertificate(h.leaf).validateCertificate(withEmpty, optionsWith(), store),
               fc::X509CertificateException);
}

TEST(ValidationResults, EqualityComparesStatusAndTextOnly) {
  const zt::Hierarchy h = zt::makeHierarchy();
  // Same status and text as the next object, but with a root. The comparisons below then vary the
  // text and the status one at a time.
  const fc::CertificateValidationResults withRoot(S::Expired, "certificate has expired",
                                                  toCertificate(h.root));
  const fc::CertificateValidationResults withoutRoot(S::Expired, "certificate has expired");
  EXPECT_EQ(withRoot, withoutRoot);
  EXPECT_NE(withRoot, fc::CertificateValidationResults(S::Expired, "other"));
  EXPECT_NE(withRoot, fc::CertificateValidationResults(S::Revoked, "certificate has expired"));
  // Equality ignores the root and so cannot show whether a copy kept it; it has to be looked at
  // directly.
  fc::CertificateValidationResults copy = withRoot;
  ASSERT_TRUE(copy.getRootCertificate().has_value());
  EXPECT_EQ(*copy.getRootCertificate(), toCertificate(h.root));
  // Assigning a result without a root must clear the one held before, or a stale anchor would stay
  // attached to the new status.
  copy = withoutRoot;
  EXPECT_FALSE(copy.getRootCertificate().has_value());
}

}  // namespace
