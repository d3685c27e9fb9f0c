// The test PKI makes what it claims: everything is read back with plain
// OpenSSL, never with the project's own certificate service.
#include "test_pki.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <foundation/openssl/unique_ptr.hpp>

#include <memory>
#include <set>
#include <thread>

namespace zy::testing {
namespace {

using foundation::openssl::UniquePtr;

// X509_verify_cert of `leaf` against `root` (trusted) and `untrusted`;
// returns X509_V_OK or the verifier's error.
int verifyChain(const Cert& leaf, const std::vector<Cert>& untrusted, const Cert& root,
                const std::vector<std::string>& crlsPem = {}) {
  const UniquePtr<X509_STORE> store(X509_STORE_new());
  // The root is the only trust anchor; the certificates in `untrusted` merely help to build the
  // path and must themselves verify up to it.
  X509_STORE_add_cert(store.get(), root.x509());
  for (const auto& pem : crlsPem) {
    const UniquePtr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    const UniquePtr<X509_CRL> crl(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
    EXPECT_NE(crl, nullptr);
    X509_STORE_add_crl(store.get(), crl.get());  // takes its own reference
    // Revocation is checked only when a CRL is given. CHECK_ALL extends the check from the leaf to
    // the whole chain, so a caller must then supply the root's CRL as well as the intermediate's.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  }
  const foundation::openssl::BorrowedX509Stack chain(sk_X509_new_null());
  for (const auto& c : untrusted) {
    sk_X509_push(chain.get(), c.x509());  // borrowed: the stack frees no certificate
  }
  const UniquePtr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  X509_STORE_CTX_init(ctx.get(), store.get(), leaf.x509(), chain.get());
  if (X509_verify_cert(ctx.get()) == 1) {
    return X509_V_OK;
  }
  // Holds the error the verifier stopped at, since no callback is set to carry on past a failure.
  return X509_STORE_CTX_get_error(ctx.get());
}

int verifyHierarchy(const Hierarchy& h, const std::vector<std::string>& crlsPem = {}) {
  return verifyChain(h.leaf, h.intermediates, h.root, crlsPem);
}

// Returns the extended key usages as dotted OIDs in certificate order, or an empty list when the
// extension is absent. The decoded stack belongs to the caller, hence the free at the end, which
// accepts null.
std::vector<std::string> ekus(const Cert& c) {
  std::vector<std::string> out;
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(c.x509(), NID_ext_key_usage, nullptr, nullptr));
  for (int i = 0; eku != nullptr && i < sk_ASN1_OBJECT_num(eku); ++i) {
    char buf[80];
    // The final 1 asks for the numeric form; with 0 OpenSSL would give a name for OIDs it knows,
    // and the comparisons with dotted text would fail.
    OBJ_obj2txt(buf, sizeof buf, sk_ASN1_OBJECT_value(eku, i), 1);
    out.emplace_back(buf);
  }
  sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
  return out;
}

// Works like ekus(), but takes the OID out of each policy entry and ignores any qualifiers.
std::vector<std::string> policies(const Cert& c) {
  std::vector<std::string> out;
  auto* pols = static_cast<CERTIFICATEPOLICIES*>(
      X509_get_ext_d2i(c.x509(), NID_certificate_policies, nullptr, nullptr));
  for (int i = 0; pols != nullptr && i < sk_POLICYINFO_num(pols); ++i) {
    char buf[80];
    OBJ_obj2txt(buf, sizeof buf, sk_POLICYINFO_value(pols, i)->policyid, 1);
    out.emplace_back(buf);
  }
  sk_POLICYINFO_pop_free(pols, POLICYINFO_free);
  return out;
}

bool extensionCritical(const Cert& c, int nid) {
  // The search starts after position -1, that is at the first extension. A negative result means
  // it is absent, which is reported as a failure under its short name.
  int idx = X509_get_ext_by_NID(c.x509(), nid, -1);
  EXPECT_GE(idx, 0) << OBJ_nid2sn(nid);
  return X509_EXTENSION_get_critical(X509_get_ext(c.x509(), idx)) == 1;
}

// Copies the raw characters by length, without parsing them. ASN1_TIME and IA5String share one
// OpenSSL structure, so the distribution point test can use this for a URI too.
std::string timeText(const ASN1_TIME* t) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)),
                     static_cast<std::size_t>(ASN1_STRING_length(t)));
}

