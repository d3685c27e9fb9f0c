// Parsing certificates and chains from PEM and DER, and the fingerprint.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/openssl_interop.hpp>
#include <foundation/openssl/unique_ptr.hpp>
#include <functional>
#include <memory>
#include <string>

#include "test_pki.hpp"

namespace {

namespace fc = foundation::certificates;
namespace zt = zy::testing;

// Feeds good and damaged DER and PEM to the certificate and chain constructors and compares what
// comes out with the bytes of the test PKI. One hierarchy, made on first use and shared by the
// tests, supplies the input; damaged forms are cut or patched from copies of it. Further tests
// compare the fingerprint with the openssl command, check copies, moves and empty values, and pass
// the objects to plain OpenSSL calls to see that they are shared and usable there.
const zt::Hierarchy& hierarchy() {
  static const zt::Hierarchy h = zt::makeHierarchy();
  return h;
}

TEST(CertificateParsing, PemWithLeadingTextTakesFirstCertificate) {
  const zt::Hierarchy& h = hierarchy();
  const std::string text = "subject=CN = whatever\nissuer: some tool output\n\n" + h.leaf.pem() +
                           "trailing words\n" + h.root.pem();
  const fc::X509Certificate certificate(text);
  EXPECT_FALSE(certificate.empty());
  // The text holds the leaf and the root, so equality with the leaf shows that the first block is
  // taken and the rest ignored.
  EXPECT_EQ(certificate.getDER(), h.leaf.der());
}

TEST(CertificateParsing, DerRoundTrips) {
  const zt::Hierarchy& h = hierarchy();
  const fc::X509Certificate certificate(h.root.der());
  EXPECT_EQ(certificate.getDER(), h.root.der());
  EXPECT_EQ(fc::X509Certificate(certificate.getPEM()), certificate);
}

// The name becomes part of the test's name, so it has to be unique in the table and made of
// letters and digits.
struct BadInput {
  const char* name;
  // A function instead of ready bytes: the table is initialised before main(), and the hierarchy
  // is then not built until a case asks for it.
  std::function<zt::Bytes()> der;
};

const BadInput kBadDer[] = {
    {"Empty", [] { return zt::Bytes(); }},
    {"Garbage",
     [] {
       return zt::Bytes{0x13, 0x37, 0x00, 0xFF, 0x42};
     }},
    {"Truncated",
     [] {
       zt::Bytes der = hierarchy().leaf.der();
       // With one byte gone, the length in the outer DER header promises more than is there.
       der.resize(der.size() - 1);
       return der;
     }},
    {"HalfOnly",
     [] {
       zt::Bytes der = hierarchy().leaf.der();
       der.resize(der.size() / 2);
       return der;
     }},
    {"TrailingByte",
     [] {
       zt::Bytes der = hierarchy().leaf.der();
       // The certificate itself is complete here; it is refused because the input must be used up
       // to its last byte.
       der.push_back(0x00);
       return der;
     }},
    {"TwoCertificates",
     [] {
       zt::Bytes der = hierarchy().leaf.der();
       const zt::Bytes root = hierarchy().root.der();
       // Two certificates in DER are an error, unlike PEM text, where the single-certificate
       // constructor takes the first block.
       der.insert(der.end(), root.begin(), root.end());
       return der;
     }},
};

class BadDer : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadDer, Throws) {
  EXPECT_THROW(fc::X509Certificate{GetParam().der()}, fc::X509CertificateException);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadDer, ::testing::ValuesIn(kBadDer),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadPem {
  const char* name;
  std::function<std::string()> text;
};

std::string damagedBase64() {
  std::string pem = hierarchy().leaf.pem();
  // The BEGIN line takes 27 characters and its line break one, so the body starts at index 28 and
  // index 40 is its 13th character. An asterisk is outside the base64 alphabet.
  pem[40] = '*';
  return pem;
}

std::string withoutEndLine() {
  std::string pem = hierarchy().leaf.pem();
  return pem.substr(0, pem.find("-----END"));
}

std::string truncatedBody() {
  // Whole lines of the body removed: the base64 decodes, the DER is short.
  std::string pem = hierarchy().leaf.pem();
  const std::size_t body = pem.find('\n') + 1;
  // A full body line is 64 characters plus a line break, hence 65. Three lines carry 192 base64
  // characters, or 144 bytes, and they are cut from the front, so the outer DER header goes with
  // them.
  return pem.erase(body, 65 * 3);
}

const BadPem kBadPem[] = {
    {"Empty", [] { return std::string(); }},
    {"NoBlock", [] { return std::string("just some text\nwithout a certificate\n"); }},
    {"DamagedBase64", damagedBase64},
    {"WithoutEndLine", withoutEndLine},
    {"TruncatedBody", truncatedBody},
    {"OtherBlockType",
     [] {
       std::string pem = hierarchy().leaf.pem();
       // Everything after the first line stays as it was, so the content is still a good
       // certificate and only the BEGIN label speaks against it.
       return "-----BEGIN PUBLIC KEY-----\n" + pem.substr(pem.find('\n') + 1);
     }},
};

class BadPemText : public ::testing::TestWithParam<BadPem> {};

TEST_P(BadPemText, Throws) {
  EXPECT_THROW(fc::X509Certificate{GetParam().text()}, fc::X509CertificateException);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadPemText, ::testing::ValuesIn(kBadPem),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CertificateChainParsing, ThreeBlocksWithTextBetween) {
  const zt::Hierarchy& h = hierarchy();
  const std::string text = "Bag Attributes\n  friendlyName: leaf\n" + h.leaf.pem() +
                           "subject=/CN=Intermediate\n\n" + h.intermediates[0].pem() +
                           "# the root follows\n" + h.root.pem() + "end of file\n";
  const fc::X509CertificateChain chain(text);
  // Stops the test on a wrong size, because the indexing below relies on three elements.
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0].getDER(), h.leaf.der());
  EXPECT_EQ(chain[1].getDER(), h.intermediates[0].der());
  EXPECT_EQ(chain[2].getDER(), h.root.der());
  std::size_t count = 0;
  for (const fc::X509Certificate& certificate : chain) {
    EXPECT_FALSE(certificate.empty());
    ++count;
  }
  EXPECT_EQ(count, 3u);
}

