// Regressions found by fuzzing the certificate service.
#include <gtest/gtest.h>

#include <algorithm>
#include <foundation/certificates/certificates.hpp>
#include <string>

#include "test_pki.hpp"

namespace certs = foundation::certificates;
namespace zt = zy::testing;

namespace {

// A certificate whose outer signature algorithm (which its signature does
// not cover) carries the NULL parameters with the constructed bit set
// (0x35 0x00 instead of 0x05 0x00). OpenSSL parses it but encodes the
// parsed structure back differently, so a PEM written from that structure
// was a different certificate from the one parsed.
zt::Bytes withOddSignatureParameters(zt::Bytes der) {
  const zt::Bytes sha256WithRsa = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                   0xF7, 0x0D, 0x01, 0x01, 0x0B, 0x05, 0x00};
  const auto at = std::find_end(der.begin(), der.end(), sha256WithRsa.begin(), sha256WithRsa.end());
  EXPECT_NE(at, der.end());
  *(at + 13) = 0x35;
  return der;
}

TEST(CertificateEncoding, PemHoldsTheBytesThatWereParsed) {
  const zt::Bytes der =
      withOddSignatureParameters(zt::makeCert(zt::CertOptions::codeSigningLeaf()).der());
  const certs::X509Certificate parsed(der);
  ASSERT_EQ(parsed.getDER(), der);

  const certs::X509Certificate fromPem(parsed.getPEM());
  EXPECT_EQ(fromPem.getDER(), der);
  EXPECT_TRUE(fromPem == parsed);
  EXPECT_EQ(fromPem.getSHA256Fingerprint(), zt::toHex(zt::digestOf(zt::Digest::Sha256, der)));
}

}  // namespace