TEST(TestPki, DefaultHierarchyIsAValidCodeSigningChain) {
  Hierarchy h = makeHierarchy();
  EXPECT_EQ(verifyHierarchy(h), X509_V_OK);

  X509_check_purpose(h.leaf.x509(), -1, 0);  // caches the decoded extensions
  EXPECT_EQ(X509_get_key_usage(h.leaf.x509()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(ekus(h.leaf), std::vector<std::string>{"1.3.6.1.5.5.7.3.3"});
  // 0 means not a CA; 1 means a version 3 certificate whose basic constraints say CA.
  EXPECT_EQ(X509_check_ca(h.leaf.x509()), 0);
  EXPECT_EQ(X509_check_ca(h.intermediates.at(0).x509()), 1);
  EXPECT_EQ(X509_get_key_usage(h.root.x509()),
            static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  EXPECT_EQ(X509_check_issued(h.root.x509(), h.root.x509()), X509_V_OK);  // self-signed

  // Root, intermediate and leaf have three different keys.
  std::set<Bytes> keys{h.root.key().publicKeyDer(), h.intermediates[0].key().publicKeyDer(),
                       h.leaf.key().publicKeyDer()};
  // The set drops duplicates, so a key shared by two certificates would leave fewer than three
  // entries.
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_NE(h.root.serialHex(), h.leaf.serialHex());
}

// Each row breaks one property; plain OpenSSL must see exactly that defect.
struct DefectCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*tweak)(HierarchyOptions&);
  int expected;
  // Defaults to true, so only the row that hides the intermediates has to spell it out.
  bool withIntermediates = true;
};

// Each tweak starts from default options, so rows do not affect one another. In wrong_signing_key,
// for instance, the names still chain from leaf to issuer, but the signature comes from key 99 and
// fails under the issuer's public key.
const DefectCase kDefects[] = {
    {"wrong_signing_key",
     [](HierarchyOptions& o) { o.leaf.signingKeyOverride = key(KeyType::Rsa2048, 99); },
     X509_V_ERR_CERT_SIGNATURE_FAILURE},
    {"leaf_expired", [](HierarchyOptions& o) { o.leaf.notAfter = Time::fromNow(-60); },
     X509_V_ERR_CERT_HAS_EXPIRED},
    {"leaf_not_yet_valid", [](HierarchyOptions& o) { o.leaf.notBefore = Time::fromNow(3600); },
     X509_V_ERR_CERT_NOT_YET_VALID},
    {"intermediate_expired",
     [](HierarchyOptions& o) { o.intermediates[0].notAfter = Time::at(1000000000); },
     X509_V_ERR_CERT_HAS_EXPIRED},
    {"unknown_critical_extension",
     [](HierarchyOptions& o) { o.leaf.unknownCriticalExtension = true; },
     X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION},
    {"intermediate_not_ca",
     [](HierarchyOptions& o) { o.intermediates[0].basicConstraints->ca = false; },
     X509_V_ERR_INVALID_CA},
    {"path_length_exceeded",
     [](HierarchyOptions& o) {
       // A path length of 0 allows no intermediate CA below the root, and this chain has at least
       // two.
       o.root.basicConstraints->pathLen = 0;
       o.intermediates.push_back(CertOptions::intermediateCa("Second", 1));
     },
     X509_V_ERR_PATH_LENGTH_EXCEEDED},
    {"intermediate_not_given", [](HierarchyOptions&) {},
     X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, false},
};

class TestPkiDefects : public ::testing::TestWithParam<DefectCase> {};

TEST_P(TestPkiDefects, OpenSslSeesTheDefect) {
  HierarchyOptions o;
  GetParam().tweak(o);
  Hierarchy h = makeHierarchy(o);
  std::vector<Cert> untrusted;
  // With the list left empty the verifier knows only the root and cannot find the leaf's issuer.
  if (GetParam().withIntermediates) {
    untrusted = h.intermediates;
  }
  EXPECT_EQ(verifyChain(h.leaf, untrusted, h.root), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(All, TestPkiDefects, ::testing::ValuesIn(kDefects),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TestPki, CrlRevokesTheListedSerialOnly) {
  Hierarchy h = makeHierarchy();
  const Cert& ca = h.intermediates[0];
  // Lists no serial, but is needed: the root's CRL answers for the intermediate, and the
  // intermediate's own CRL answers for the leaf.
  Crl rootCrl = makeCrl(h.root);
  Crl revoking = makeCrl(ca, std::vector<std::string>{h.leaf.serialHex(), "0BADC0DE"});
  Crl other = makeCrl(ca, std::vector<std::string>{"0BADC0DE"});
  // The CRL lists a serial that is not the leaf's, so the chain still passes.
  EXPECT_EQ(verifyHierarchy(h, {rootCrl.pem, other.pem}), X509_V_OK);
  EXPECT_EQ(verifyHierarchy(h, {rootCrl.pem, revoking.pem}), X509_V_ERR_CERT_REVOKED);
  // Without the intermediate's CRL the leaf's status is unknown, which counts as an error and not
  // as "not revoked".
  EXPECT_EQ(verifyHierarchy(h, {rootCrl.pem}), X509_V_ERR_UNABLE_TO_GET_CRL);

  CrlOptions badSig;
  // Key 99 is not the CA's key, so the CRL names the right issuer but its signature does not
  // verify.
  badSig.signingKeyOverride = key(KeyType::Rsa2048, 99);
  EXPECT_EQ(verifyHierarchy(h, {rootCrl.pem, makeCrl(ca, badSig).pem}),
            X509_V_ERR_CRL_SIGNATURE_FAILURE);

  // d2i_X509_CRL advances the pointer it is given, so it gets a separate variable. The same holds
  // for d2i_X509 further down.
  const unsigned char* p = revoking.der.data();
  const UniquePtr<X509_CRL> fromDer(
      d2i_X509_CRL(nullptr, &p, static_cast<long>(revoking.der.size())));
  ASSERT_NE(fromDer, nullptr);
  // Both listed serials are present, including the one that belongs to no certificate here.
  EXPECT_EQ(sk_X509_REVOKED_num(X509_CRL_get_REVOKED(fromDer.get())), 2);
}

TEST(TestPki, ChosenExtensionsReadBack) {
  CertOptions o = CertOptions::codeSigningLeaf();
  o.subject = {{"C", "DE"}, {"O", "Äpfel & Söhne"}, {"OU", "One"}, {"OU", "Two"}, {"CN", "Leaf"}};
  // The leading 00 byte does not change the number, so the serial reads back as ABCDEF0123.
  o.serialHex = "00ABCDEF0123";
  // The false is the critical flag, here and as the last value of the basic constraints below;
  // both are read back as not critical.
  o.keyUsage = KeyUsage{kDigitalSignature | kKeyEncipherment, false};
  // Time stamping comes first on purpose: the check below expects the list order to be kept, not
  // sorted.
  o.extendedKeyUsages = {oid::kTimeStamping, oid::kCodeSigning};
  o.extendedKeyUsageCritical = true;
  o.policies = {"2.23.140.1.4.1", oid::kTestPolicy};
  o.crlDistributionPointUrl = "http://127.0.0.1:8080/ca.crl";
  o.basicConstraints = BasicConstraints{true, 3, false};
  o.digest = Digest::Sha1;
  Cert c = makeCert(o, nullptr);

  EXPECT_EQ(c.serialHex(), "ABCDEF0123");
  EXPECT_EQ(ekus(c), (std::vector<std::string>{"1.3.6.1.5.5.7.3.8", "1.3.6.1.5.5.7.3.3"}));
  EXPECT_TRUE(extensionCritical(c, NID_ext_key_usage));
  EXPECT_FALSE(extensionCritical(c, NID_key_usage));
  EXPECT_FALSE(extensionCritical(c, NID_basic_constraints));
  EXPECT_EQ(policies(c), (std::vector<std::string>{"2.23.140.1.4.1", "1.3.6.1.4.1.55555.2.1"}));
  X509_check_purpose(c.x509(), -1, 0);
  EXPECT_EQ(X509_get_key_usage(c.x509()),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  EXPECT_EQ(X509_get_pathlen(c.x509()), 3);
  EXPECT_EQ(X509_get_signature_nid(c.x509()), NID_sha1WithRSAEncryption);

  auto* dps = static_cast<CRL_DIST_POINTS*>(
      X509_get_ext_d2i(c.x509(), NID_crl_distribution_points, nullptr, nullptr));
  // Must be an assertion that stops the test, because the next statement dereferences the result.
  ASSERT_NE(dps, nullptr);
  GENERAL_NAME* uri =
      sk_GENERAL_NAME_value(sk_DIST_POINT_value(dps, 0)->distpoint->name.fullname, 0);
  EXPECT_EQ(timeText(uri->d.uniformResourceIdentifier), "http://127.0.0.1:8080/ca.crl");
  // Frees the names inside as well, so uri must not be used after this.
  CRL_DIST_POINTS_free(dps);

  // Subject in list order, duplicates kept, UTF-8 preserved.
  X509_NAME* name = X509_get_subject_name(c.x509());
  // Stops the test on a wrong count, which keeps the indexes 0 to 4 below valid.
  ASSERT_EQ(X509_NAME_entry_count(name), 5);
  const char* expected[][2] = {
      {"C", "DE"}, {"O", "Äpfel & Söhne"}, {"OU", "One"}, {"OU", "Two"}, {"CN", "Leaf"}};
  for (int i = 0; i < 5; ++i) {
    X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    EXPECT_STREQ(OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e))), expected[i][0]);
    unsigned char* utf8 = nullptr;
    // Allocates the buffer and returns its length in bytes, not characters: "Äpfel" takes 6 bytes.
    // It must be released with OPENSSL_free.
    int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len)),
              expected[i][1]);
    OPENSSL_free(utf8);
  }
}

