// Time-stamp responses of the test PKI verify with OpenSSL's own RFC 3161
// relying-party checks, and each chosen defect makes them fail.
#include "test_pki.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ts.h>
#include <foundation/openssl/unique_ptr.hpp>

#include <memory>

namespace zy::testing {
namespace {

using TsRespPtr = foundation::openssl::UniquePtr<TS_RESP>;

// OpenSSL advances the pointer it is given while decoding, so a local copy is passed. Bytes that
// do not decode give an empty TsRespPtr instead of an exception.
TsRespPtr parse(const Bytes& der) {
  const unsigned char* p = der.data();
  return TsRespPtr(d2i_TS_RESP(nullptr, &p, static_cast<long>(der.size())));
}

// TS_RESP_verify_response with `root` trusted, over the imprint `expected`.
bool verifies(const Bytes& der, const Cert& root, const Bytes& expected) {
  // A response that cannot be decoded counts as one that does not verify.
  TsRespPtr resp = parse(der);
  if (!resp) {
    return false;
  }
  const foundation::openssl::UniquePtr<TS_VERIFY_CTX> ctx(TS_VERIFY_CTX_new());
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, root.x509());
  TS_VERIFY_CTX_set_store(ctx.get(), store);  // the context frees the store
  // The context later releases the imprint with OPENSSL_free, so it gets its own OpenSSL
  // allocation instead of a pointer into `expected`.
  auto* imprint = static_cast<unsigned char*>(OPENSSL_memdup(expected.data(), expected.size()));
  TS_VERIFY_CTX_set_imprint(ctx.get(), imprint,
                            static_cast<long>(expected.size()));  // owned by ctx
  // The flags select the version, signature and imprint checks; policy and nonce are not compared.
  // The response status is examined whatever the flags are, which is what makes the "rejected"
  // case fail.
  TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_IMPRINT);
  bool ok = TS_RESP_verify_response(ctx.get(), resp.get()) == 1;
  // Expected failures leave entries in the thread's error queue, and the test PKI's fail() would
  // append them to an unrelated later message.
  ERR_clear_error();
  return ok;
}

struct TimeStampCase {
  const char* name;
  void (*tweak)(TimeStampOptions&, CertOptions& tsa);
  bool valid;
};

// The valid rows show that the failing ones fail for their own defect. In "wrong_imprint" the
// token carries the hash of "x" while the test still expects the hash of "datum".
const TimeStampCase kCases[] = {
    {"valid", [](TimeStampOptions&, CertOptions&) {}, true},
    {"sha512_imprint_sha384_signature",
     [](TimeStampOptions& o, CertOptions&) {
       // Algorithm and imprint must change together: the test hashes "datum" with imprintDigest to
       // get its expectation, here 64 bytes of SHA-512.
       o.imprintDigest = Digest::Sha512;
       o.imprint = digestOf(Digest::Sha512, {'d', 'a', 't', 'u', 'm'});
       o.signatureDigest = Digest::Sha384;
     },
     true},
    {"wrong_imprint",
     [](TimeStampOptions& o, CertOptions&) { o.imprint = digestOf(Digest::Sha256, {'x'}); }, false},
    {"bad_token_signature",
     [](TimeStampOptions& o, CertOptions&) { o.signingKeyOverride = key(KeyType::Rsa2048, 99); },
     false},
    {"tsa_without_time_stamping_eku",
     [](TimeStampOptions&, CertOptions& tsa) { tsa.extendedKeyUsages = {oid::kCodeSigning}; },
     false},
    {"signer_certificate_left_out",
     [](TimeStampOptions& o, CertOptions&) { o.includeSignerCertificate = false; }, false},
    {"rejected", [](TimeStampOptions& o, CertOptions&) { o.status = 2; }, false},
    {"no_token", [](TimeStampOptions& o, CertOptions&) { o.withToken = false; }, false},
};

class TimeStampResponses : public ::testing::TestWithParam<TimeStampCase> {};

TEST_P(TimeStampResponses, OpenSslAgrees) {
  const Bytes datum{'d', 'a', 't', 'u', 'm'};
  Cert root = makeCert(CertOptions::rootCa());
  CertOptions tsaOptions = CertOptions::timeStampingLeaf();
  TimeStampOptions o;
  o.imprint = digestOf(Digest::Sha256, datum);
  // The tweak runs after the default imprint is set, so it can replace it, and before the
  // certificate is issued, so changes to tsaOptions reach the certificate.
  GetParam().tweak(o, tsaOptions);
  Cert tsa = makeCert(tsaOptions, &root);
  // Computed from the datum, not copied from o.imprint; otherwise a wrong imprint would be
  // compared with itself.
  Bytes expected = digestOf(o.imprintDigest, datum);
  EXPECT_EQ(verifies(makeTimeStampResponse(tsa, o), root, expected), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(All, TimeStampResponses, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimeStampResponses, GenTimeIsTheChosenInstantAsGeneralizedTime) {
  Cert root = makeCert(CertOptions::rootCa());
  Cert tsa = makeCert(CertOptions::timeStampingLeaf(), &root);
  TimeStampOptions o;
  o.imprint = digestOf(Digest::Sha256, {});
  o.genTime = Time::at(1700000000);  // 2023-11-14T22:13:20Z
  TsRespPtr resp = parse(makeTimeStampResponse(tsa, o));
  ASSERT_NE(resp, nullptr);
  const ASN1_GENERALIZEDTIME* t = TS_TST_INFO_get_time(TS_RESP_get_tst_info(resp.get()));
  EXPECT_EQ(ASN1_STRING_type(t), V_ASN1_GENERALIZEDTIME);
  // The length is passed explicitly because ASN.1 string data need not end in a zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)),
                        static_cast<std::size_t>(ASN1_STRING_length(t))),
            "20231114221320Z");
}

}  // namespace
}  // namespace zy::testing
