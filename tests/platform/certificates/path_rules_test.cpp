// The RFC 5280 rules on their own (compiled into this test from the
// service's sources): the host and mail name syntax, and every certificate
// of the system bundle still accepted as a trust anchor.
#include "path_rules.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <foundation/openssl/unique_ptr.hpp>
#include <string>
#include <vector>

#include "name_syntax.hpp"
#include "test_pki.hpp"

namespace {

namespace detail = foundation::certificates::detail;
namespace zt = zy::testing;

// The name is a C string and ends at its first NUL, so a name with an embedded NUL cannot be put
// in the tables and is tested separately.
struct NameCase {
  const char* name;
  bool wellFormed;
};

TEST(DnsNameSyntax, LabelsDigitsWildcardAndLength) {
  const std::string label63(63, 'a');
  // Three labels of 63, three dots and a last label of 61 give 3 * 63 + 3 + 61 = 253 characters,
  // the longest name accepted.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const NameCase cases[] = {
      {"example.com", true},
      {"EXAMPLE.com", true},
      {"_service.example.com", true},
      {"a-b.example.com", true},
      {"*.example.com", true},
      {"*", true},
      {"localhost", true},
      {"1.example.com", true},
      {"example.c0m", true},
      {"", false},
      {"example..com", false},
      {".example.com", false},
      {"example.com.", false},
      {"-example.com", false},
      {"example-.com", false},
      {"exa mple.com", false},
      {"exam\xc3\xa4ple.com", false},
      {"example.com/", false},
      {"a.*.example.com", false},
      {"*a.example.com", false},
      {"**.example.com", false},
      {"example.123", false},
      {"192.168.0.1", false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(detail::isWellFormedDnsName(c.name), c.wellFormed) << '"' << c.name << '"';
  }
  EXPECT_TRUE(detail::isWellFormedDnsName(label63 + ".com"));
  // One more letter makes a first label of 64, just over the limit.
  EXPECT_FALSE(detail::isWellFormedDnsName(label63 + "a.com"));
  // If this length were off, the next two checks would no longer sit on the boundary, so the test
  // stops here.
  ASSERT_EQ(name253.size(), 253u);
  EXPECT_TRUE(detail::isWellFormedDnsName(name253));
  // The last label grows to 62, still within the label limit, which leaves the total of 254 as the
  // reason for the refusal.
  EXPECT_FALSE(detail::isWellFormedDnsName(name253 + "b"));
  // The explicit length of 12 keeps the NUL and what follows it; without it the string would end
  // after "exa".
  EXPECT_FALSE(detail::isWellFormedDnsName(std::string("exa\0mple.com", 12)));
  // The second argument turns wildcards off. The calls above leave it at its default, which
  // accepts them.
  EXPECT_FALSE(detail::isWellFormedDnsName("*.example.com", false));
}

TEST(MailboxSyntax, OneAtPrintableLocalPartHostDomain) {
  // The part after the at sign follows the host name rules with wildcards refused. A single label
  // such as localhost is enough.
  const NameCase cases[] = {
      {"signer@example.com", true},    {"first.last+tag@sub.example.com", true},
      {"signer@localhost", true},      {"", false},
      {"example.com", false},          {"@example.com", false},
      {"a@b@example.com", false},      {"two words@example.com", false},
      {"tab\t@example.com", false},    {"signer@", false},
      {"signer@*.example.com", false}, {"signer@example..com", false},
      {"signer@example.123", false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(detail::isWellFormedMailbox(c.name), c.wellFormed) << '"' << c.name << '"';
  }
}

TEST(IpAddressSyntax, FourOrSixteenOctets) {
  // The range covers both neighbours of 4 and of 16, and also 8, the size of an IPv4 address with
  // its mask in a name constraint.
  for (std::size_t octets = 0; octets <= 20; ++octets) {
    EXPECT_EQ(detail::isWellFormedIpAddress(octets), octets == 4 || octets == 16) << octets;
  }
}

// Every root of the system bundle, as the anchor above a leaf of the test
// PKI, meets every rule: the rules reject nothing real trust material does.
TEST(SystemBundleAnchors, EveryCertificateMeetsTheAnchorRules) {
  // OpenSSL's own lookup order: the file named by the environment variable wins over the built-in
  // default path.
  const char* file = std::getenv(X509_get_default_cert_file_env());
  const std::string path = file != nullptr ? file : X509_get_default_cert_file();
  using foundation::openssl::UniquePtr;
  UniquePtr<BIO> bio(BIO_new_file(path.c_str(), "r"));
  // A machine may have no bundle, so a file that cannot be opened skips the test instead of
  // failing it.
  if (!bio) {
    GTEST_SKIP() << "no system bundle at " << path;
  }
  const zt::Hierarchy h = zt::makeHierarchy();
  std::size_t count = 0;
  // Each call returns a new certificate owned by the caller, and null at the end of the file or at
  // a block that cannot be read.
  while (X509* raw = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    UniquePtr<X509> anchor(raw);
    ++count;
    char subject[256];
    X509_NAME_oneline(X509_get_subject_name(anchor.get()), subject, sizeof subject);
    // The path runs from the leaf to the anchor. This anchor did not sign the leaf, so the call
    // exercises the rules without a matching issuer or signature.
    const auto failure = detail::checkPathRules({h.leaf.x509(), anchor.get()});
    // The streamed text is evaluated when the expectation fails, which is exactly when failure
    // holds a value to dereference.
    EXPECT_FALSE(failure.has_value())
        << subject << ": depth " << failure->depth << ": " << failure->rule;
    // Also above an intermediate, so the anchor is checked as such again.
    const auto deeper =
        detail::checkPathRules({h.leaf.x509(), h.intermediates[0].x509(), anchor.get()});
    EXPECT_FALSE(deeper.has_value()) << subject;
  }
  // The read that ended the loop leaves an error in OpenSSL's thread-wide queue, where later code
  // could mistake it for its own.
  ERR_clear_error();
  // Without this, a file holding no certificate would pass with the loop body not run once.
  EXPECT_GT(count, 0u) << path;
}

}  // namespace
