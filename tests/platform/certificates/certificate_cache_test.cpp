// The cache of parsed certificates: one parsed object per distinct encoding
// while it is cached, from DER, PEM and any thread; bounded; never a way
// around the parser's refusals.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <algorithm>
#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/openssl_interop.hpp>
#include <string>
#include <thread>
#include <vector>

#include "test_pki.hpp"

namespace {

namespace fc = foundation::certificates;
namespace zt = zy::testing;

X509* objectOf(const fc::X509Certificate& certificate) {
  return fc::interop::borrowX509(certificate);
}

// `der` with its serial number's last byte replaced by `variant`: another
// encoding that still parses (the signature is not checked while parsing).
zt::Bytes variantOf(const zt::Bytes& der, const zt::Cert& cert, unsigned char variant) {
  const zt::Bytes serial = [&cert] {
    const ASN1_INTEGER* number = X509_get0_serialNumber(cert.x509());
    return zt::Bytes(ASN1_STRING_get0_data(number),
                     ASN1_STRING_get0_data(number) + ASN1_STRING_length(number));
  }();
  zt::Bytes changed = der;
  const auto at = std::search(changed.begin(), changed.end(), serial.begin(), serial.end());
  EXPECT_NE(at, changed.end());
  *(at + static_cast<std::ptrdiff_t>(serial.size()) - 1) = variant;
  return changed;
}

TEST(CertificateCache, SameBytesShareOneParsedObject) {
  const zt::Cert cert = zt::makeCert(zt::CertOptions::rootCa("Cache Same Bytes"));
  const fc::X509Certificate fromDer(cert.der());
  const fc::X509Certificate again(cert.der());
  const fc::X509Certificate fromPem("leading text\n" + cert.pem());
  const fc::X509CertificateChain chain(cert.pem() + cert.pem());
  EXPECT_EQ(objectOf(again), objectOf(fromDer));
  EXPECT_EQ(objectOf(fromPem), objectOf(fromDer));
  EXPECT_EQ(objectOf(chain[0]), objectOf(fromDer));
  EXPECT_EQ(objectOf(chain[1]), objectOf(fromDer));
  EXPECT_EQ(fromPem.getDER(), cert.der());

  // Other bytes are another certificate, however alike.
  const fc::X509Certificate variant(variantOf(cert.der(), cert, 0x5a));
  EXPECT_NE(objectOf(variant), objectOf(fromDer));
  EXPECT_NE(variant, fromDer);
}

TEST(CertificateCache, RefusedInputIsRefusedEveryTime) {
  const zt::Cert cert = zt::makeCert(zt::CertOptions::rootCa("Cache Refusals"));
  const fc::X509Certificate parsed(cert.der());  // the good bytes are cached
  zt::Bytes trailing = cert.der();
  trailing.push_back(0x00);
  zt::Bytes truncated = cert.der();
  truncated.pop_back();
  for (const zt::Bytes& bad : {trailing, truncated, trailing}) {
    EXPECT_THROW(fc::X509Certificate{bad}, fc::X509CertificateException);
  }
  EXPECT_EQ(fc::X509Certificate(cert.der()), parsed);
}

// A full cache lets its least recently used certificates go; a value that
// still holds one keeps it usable.
TEST(CertificateCache, IsBounded) {
  const zt::Cert cert = zt::makeCert(zt::CertOptions::rootCa("Cache Bound"));
  const zt::Bytes der = cert.der();
  const fc::X509Certificate first(variantOf(der, cert, 0));
  X509* const firstObject = objectOf(first);
  // Far more distinct encodings than the cache holds (256); every one of
  // its 16 shards gets many more than its 16 places.
  for (int round = 0; round < 4; ++round) {
    for (int variant = 1; variant < 256; ++variant) {
      zt::Bytes other = variantOf(der, cert, static_cast<unsigned char>(variant));
      other[other.size() - 1] = static_cast<unsigned char>(round);  // in the signature
      (void)fc::X509Certificate(other);
    }
  }
  const fc::X509Certificate again(variantOf(der, cert, 0));
  EXPECT_NE(objectOf(again), firstObject);
  EXPECT_EQ(again, first);
  EXPECT_EQ(first.getSHA256Fingerprint(), again.getSHA256Fingerprint());
}

TEST(CertificateCache, ThreadsParsingTheSameBytesGetOneObject) {
  const zt::Cert cert = zt::makeCert(zt::CertOptions::codeSigningLeaf("Cache Threads"));
  const std::string pem = cert.pem();
  constexpr int kThreads = 8;
  std::vector<X509*> objects(kThreads, nullptr);
  std::vector<fc::X509Certificate> kept(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      kept[i] = fc::X509Certificate(pem);
      objects[i] = objectOf(kept[i]);
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(objects[i], objects[0]) << i;
  }
}

}  // namespace