TEST(TestPki, ValidityAcceptsFarPastAndFarFuture) {
  CertOptions o;
  o.notBefore = Time::asn1("16000101000000Z");
  o.notAfter = Time::asn1("99991231235959Z");
  Cert c = makeCert(o);
  // X.509 uses UTCTime, with a two-digit year, for 1950 to 2049 and GeneralizedTime, with four
  // digits, outside that range.
  EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(c.x509())), V_ASN1_GENERALIZEDTIME);
  EXPECT_EQ(timeText(X509_get0_notBefore(c.x509())), "16000101000000Z");
  EXPECT_EQ(timeText(X509_get0_notAfter(c.x509())), "99991231235959Z");
  // From 1600 to 1970 there are 135140 days, and 135140 * 86400 = 11676096000 seconds, negative
  // because they lie before the epoch.
  EXPECT_EQ(c.notBeforeEpoch(), -11676096000);
  EXPECT_EQ(c.notAfterEpoch(), 253402300799);

  o.notBefore = Time::at(0);
  o.notAfter = Time::at(253402300799);  // 9999-12-31T23:59:59Z
  c = makeCert(o);
  // 1970 falls in the UTCTime range, so the year shrinks to "70", while the end date in 9999 still
  // needs the long form.
  EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(c.x509())), V_ASN1_UTCTIME);
  EXPECT_EQ(timeText(X509_get0_notBefore(c.x509())), "700101000000Z");
  EXPECT_EQ(timeText(X509_get0_notAfter(c.x509())), "99991231235959Z");

  o.notBefore = Time::fromNow(-10);
  o.notAfter = Time::fromNow(10);
  c = makeCert(o);
  int days = 0;
  int secs = 0;
  ASSERT_EQ(
      ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(c.x509()), X509_get0_notAfter(c.x509())), 1);
  EXPECT_EQ(days, 0);
  // From -10 to +10 is 20 seconds; the tolerance of 1 allows for the clock ticking between the two
  // ends.
  EXPECT_NEAR(secs, 20, 1);
}

