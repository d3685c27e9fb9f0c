// What a parsed certificate answers: subject attributes, policies, extended
// key usages, self-signature, key usage, validity and public key.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <foundation/certificates/certificates.hpp>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "test_pki.hpp"

namespace {

namespace fc = foundation::certificates;
namespace zt = zy::testing;
using Map = std::unordered_map<std::string, std::string>;

fc::X509Certificate make(const zt::CertOptions& options, const zt::Cert* issuer = nullptr) {
  return fc::X509Certificate(zt::makeCert(options, issuer).der());
}

TEST(SubjectAttributes, ShortNamesToUtf8Values) {
  zt::CertOptions options;
  options.subject = {{"C", "DE"},           {"ST", "Bayern"}, {"L", "München"},
                     {"O", "Zeta Ypsilon"}, {"OU", "Build"},  {"CN", "Signer"}};
  EXPECT_EQ(make(options).getSubjectNameAsRDNs(), (Map{{"C", "DE"},
                                                       {"ST", "Bayern"},
                                                       {"L", "M\xC3\xBCnchen"},
                                                       {"O", "Zeta Ypsilon"},
                                                       {"OU", "Build"},
                                                       {"CN", "Signer"}}));
}

// An attribute that occurs more than once is left out of the map entirely.
TEST(SubjectAttributes, RepeatedAttributeIsLeftOut) {
  zt::CertOptions twice;
  twice.subject = {{"O", "Org"}, {"OU", "One"}, {"OU", "Two"}, {"CN", "Signer"}};
  EXPECT_EQ(make(twice).getSubjectNameAsRDNs(), (Map{{"O", "Org"}, {"CN", "Signer"}}));

  zt::CertOptions thrice;
  thrice.subject = {{"CN", "a"}, {"CN", "b"}, {"O", "Org"}, {"CN", "c"}};
  EXPECT_EQ(make(thrice).getSubjectNameAsRDNs(), (Map{{"O", "Org"}}));

  zt::CertOptions sameValue;
  sameValue.subject = {{"CN", "Signer"}, {"CN", "Signer"}};
  EXPECT_EQ(make(sameValue).getSubjectNameAsRDNs(), Map{});
}

TEST(CertificateExtensions, PoliciesAndUsagesInCertificateOrder) {
  zt::CertOptions options = zt::CertOptions::codeSigningLeaf();
  options.policies = {zt::oid::kTestPolicy, "2.23.140.1.4.1", zt::oid::kAnyPolicy};
  options.extendedKeyUsages = {zt::oid::kTimeStamping, zt::oid::kCodeSigning};
  const fc::X509Certificate certificate = make(options);
  EXPECT_EQ(certificate.getPolicies(),
            (std::vector<std::string>{"1.3.6.1.4.1.55555.2.1", "2.23.140.1.4.1", "2.5.29.32.0"}));
  EXPECT_EQ(certificate.getExtendedKeyUsages(),
            (std::vector<std::string>{"1.3.6.1.5.5.7.3.8", "1.3.6.1.5.5.7.3.3"}));
}

TEST(CertificateExtensions, AbsentExtensionsGiveEmptyLists) {
  const fc::X509Certificate certificate = make(zt::CertOptions());
  EXPECT_TRUE(certificate.getPolicies().empty());
  EXPECT_TRUE(certificate.getExtendedKeyUsages().empty());
}

TEST(SelfSignature, SubjectIsIssuerAndSignatureVerifies) {
  const zt::Hierarchy h = zt::makeHierarchy();
  EXPECT_TRUE(fc::X509Certificate(h.root.der()).isSelfSigned());
  EXPECT_FALSE(fc::X509Certificate(h.intermediates[0].der()).isSelfSigned());
  EXPECT_FALSE(fc::X509Certificate(h.leaf.der()).isSelfSigned());

  // Names match, but another key signed it.
  zt::CertOptions forged = zt::CertOptions::rootCa();
  forged.signingKeyOverride = zt::key(zt::KeyType::Rsa2048, 7);
  EXPECT_FALSE(make(forged).isSelfSigned());

  // Signed by its own key, but under another issuer's name.
  zt::CertOptions sameKey = zt::CertOptions::intermediateCa();
  sameKey.key = h.root.key();
  EXPECT_FALSE(make(sameKey, &h.root).isSelfSigned());
}

TEST(KeyUsage, DigitalSignatureOrNoExtension) {
  zt::CertOptions none;
  EXPECT_TRUE(make(none).isValidForDigitalSigning());
  zt::CertOptions signing;
  signing.keyUsage = zt::KeyUsage{zt::kDigitalSignature | zt::kKeyEncipherment, true};
  EXPECT_TRUE(make(signing).isValidForDigitalSigning());
  zt::CertOptions encipherOnly;
  encipherOnly.keyUsage = zt::KeyUsage{zt::kKeyEncipherment, true};
  EXPECT_FALSE(make(encipherOnly).isValidForDigitalSigning());
  zt::CertOptions caOnly;
  caOnly.keyUsage = zt::KeyUsage{zt::kKeyCertSign | zt::kCrlSign, false};
  EXPECT_FALSE(make(caOnly).isValidForDigitalSigning());
}

using TimePoint = fc::X509Certificate::TimePoint;

struct ValidityCase {
  const char* name;
  const char* asn1;
  TimePoint expected;
};

TimePoint seconds(std::int64_t s) { return TimePoint(std::chrono::seconds(s)); }

const ValidityCase kValidityCases[] = {
    {"Epoch", "700101000000Z", seconds(0)},
    {"UtcTime2023", "231114221320Z", seconds(1700000000)},
    {"UtcTime1950", "500101000000Z", seconds(-631152000)},
    {"GeneralizedTime2100", "21000301000000Z", seconds(4107542400)},
    {"LastRepresentableSecond", "22620411234716Z", seconds(9223372036)},
    {"FirstSecondPastRange", "22620411234717Z", TimePoint::max()},
    {"NoExpiryDate", "99991231235959Z", TimePoint::max()},
    {"FirstRepresentableSecond", "16770921001244Z", seconds(-9223372036)},
    {"LastSecondBeforeRange", "16770921001243Z", TimePoint::min()},
    {"Year1600", "16000101000000Z", TimePoint::min()},
};

class Validity : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(Validity, ClampsToTimePointRange) {
  zt::CertOptions options;
  options.notBefore = zt::Time::asn1(GetParam().asn1);
  options.notAfter = zt::Time::asn1(GetParam().asn1);
  const fc::X509Certificate certificate = make(options);
  EXPECT_EQ(certificate.getValidNotBeforeTimePoint(), GetParam().expected);
  EXPECT_EQ(certificate.getValidNotAfterTimePoint(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Validity, ::testing::ValuesIn(kValidityCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Validity, IndependentOfLocalTimeZone) {
  zt::CertOptions options;
  options.notBefore = zt::Time::asn1("231114221320Z");
  const fc::X509Certificate certificate = make(options);
  const char* saved = getenv("TZ");
  const std::string previous = saved != nullptr ? saved : "";
  setenv("TZ", "Pacific/Kiritimati", 1);
  tzset();
  const TimePoint inKiritimati = certificate.getValidNotBeforeTimePoint();
  if (saved != nullptr) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(inKiritimati, seconds(1700000000));
}

std::vector<unsigned char> bigEndian(const zt::Key& key, const char* parameter) {
  BIGNUM* raw = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key.get(), parameter, &raw), 1);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(raw)));
  BN_bn2bin(raw, bytes.data());
  BN_free(raw);
  return bytes;
}

