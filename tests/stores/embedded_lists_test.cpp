// The certificate lists compiled into the library: the published public
// roots, the order of each list, and the publisher's certificates as the
// profiles expect them.
#include <gtest/gtest.h>

#include <foundation/certificates/certificates.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "store_test_files.hpp"
#include "stores/embedded_certificates.hpp"

namespace foundation::codesigning_verifier {
namespace {

using zy::stores_tests::Bytes;
using zy::stores_tests::publicRoot;
using zy::stores_tests::publisherCertificate;
using zy::stores_tests::readBytes;
using zy::stores_tests::sha256Hex;

// Copies one certificate out of the parallel pointer and length arrays. The index is not checked
// here, so callers must first establish that it is below data.count.
Bytes entry(const CertificateData& data, int index) {
  return Bytes(data.certificates[index], data.certificates[index] + data.lengths[index]);
}

TEST(EmbeddedListsTest, PublicRootsAreTheOnesDigiCertPublishes) {
  // "DigiCert Assured ID Root CA" and "DigiCert Trusted Root G4".
  EXPECT_EQ(sha256Hex(readBytes(publicRoot("R1"))),
            "3E9099B5015E8F486C00BCEA9D111EE721FABA355A89BCF1DF69561E3DC6325C");
  EXPECT_EQ(sha256Hex(readBytes(publicRoot("R3"))),
            "552F7BDCF1A7AF9E6CE672017F4F12ABF77240C78E761AC203D1D9D20AC89988");
  // The embedded entries are held against the same literal hashes as the files, so replacing a
  // file and rebuilding cannot shift both sides together. Entry 1 is the publisher's R2, not a
  // public root, and is compared in the next test.
  const CertificateData roots = getDefaultRootCertificateData();
  ASSERT_EQ(roots.count, 3);
  EXPECT_EQ(sha256Hex(entry(roots, 0)),
            "3E9099B5015E8F486C00BCEA9D111EE721FABA355A89BCF1DF69561E3DC6325C");
  EXPECT_EQ(sha256Hex(entry(roots, 2)),
            "552F7BDCF1A7AF9E6CE672017F4F12ABF77240C78E761AC203D1D9D20AC89988");
}

TEST(EmbeddedListsTest, EachListHoldsItsCertificatesInOrder) {
  struct Case {
    const char* accessor;
    CertificateData data;
    std::vector<std::string> files;
  };
  const auto r1 = publicRoot("R1");
  const auto r3 = publicRoot("R3");
  const auto r2 = publisherCertificate("R2");
  const auto l1 = publisherCertificate("L1");
  const auto l2 = publisherCertificate("L2");
  const auto l3 = publisherCertificate("L3");
  // The two root lists hold the same three certificates in opposite order, while the two leaf
  // lists agree. Order is part of what is tested: swapping two entries in an accessor fails here
  // even though the set of certificates is unchanged.
  const Case cases[] = {
      {"root", getDefaultRootCertificateData(), {r1, r2, r3}},
      {"binary root", getDefaultBinaryRootCertificateData(), {r3, r2, r1}},
      {"leaf", getDefaultLeafCertificateData(), {l1, l2, l3}},
      {"binary leaf", getDefaultBinaryLeafCertificateData(), {l1, l2, l3}},
  };
  for (const Case& c : cases) {
    // Asserted before the inner loop, which reads entries 0 to 2 and would run past the end of a
    // shorter list.
    ASSERT_EQ(c.data.count, 3) << c.accessor;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(entry(c.data, i), readBytes(c.files[i])) << c.accessor << " entry " << i;
    }
  }
  // The general and binary lists share the same read-only bytes.
  EXPECT_EQ(getDefaultRootCertificateData().certificates[0],
            getDefaultBinaryRootCertificateData().certificates[2]);
}

// The leaf fingerprints worked out at build time are those the certificate
// service gives the parsed leaves, entry for entry.
TEST(EmbeddedListsTest, BuildTimeFingerprintsAreThoseOfTheParsedLeaves) {
  struct Case {
    const char* accessor;
    CertificateData leaves;
    FingerprintList fingerprints;
  };
  const Case cases[] = {
      {"leaf", getDefaultLeafCertificateData(), getDefaultLeafCertificateFingerprints()},
      {"binary leaf", getDefaultBinaryLeafCertificateData(),
       getDefaultBinaryLeafCertificateFingerprints()},
  };
  for (const Case& c : cases) {
    // The loop below uses one index for both lists, so unequal counts must end the test before
    // anything is read.
    ASSERT_EQ(c.fingerprints.count, c.leaves.count) << c.accessor;
    for (int i = 0; i < c.leaves.count; ++i) {
      EXPECT_EQ(
          c.fingerprints.fingerprints[i],
          foundation::certificates::X509Certificate(entry(c.leaves, i)).getSHA256Fingerprint())
          << c.accessor << " entry " << i;
    }
  }
  // The loop takes its expected values from X509Certificate. This line adds a hash computed
  // straight from the file's bytes, which also fixes the format as uppercase hex without
  // separators.
  EXPECT_EQ(std::string(getDefaultLeafCertificateFingerprints().fingerprints[0]),
            sha256Hex(readBytes(publisherCertificate("L1"))));
}

TEST(EmbeddedListsTest, PublisherCertificatesHaveTheirKeysPoliciesAndSubjects) {
  using foundation::certificates::X509Certificate;
  const auto load = [](const char* name) {
    return X509Certificate(readBytes(publisherCertificate(name)));
  };
  // The expected values are macros defined outside this source. O and CN are both the company
  // name. The maps are compared as a whole, so an attribute beyond these five in a certificate's
  // subject would fail the test, while the order of attributes does not matter.
  const std::unordered_map<std::string, std::string> publisherSubject{{"C", ZY_EXPECTED_COUNTRY},
                                                                      {"ST", ZY_EXPECTED_STATE},
                                                                      {"L", ZY_EXPECTED_TOWN},
                                                                      {"O", ZY_EXPECTED_COMPANY},
                                                                      {"CN", ZY_EXPECTED_COMPANY}};
  struct Case {
    const char* name;
    unsigned long keyBits;
    std::vector<std::string> policies;  // empty: not checked
  };
  const Case leaves[] = {
      {"L1", 2048, {"2.16.840.1.114412.3.1", "2.23.140.1.4.1"}},
      {"L2", 4096, {"2.23.140.1.4.1"}},
      {"L3", 2048, {}},
  };
  for (const Case& c : leaves) {
    const X509Certificate leaf = load(c.name);
    EXPECT_EQ(leaf.getPublicKeyInfo().getKeySize(), c.keyBits) << c.name;
    // Equality with a one-element list means that code signing is the leaf's sole extended key
    // usage, not merely one among several.
    EXPECT_EQ(leaf.getExtendedKeyUsages(), std::vector<std::string>{"1.3.6.1.5.5.7.3.3"}) << c.name;
    // For a row without listed policies, which is L3, only the number of policies is checked and
    // not the identifier itself.
    if (!c.policies.empty()) {
      EXPECT_EQ(leaf.getPolicies(), c.policies) << c.name;
    } else {
      EXPECT_EQ(leaf.getPolicies().size(), 1u) << c.name;
    }
    EXPECT_FALSE(leaf.isSelfSigned()) << c.name;
  }
  // L1 and L2 carry exactly the attributes "ZEROD" pins.
  EXPECT_EQ(load("L1").getSubjectNameAsRDNs(), publisherSubject);
  EXPECT_EQ(load("L2").getSubjectNameAsRDNs(), publisherSubject);
  // A substring search, so the test depends on the issuer's common name but not on how the rest of
  // the name is laid out.
  EXPECT_NE(load("L1").getIssuerName().find("CN=DigiCert SHA2 Assured ID Code Signing CA"),
            std::string::npos);
  EXPECT_NE(load("L2").getIssuerName().find(
                "CN=DigiCert Trusted G4 Code Signing RSA4096 SHA384 2021 CA1"),
            std::string::npos);

  const X509Certificate r2 = load("R2");
  // R2 serves as the root in the fingerprint profile's tests, and a root that is not self-signed
  // is refused before any pinning is done.
  EXPECT_TRUE(r2.isSelfSigned());
  EXPECT_EQ(r2.getPublicKeyInfo().getKeySize(), 2048u);
}

}  // namespace
}  // namespace foundation::codesigning_verifier