TEST(CertificateChainParsing, LastBlockWithoutLineBreak) {
  std::string pem = hierarchy().root.pem();
  // The empty check guards back(), which is undefined on an empty string.
  while (!pem.empty() && pem.back() == '\n') {
    pem.pop_back();
  }
  const fc::X509CertificateChain chain(hierarchy().leaf.pem() + pem);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[1].getDER(), hierarchy().root.der());
}

TEST(CertificateChainParsing, CrlfLineBreaks) {
  std::string text;
  for (const zt::Cert* cert : {&hierarchy().leaf, &hierarchy().root}) {
    for (char c : "note\n" + cert->pem()) {
      // Each line break gets a carriage return before it, in the note as well as in the PEM block,
      // so the whole text has one style.
      if (c == '\n') {
        text += '\r';
      }
      text += c;
    }
  }
  const fc::X509CertificateChain chain(text);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].getDER(), hierarchy().leaf.der());
  EXPECT_EQ(chain[1].getDER(), hierarchy().root.der());
}

TEST(CertificateChainParsing, TextWithoutCertificateIsEmpty) {
  // A chain treats the absence of certificates as an empty result, whereas the single-certificate
  // constructor throws for the same kind of text.
  EXPECT_TRUE(fc::X509CertificateChain("").empty());
  EXPECT_TRUE(fc::X509CertificateChain("no certificates here\n").empty());
}

TEST(CertificateChainParsing, AtMostOneHundredCertificates) {
  std::string text;
  for (int i = 0; i < 100; ++i) {
    // The same certificate is repeated, so the limit counts blocks and not distinct certificates.
    text += "certificate " + std::to_string(i) + "\n" + hierarchy().intermediates.front().pem();
  }
  EXPECT_EQ(fc::X509CertificateChain(text).size(), 100u);
  // Exactly 100 was accepted above; this block is the 101st and makes the whole text fail instead
  // of being cut off.
  text += hierarchy().root.pem();
  try {
    fc::X509CertificateChain chain(text);
    FAIL() << "a chain of 101 certificates was accepted";
  } catch (const fc::X509CertificateException& e) {
    EXPECT_STREQ(e.what(), "Certificate chain holds more than 100 certificates");
  }
}

TEST(CertificateChainParsing, DamagedBlockThrows) {
  // The first block is good in both cases. Damage in a later one must reject the whole chain and
  // not return the part already read.
  EXPECT_THROW(fc::X509CertificateChain(hierarchy().root.pem() + damagedBase64()),
               fc::X509CertificateException);
  EXPECT_THROW(fc::X509CertificateChain(hierarchy().root.pem() + withoutEndLine()),
               fc::X509CertificateException);
}

std::string opensslFingerprint(const std::string& pemFile) {
  const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + pemFile + "'";
  // The deleter closes the pipe on each way out, and unique_ptr does not call it when popen()
  // returned null.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    // The empty string fails the caller's length check, so a command that cannot start is reported
    // there.
    return {};
  }
  std::string output;
  std::array<char, 256> buffer{};
  // fgets() takes at most 255 characters at a time here, so a longer line arrives in pieces and is
  // joined again.
  while (fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
    output += buffer.data();
  }
  // "sha256 Fingerprint=AB:CD:...": the digits after '=', without colons.
  std::string digits;
  for (char c : output.substr(output.find('=') + 1)) {
    if (c != ':' && c != '\n') {
      digits.push_back(c);
    }
  }
  return digits;
}