TEST(PublicKey, RsaModulusAndExponent) {
  for (const auto type : {zt::KeyType::Rsa2048, zt::KeyType::Rsa4096}) {
    zt::CertOptions options;
    options.keyType = type;
    const fc::PublicKeyInfo info = make(options).getPublicKeyInfo();
    const zt::Key& key = zt::key(type);
    EXPECT_EQ(info.getType(), fc::PublicKeyInfo::KeyType::RSA);
    EXPECT_EQ(info.getKeySize(), static_cast<unsigned long>(key.bits()));
    const std::vector<unsigned char> modulus = info.getRSAModulus();
    EXPECT_EQ(modulus.size() * 8, info.getKeySize());
    EXPECT_NE(modulus.front(), 0);
    EXPECT_EQ(modulus, bigEndian(key, OSSL_PKEY_PARAM_RSA_N));
    EXPECT_EQ(info.getRSAPublicExponent(), (std::vector<unsigned char>{0x01, 0x00, 0x01}));
  }
}

TEST(PublicKey, EcKeyHasTypeEccAndNoRsaParts) {
  zt::CertOptions options;
  options.keyType = zt::KeyType::EcP256;
  const fc::PublicKeyInfo info = make(options).getPublicKeyInfo();
  EXPECT_EQ(info.getType(), fc::PublicKeyInfo::KeyType::ECC);
  EXPECT_EQ(info.getKeySize(), 256u);
  EXPECT_THROW(info.getRSAModulus(), fc::CertificateException);
  EXPECT_THROW(info.getRSAPublicExponent(), fc::CertificateException);
}

TEST(PublicKey, OtherAlgorithmsAreUnsupported) {
  const zt::Key ed25519 = zt::Key::fromPrivateKeyPem(
      "-----BEGIN PRIVATE KEY-----\n"
      "MC4CAQAwBQYDK2VwBCIEIGDe90AbkdBIUL70DoyN7feHrDMYGmcz4VPMAOLFP8/g\n"
      "-----END PRIVATE KEY-----\n");
  zt::CertOptions options;
  options.key = ed25519;
  // An RSA issuer signs; only the subject key is Ed25519.
  const zt::Cert issuer = zt::makeCert(zt::CertOptions::rootCa());
  const fc::PublicKeyInfo info = make(options, &issuer).getPublicKeyInfo();
  EXPECT_EQ(info.getType(), fc::PublicKeyInfo::KeyType::Unsupported);
  EXPECT_THROW(info.getRSAModulus(), fc::CertificateException);
}

}  // namespace