TEST(TestPki, EncodingsRoundTrip) {
  Cert c = makeCert(CertOptions::codeSigningLeaf());
  Bytes der = c.der();
  const unsigned char* p = der.data();
  const UniquePtr<X509> fromDer(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ASSERT_NE(fromDer, nullptr);
  EXPECT_EQ(X509_cmp(fromDer.get(), c.x509()), 0);

  std::string pem = c.pem();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);

  Key back = Key::fromPrivateKeyPem(c.privateKeyPem());
  EXPECT_EQ(EVP_PKEY_eq(back.get(), c.key().get()), 1);
  EXPECT_EQ(c.fingerprint(Digest::Sha256).size(), 32u);
  // Hex output is upper case, and small bytes keep their leading zero.
  EXPECT_EQ(toHex({0x00, 0xAB, 0x0F}), "00AB0F");
}

TEST(TestPki, KeysAreCachedPerTypeAndIndex) {
  const struct {
    KeyType type;
    int bits;
  } kTypes[] = {{KeyType::Rsa1024, 1024},
                {KeyType::Rsa2048, 2048},
                {KeyType::Rsa3072, 3072},
                {KeyType::Rsa4096, 4096},
                {KeyType::EcP256, 256}};
  for (const auto& t : kTypes) {
    EXPECT_EQ(key(t.type).bits(), t.bits);
  }
  EXPECT_EQ(EVP_PKEY_get_base_id(key(KeyType::EcP256).get()), EVP_PKEY_EC);

  // Many threads asking for one new key all get the same object.
  std::vector<const Key*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Captures i by value because the loop goes on changing it. Each thread writes its own slot,
    // so the vector needs no lock.
    threads.emplace_back([&seen, i] { seen[i] = &key(KeyType::Rsa1024, 7); });
  }
  // Joining first makes every slot's write visible to the comparison below.
  for (auto& t : threads) {
    t.join();
  }
  for (const Key* k : seen) {
    EXPECT_EQ(k, seen[0]);
  }
  // The index is part of the cache key: 7 and 8 give different keys of the same type.
  EXPECT_NE(EVP_PKEY_eq(key(KeyType::Rsa1024, 7).get(), key(KeyType::Rsa1024, 8).get()), 1);
}

