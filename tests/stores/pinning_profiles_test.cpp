// createPinningVerifier: unknown profiles, the skip profile, the fingerprint
// profile over the default stores, and the attribute profile's strategies;
// the copies the default-store functions hand out.
#include <gtest/gtest.h>

#include <codesigning_verifier/default_stores.hpp>
#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/fingerprint_store.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <cstdint>
#include <cstdlib>
#include <foundation/certificates/certificates.hpp>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "store_test_files.hpp"
#include "test_pki.hpp"

namespace foundation::codesigning_verifier {
namespace {

namespace files = zy::stores_tests;
namespace pki = zy::testing;
using foundation::certificates::X509Certificate;

X509Certificate der(const std::string& name) { return X509Certificate(files::readBytes(name)); }
X509Certificate of(const pki::Cert& cert) { return X509Certificate(cert.der()); }

// Runs one check with a newly created verifier and folds the status into a string: "OK" or the
// error message. Exceptions are not caught, so a PinningID that createPinningVerifier rejects
// would end the calling test; the unknown values are therefore tried without this helper.
std::string verdict(PinningID id, std::optional<X509Certificate> leaf,
                    std::optional<X509Certificate> root) {
  const CodesigningVerificationStatus status = createPinningVerifier(id).verify(leaf, root);
  return status.isProperlyCodesigned() ? "OK" : status.getErrorMessage();
}

TEST(PinningProfilesTest, EveryOtherValueIsError21NamingIt) {
  // Most values sit right beside the accepted -1, 1 and 101, to catch a range test where an exact
  // match is needed. The smallest 32-bit value has no positive counterpart, so it also checks that
  // the number is printed without being negated.
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "No function associated with: 0"},
      {2, "No function associated with: 2"},
      {100, "No function associated with: 100"},
      {102, "No function associated with: 102"},
      {-2, "No function associated with: -2"},
      {std::numeric_limits<std::int32_t>::min(), "No function associated with: -2147483648"},
  };
  for (const auto& [value, message] : cases) {
    try {
      createPinningVerifier(static_cast<PinningID>(value));
      // Unlike FAIL(), ADD_FAILURE() does not return, so the remaining values are still tried
      // after one has failed.
      ADD_FAILURE() << value << ": no exception";
    } catch (const CodesigningException& e) {
      EXPECT_EQ(e.getErrorCode(), ErrorCode(21)) << value;
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(PinningProfilesTest, SkipProfileAcceptsAnythingItsVerifierLetsThrough) {
  const pki::Hierarchy h = pki::makeHierarchy();
  // A missing root is acceptable to this profile; only a root that is present has to be
  // self-signed.
  EXPECT_EQ(verdict(PinningID::SkipPinning, of(h.leaf), std::nullopt), "OK");
  EXPECT_EQ(verdict(PinningID::SkipPinning, of(h.leaf), of(h.root)), "OK");
  // A root that is not self-signed fails before the strategy, under -1.
  const std::string notSelfSigned =
      verdict(PinningID::SkipPinning, of(h.leaf), of(h.intermediates.back()));
  // Matches at position 0 only, so the message must begin with the error code.
  EXPECT_EQ(notSelfSigned.rfind("Error 21: ", 0), 0u) << notSelfSigned;
  EXPECT_NE(notSelfSigned.find("PI=-1"), std::string::npos) << notSelfSigned;
}

TEST(PinningProfilesTest, FingerprintProfilePinsBothDefaultStores) {
  // One root serves all three leaves although L1 and L2 name DigiCert issuers. The profile looks
  // up the fingerprints of leaf and root separately and does not require that one was issued under
  // the other.
  const X509Certificate root = der(files::publisherCertificate("R2"));
  for (const char* name : {"L1", "L2", "L3"}) {
    EXPECT_EQ(verdict(PinningID::FingerprintPinning, der(files::publisherCertificate(name)), root),
              "OK")
        << name;
  }
  const pki::Hierarchy h = pki::makeHierarchy();
  // Neither generated certificate is in the default stores, so this is the plain case of an
  // unpinned leaf and root.
  const std::string other = verdict(PinningID::FingerprintPinning, of(h.leaf), of(h.root));
  EXPECT_EQ(other.rfind("Error 21: SL=FP2,CL=L,PS=FP,", 0), 0u) << other;
  EXPECT_NE(other.find("PI=1"), std::string::npos) << other;

  // The test leaves count only where this process's environment lets the
  // default stores take them (the build's test library is installed): not
  // in a production run (PROD_CODE_SIGNING exactly "1") unless
  // LOAD_TEST_CERTIFICATES is exactly "1".
  const auto isOne = [](const char* name) {
    // getenv returns null for an unset variable, and building a std::string from null is
    // undefined, so the null test has to come first.
    const char* value = std::getenv(name);
    return value != nullptr && std::string(value) == "1";
  };
  // With PROD_CODE_SIGNING "1" and LOAD_TEST_CERTIFICATES unset this is false || false, so the
  // leaves must be refused. With PROD_CODE_SIGNING "true" the first half already holds, and the
  // second variable no longer matters.
  const bool testCertificates = !isOne("PROD_CODE_SIGNING") || isOne("LOAD_TEST_CERTIFICATES");
  const std::string expected = testCertificates ? "OK" : "not pinned";
  for (const char* leaf : {"data-leaf.der", "binary-leaf.der"}) {
    // The root is still R2, which is pinned in any environment, so the result depends on the test
    // leaf alone.
    const std::string got =
        verdict(PinningID::FingerprintPinning, der(files::testSigningFile(leaf)), root);
    // The text of a refusal is not fixed here, so every message is reduced to "not pinned" before
    // the comparison; the full text is still printed on failure.
    EXPECT_EQ(got == "OK" ? "OK" : "not pinned", expected) << leaf << ": " << got;
  }
}

TEST(PinningProfilesTest, AttributeProfileTriesZerodThenAbpapThenAbpzy) {
  const pki::Hierarchy h = pki::makeHierarchy();
  // The generated pair satisfies no strategy, so the message collects the failure of each one, and
  // the positions of their names show the order in which they were tried.
  const std::string message = verdict(PinningID::AttributePinning, of(h.leaf), of(h.root));
  const std::string::size_type zerod = message.find("SL=ABP1,CL=L,PS=ZEROD");
  const std::string::size_type abpap = message.find("SL=ABP1,CL=L,PS=ABPAP");
  const std::string::size_type abpzy = message.find("SL=ABP1,CL=L,PS=ABPZY");
  EXPECT_EQ(message.rfind("Error 21: ", 0), 0u) << message;
  // These presence checks support the order checks below. npos is the largest possible position,
  // so a missing ABPZY entry would otherwise count as coming last and pass.
  EXPECT_NE(zerod, std::string::npos) << message;
  EXPECT_NE(abpap, std::string::npos) << message;
  EXPECT_NE(abpzy, std::string::npos) << message;
  EXPECT_LT(zerod, abpap) << message;
  EXPECT_LT(abpap, abpzy) << message;
  EXPECT_NE(message.find("PI=101"), std::string::npos) << message;
}

TEST(PinningProfilesTest, AttributeProfileAcceptsThePublishersCertificates) {
  // ZEROD: the publisher's DigiCert leaves under either DigiCert root, or any
  // root with DigiCert's three pinned attributes.
  EXPECT_EQ(verdict(PinningID::AttributePinning, der(files::publisherCertificate("L1")),
                    der(files::publicRoot("R1"))),
            "OK");
  EXPECT_EQ(verdict(PinningID::AttributePinning, der(files::publisherCertificate("L2")),
                    der(files::publicRoot("R3"))),
            "OK");
  // This root is generated on the spot and did not issue L1's chain. Its acceptance shows that the
  // strategy compares attributes, and that the common name, which differs from the real roots, is
  // not among the pinned ones.
  pki::CertOptions digiCertLike = pki::CertOptions::rootCa("Some Other DigiCert Root");
  digiCertLike.subject = {{"C", "US"},
                          {"O", "DigiCert Inc"},
                          {"OU", "www.digicert.com"},
                          {"CN", "Some Other DigiCert Root"}};
  EXPECT_EQ(verdict(PinningID::AttributePinning, der(files::publisherCertificate("L1")),
                    of(pki::makeCert(digiCertLike))),
            "OK");
  // L3 carries only the publisher's private policy: no strategy takes it.
  EXPECT_NE(verdict(PinningID::AttributePinning, der(files::publisherCertificate("L3")),
                    der(files::publicRoot("R1"))),
            "OK");

  // ABPAP: a Developer ID leaf under a root with Apple's attributes and policy.
  pki::CertOptions appleRoot = pki::CertOptions::rootCa("Apple Root CA");
  appleRoot.subject = {{"C", "US"},
                       {"O", "Apple Inc."},
                       {"OU", "Apple Certification Authority"},
                       {"CN", "Apple Root CA"}};
  // The root and the leaf below both carry this policy. The strategy checks it at the root as
  // well, which the last case of this test relies on.
  appleRoot.policies = {"1.2.840.113635.100.5.1"};
  const pki::Cert apple = pki::makeCert(appleRoot);
  pki::CertOptions developerId = pki::CertOptions::codeSigningLeaf(ZY_EXPECTED_DEVELOPER_ID_CN);
  // Replaces the subject that codeSigningLeaf built from the common name, because the leaf also
  // needs the country, company and team identifier.
  developerId.subject = {{"C", ZY_EXPECTED_COUNTRY},
                         {"O", ZY_EXPECTED_COMPANY},
                         {"OU", ZY_EXPECTED_TEAM_ID},
                         {"CN", ZY_EXPECTED_DEVELOPER_ID_CN}};
  developerId.policies = {"1.2.840.113635.100.5.1"};
  EXPECT_EQ(verdict(PinningID::AttributePinning, of(pki::makeCert(developerId, &apple)), of(apple)),
            "OK");
  // Without Apple's policy at the root the check fails there.
  appleRoot.policies = {pki::oid::kTestPolicy};
  // Changing the options does not alter a certificate already made, so a second root is generated.
  // The leaf is then issued again under it, which leaves the root's policy as the only intended
  // difference from the accepted case.
  const pki::Cert noPolicy = pki::makeCert(appleRoot);
  EXPECT_NE(
      verdict(PinningID::AttributePinning, of(pki::makeCert(developerId, &noPolicy)), of(noPolicy)),
      "OK");
}

TEST(PinningProfilesTest, AttributeProfileAcceptsTheTestLeavesUnderAbpzy) {
  // The build's test-certificate library lies in this process's
  // installation, whatever the environment says.
  const X509Certificate root = der(files::testSigningFile("root.der"));
  for (const char* leaf : {"data-leaf.der", "binary-leaf.der"}) {
    EXPECT_EQ(verdict(PinningID::AttributePinning, der(files::testSigningFile(leaf)), root), "OK")
        << leaf;
  }
  // The issuing CA is no leaf of the hierarchy.
  EXPECT_NE(
      verdict(PinningID::AttributePinning, der(files::testSigningFile("issuing-ca.der")), root),
      "OK");
}

TEST(DefaultStoresTest, ReturnedCopiesAreTheCallersOwn) {
  const pki::Cert extra = pki::makeCert(pki::CertOptions::rootCa("Caller's Own Root"));
  const std::string fingerprint = of(extra).getSHA256Fingerprint();

  // The pattern for all four functions is to change the returned store and then call the function
  // again. If it handed out shared state, the second call would show the change.
  FingerprintStore leaves = defaultZYFingerprintStore();
  leaves.addFingerprint(fingerprint);
  EXPECT_FALSE(defaultZYFingerprintStore().containsFingerprint(fingerprint));
  FingerprintStore binaryLeaves = defaultZYBinaryFingerprintStore();
  binaryLeaves.addFingerprint(fingerprint);
  EXPECT_FALSE(defaultZYBinaryFingerprintStore().containsFingerprint(fingerprint));

  foundation::certificates::TrustStore roots = defaultZYRootTrustStore();
  // The count is measured, not written as a number, because it depends on the environment: three
  // embedded roots, or four when the test root was added.
  const std::size_t before = roots.getCertificates().size();
  roots.addCertificate(of(extra));
  // Proves that the addition took effect on the copy. Otherwise the unchanged count on the next
  // line would say nothing.
  EXPECT_EQ(roots.getCertificates().size(), before + 1);
  EXPECT_EQ(defaultZYRootTrustStore().getCertificates().size(), before);
  foundation::certificates::TrustStore binaryRoots = defaultZYBinaryRootTrustStore();
  binaryRoots.addCertificate(of(extra));
  // The count taken from the general root store is valid here as well, since both root stores hold
  // the same three embedded certificates and gain the test root together.
  EXPECT_EQ(defaultZYBinaryRootTrustStore().getCertificates().size(), before);
}

}  // namespace
}  // namespace foundation::codesigning_verifier