TEST(CertificateFingerprint, MatchesOpenSSLCommand) {
  const zt::TempDir dir;
  for (const zt::Cert* cert : {&hierarchy().leaf, &hierarchy().root}) {
    const auto file = dir.write("cert.pem", cert->pem());
    const std::string expected = opensslFingerprint(file.string());
    // SHA-256 gives 32 bytes, written as two digits each. The check also catches a missing openssl
    // command, whose output would otherwise be compared as if it were a fingerprint.
    ASSERT_EQ(expected.size(), 64u);
    const std::string fingerprint = fc::X509Certificate(cert->der()).getSHA256Fingerprint();
    EXPECT_EQ(fingerprint, expected);
    EXPECT_EQ(fingerprint.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  }
}

TEST(CertificateValue, CopiesAreEqualAndEmptyThrows) {
  const fc::X509Certificate leaf(hierarchy().leaf.der());
  fc::X509Certificate copy = leaf;
  EXPECT_EQ(copy, leaf);
  EXPECT_NE(copy, fc::X509Certificate(hierarchy().root.der()));
  fc::X509Certificate moved = std::move(copy);
  EXPECT_EQ(moved, leaf);

  // A default-constructed value can be tested and compared: it equals another empty one and
  // differs from a real certificate. The accessors below have nothing to read and must throw.
  const fc::X509Certificate empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_NE(empty, leaf);
  EXPECT_EQ(empty, fc::X509Certificate());
  EXPECT_THROW(empty.getSHA256Fingerprint(), fc::X509CertificateException);
  EXPECT_THROW(empty.getDER(), fc::X509CertificateException);
  EXPECT_THROW(empty.getSubjectNameAsRDNs(), fc::X509CertificateException);
  EXPECT_THROW(empty.getPublicKeyInfo(), fc::X509CertificateException);
  EXPECT_THROW(empty.isSelfSigned(), fc::X509CertificateException);
}

TEST(CertificateValue, DisplayNames) {
  zt::CertOptions options;
  options.subject = {{"O", "Zeta, Ypsilon"}, {"CN", "Display"}};
  const zt::Cert issuer = zt::makeCert(zt::CertOptions::rootCa("Display Root"));
  const fc::X509Certificate certificate(zt::makeCert(options, &issuer).der());
  // The subject was given as O then CN and is displayed in reverse order. The comma inside the O
  // value gets a backslash, so it cannot be mistaken for the separator between names.
  EXPECT_EQ(certificate.getSubjectName(), "CN=Display,O=Zeta\\, Ypsilon");
  EXPECT_EQ(certificate.getIssuerName(), "CN=Display Root,O=Test PKI,C=DE");
}

TEST(OpenSSLInterop, SharesTheX509Object) {
  const fc::X509Certificate leaf(hierarchy().leaf.der());
  // The pointer is borrowed: the certificate value keeps ownership, so it must not be freed here
  // and needs `leaf` to stay alive.
  X509* x509 = fc::interop::borrowX509(leaf);
  ASSERT_NE(x509, nullptr);
  // A copy yields the same pointer, so copying a certificate value does not duplicate the OpenSSL
  // object.
  EXPECT_EQ(fc::interop::borrowX509(fc::X509Certificate(leaf)), x509);
  // Borrowing from an empty value gives null without an exception, while wrapping a null pointer,
  // checked at the end, throws.
  EXPECT_EQ(fc::interop::borrowX509(fc::X509Certificate()), nullptr);
  const fc::X509Certificate shared = fc::interop::fromX509(hierarchy().root.x509());
  EXPECT_EQ(shared.getDER(), hierarchy().root.der());
  EXPECT_THROW(fc::interop::fromX509(nullptr), fc::X509CertificateException);
}

TEST(OpenSSLInterop, StoreVerifiesWithPlainOpenSSL) {
  fc::TrustStore store;
  store.addCertificate(fc::X509Certificate(hierarchy().root.der()));
  const std::shared_ptr<X509_STORE> x509Store = fc::interop::x509Store(store);
  ASSERT_NE(x509Store, nullptr);
  const foundation::openssl::BorrowedX509Stack untrusted(sk_X509_new_null());
  // sk_X509_push() takes no reference of its own, so the certificate still belongs to the
  // hierarchy and the stack must not free it.
  sk_X509_push(untrusted.get(), hierarchy().intermediates[0].x509());
  const foundation::openssl::UniquePtr<X509_STORE_CTX> context(X509_STORE_CTX_new());
  ASSERT_EQ(
      X509_STORE_CTX_init(context.get(), x509Store.get(), hierarchy().leaf.x509(), untrusted.get()),
      1);
  // The leaf is linked to the root through the intermediate from the untrusted stack; the root is
  // the only certificate added to the store. X509_verify_cert() returns 1 for success, and other
  // values must not be read as true.
  EXPECT_EQ(X509_verify_cert(context.get()), 1);
}

}  // namespace