// signData makes RSASSA-PKCS1-v1_5 signatures that plain OpenSSL verifies
// with the same digest, over exactly the data given.
TEST(TestPki, SignDataVerifiesForEveryDigest) {
  const Bytes data{'a', 'b', 'c'};
  const Digest kDigests[] = {Digest::Md5,    Digest::Sha1,   Digest::Sha224,
                             Digest::Sha256, Digest::Sha384, Digest::Sha512};
  for (const Key* k : {&key(KeyType::Rsa2048), &key(KeyType::EcP256)}) {
    for (Digest d : kDigests) {
      // OpenSSL does not accept MD5 as a digest for ECDSA, so this pair is left out.
      if (k->type() == KeyType::EcP256 && d == Digest::Md5) {
        continue;
      }
      Bytes sig = signData(*k, d, data);
      // Checks the current signature against any message, using the same key and digest, so the
      // good and the altered message take the same route.
      auto verify = [&](const Bytes& message) {
        const UniquePtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
        // Set by the init call but owned by ctx, so it is not freed separately.
        EVP_PKEY_CTX* pctx = nullptr;
        EVP_DigestVerifyInit(ctx.get(), &pctx, evpDigest(d), nullptr, k->get());
        return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size());
      };
      EXPECT_EQ(verify(data), 1) << static_cast<int>(d);
      // A mismatch may come back as 0 or as a negative error, so anything but 1 counts as
      // rejected.
      EXPECT_NE(verify({'a', 'b', 'd'}), 1) << static_cast<int>(d);
      if (k->type() == KeyType::Rsa2048) {
        // An RSA signature is as long as the modulus: 2048 / 8 = 256 bytes. ECDSA signatures are
        // DER and vary in length, so theirs is not checked.
        EXPECT_EQ(sig.size(), 256u);
      }
    }
  }
}

TEST(TestPki, TempDirWritesAndRemovesItself) {
  std::filesystem::path where;
  {
    // The inner scope ends the directory's life before the last check; `where` keeps the path for
    // it.
    TempDir dir;
    where = dir.path();
    // The folder "a" does not exist yet, so write has to create it.
    auto file = dir.write("a/b.bin", Bytes{1, 2, 3});
    EXPECT_EQ(readFile(file), (Bytes{1, 2, 3}));
  }
  EXPECT_FALSE(std::filesystem::exists(where));
}

}  // namespace
}  // namespace zy::testing
