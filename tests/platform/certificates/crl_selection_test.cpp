// Which CRL decides when several of one issuer are at hand: the newest
// (highest cRLNumber, then latest thisUpdate), wherever each came from, and
// never an older one in place of a newer one that cannot be used.
#include <gtest/gtest.h>

#include <cstdlib>
#include <foundation/certificates/certificates.hpp>
#include <optional>
#include <string>
#include <vector>

#include "crl_server.hpp"
#include "test_pki.hpp"

namespace {

namespace fc = foundation::certificates;
namespace zt = zy::testing;

// One CRL of the CA that issued the leaf.
struct CrlOfCa {
  // Compared before any date: number 2 issued two hours ago beats number 1 issued ten minutes ago.
  long number;
  bool listsLeaf;
  // Seconds before now, as a positive number; the sign is turned when the CRL is made. It decides
  // between CRLs of equal number.
  std::int64_t thisUpdateAgo = 3600;
  std::int64_t nextUpdateIn = 7 * zt::kDay;  // negative: already past
};

// One row of the table; the name is free text, since it is used for tracing and not as a test
// name.
struct SelectionCase {
  const char* name;
  std::vector<CrlOfCa> inStore;           // in the order they are added
  // When set, this also turns downloading on. When empty, nothing is served and the store alone
  // has to decide.
  std::optional<CrlOfCa> atDistribution;  // served where the leaf points, and downloaded
  fc::CertificateChainStatus expected;
};

TEST(CrlSelection, TheNewestCrlOfTheIssuerDecidesWhateverItsSource) {
  // A proxy configured in the environment could otherwise take the request meant for the local
  // server.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  using Status = fc::CertificateChainStatus;
  // In the rows with an expired newest CRL, number 2 was issued three days ago and ended a day
  // ago. Falling back to the current number 1 would give Valid, hiding that the newest state is
  // unknown.
  const SelectionCase cases[] = {
      {"an older download does not hide the store's newer entry",
       {{2, true}},
       CrlOfCa{1, false},
       Status::Revoked},
      {"a newer download lists what the store's older one does not",
       {{1, false}},
       CrlOfCa{2, true},
       Status::Revoked},
      {"a newer download without the entry wins over an older listing",
       {{1, true}},
       CrlOfCa{2, false},
       Status::Valid},
      {"the higher number wins over the later thisUpdate",
       {{1, false, 600}, {2, true, 7200}},
       std::nullopt,
       Status::Revoked},
      {"the same, added the other way round",
       {{2, true, 7200}, {1, false, 600}},
       std::nullopt,
       Status::Revoked},
      {"of equal numbers the later thisUpdate wins",
       {{3, false, 7200}},
       CrlOfCa{3, true, 600},
       Status::Revoked},
      {"an expired newest CRL is not replaced by an older valid one",
       {{2, true, 3 * zt::kDay, -zt::kDay}},
       CrlOfCa{1, false},
       Status::RevocationUnknown},
      {"the same within the store",
       {{1, false}, {2, false, 3 * zt::kDay, -zt::kDay}},
       std::nullopt,
       Status::RevocationUnknown},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so no CRL served for an earlier row remains, and made before the
    // leaf, whose certificate contains the server's URL.
    zt::CrlServer server;
    zt::HierarchyOptions options;
    // Without intermediates the root issues the leaf, so one CA signs every CRL here and the
    // choice among them is the only variable.
    options.intermediates.clear();
    options.leaf.crlDistributionPointUrl = server.url("/ca.crl");
    const zt::Hierarchy h = zt::makeHierarchy(options);
    // Needs the finished hierarchy: the CRL is signed by its root and may list the serial of its
    // leaf.
    const auto crlOf = [&h](const CrlOfCa& crl) {
      zt::CrlOptions crlOptions;
      crlOptions.crlNumber = crl.number;
      crlOptions.thisUpdate = zt::Time::fromNow(-crl.thisUpdateAgo);
      crlOptions.nextUpdate = zt::Time::fromNow(crl.nextUpdateIn);
      if (crl.listsLeaf) {
        crlOptions.revokedSerialsHex = {h.leaf.serialHex()};
        // Reason 1 is keyCompromise. It is set just for CRLs that list the leaf.
        crlOptions.reason = 1;
      }
      return zt::makeCrl(h.root, crlOptions).der;
    };
    fc::TrustStore store;
    store.addCertificate(fc::X509Certificate(h.root.der()));
    for (const CrlOfCa& crl : c.inStore) {
      store.addCRL(crlOf(crl));
    }
    if (c.atDistribution) {
      // Served before validation starts, since the download happens during that call.
      server.serveAt("/ca.crl", crlOf(*c.atDistribution));
    }
    const fc::CertificateValidationOptions validation(
        fc::AllowSelfSignedCertificate::No, fc::AllowExpiredCertificate::No,
        fc::AllowRevokedCertificate::No, fc::CheckCRL::Yes,
        c.atDistribution ? fc::DownloadCRL::Yes : fc::DownloadCRL::No);
    const fc::CertificateValidationResults results =
        fc::X509Certificate(h.leaf.der()).validateCertificate({}, validation, store);
    EXPECT_EQ(results.getCertificateChainStatus(), c.expected) << results.getMessage();
  }
}

}  // namespace
