// CRLs fetched from HTTP distribution points, served by a server on
// 127.0.0.1 that the test runs itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <foundation/certificates/certificates.hpp>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crl_server.hpp"
#include "test_pki.hpp"

namespace {

namespace fc = foundation::certificates;
namespace zt = zy::testing;

using zt::CrlServer;

// Pairs the validation outcome with the server's request count, copied out as a plain number
// because the server is destroyed when the helper returns.
struct Downloaded {
  fc::CertificateValidationResults results;
  int requests;
};

// Root -> intermediate -> leaf whose two CRLs are published by the server
// as `publish` says; nothing is put into the trust store but the root.
Downloaded validateWithDownload(bool leafRevoked, bool publishIntermediateCrl,
                                fc::AllowRevokedCertificate allowRevoked) {
  // A proxy set in the environment would receive the requests in place of the local server, so
  // both spellings are cleared before the validation. The change is not undone afterwards.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  CrlServer server;
  zt::HierarchyOptions options;
  // A distribution point names the CRL signed by the certificate's issuer: the intermediate points
  // at the root's CRL, the leaf at the intermediate's. The server has to exist first, since its
  // port is part of the URL, and the URLs have to be set before makeHierarchy, which builds them
  // into the signed certificates.
  options.intermediates[0].crlDistributionPointUrl = server.url("/root.crl");
  options.leaf.crlDistributionPointUrl = server.url("/intermediate.crl");
  const zt::Hierarchy h = zt::makeHierarchy(options);
  zt::CrlOptions leafCrl;
  if (leafRevoked) {
    // The leaf's serial can be read once the hierarchy exists, so the CRL options are filled in
    // here and not with the others.
    leafCrl.revokedSerialsHex = {h.leaf.serialHex()};
  }
  server.serveAt("/intermediate.crl", zt::makeCrl(h.intermediates[0], leafCrl).der);
  // With false, nothing is served at /root.crl. The leaf's own CRL is still available, so a
  // failure can then be pinned on the intermediate.
  if (publishIntermediateCrl) {
    server.serveAt("/root.crl", zt::makeCrl(h.root).der);
  }
  fc::TrustStore store;
  store.addCertificate(fc::X509Certificate(h.root.der()));
  fc::X509CertificateChain chain;
  chain.add(fc::X509Certificate(h.intermediates[0].der()));
  const fc::CertificateValidationOptions validation(fc::AllowSelfSignedCertificate::No,
                                                    fc::AllowExpiredCertificate::No, allowRevoked,
                                                    fc::CheckCRL::Yes, fc::DownloadCRL::Yes);
  // The chain holds just the intermediate, and the root comes from the store. The server must
  // still be running during this call, because the CRLs are fetched inside it.
  auto results = fc::X509Certificate(h.leaf.der()).validateCertificate(chain, validation, store);
  return {results, server.requests()};
}

// Goes through three cases with both CRLs published. The two requests of the good case are the
// leaf's CRL and the intermediate's; no distribution point is set for the root. A revoked leaf
// still reports its root, because the path was built even though the answer is negative.
TEST(CrlDownload, DownloadedCrlsAreChecked) {
  const Downloaded good = validateWithDownload(false, true, fc::AllowRevokedCertificate::No);
  EXPECT_EQ(good.results.getCertificateChainStatus(), fc::CertificateChainStatus::Valid);
  EXPECT_EQ(good.requests, 2);

  const Downloaded revoked = validateWithDownload(true, true, fc::AllowRevokedCertificate::No);
  EXPECT_EQ(revoked.results.getCertificateChainStatus(), fc::CertificateChainStatus::Revoked);
  EXPECT_EQ(revoked.results.getMessage(), "certificate revoked");
  EXPECT_TRUE(revoked.results.getRootCertificate().has_value());

  // Same revoked leaf and same CRLs as before; the changed option alone turns the status from
  // Revoked to Valid.
  const Downloaded allowed = validateWithDownload(true, true, fc::AllowRevokedCertificate::Yes);
  EXPECT_EQ(allowed.results.getCertificateChainStatus(), fc::CertificateChainStatus::Valid);
}

TEST(CrlDownload, UnavailableCrlLeavesRevocationUnknownAndNamesThePoint) {
  const Downloaded missing = validateWithDownload(false, false, fc::AllowRevokedCertificate::No);
  EXPECT_EQ(missing.results.getCertificateChainStatus(),
            fc::CertificateChainStatus::RevocationUnknown);
  // The intermediate's CRL (from /root.crl) is the one missing; the server
  // answered 404.
  const std::string& message = missing.results.getMessage();
  // rfind with position 0 matches at the very start or not at all, which makes this a prefix test.
  // The comparison stops after the colon because the port differs from run to run.
  EXPECT_EQ(message.rfind("unable to get certificate CRL; no CRL from http://127.0.0.1:", 0), 0u)
      << message;
  EXPECT_NE(message.find("/root.crl: "), std::string::npos) << message;
  EXPECT_NE(message.find("404"), std::string::npos) << message;
  // The leaf's CRL was served, so naming its point as well would send the reader to the wrong
  // place.
  EXPECT_EQ(message.find("/intermediate.crl"), std::string::npos) << message;
}

// Strict in the three Allow options, with CRL checking and download both on. A CRL that cannot be
// had then ends in RevocationUnknown rather than Valid.
fc::CertificateValidationOptions downloading() {
  return fc::CertificateValidationOptions(
      fc::AllowSelfSignedCertificate::No, fc::AllowExpiredCertificate::No,
      fc::AllowRevokedCertificate::No, fc::CheckCRL::Yes, fc::DownloadCRL::Yes);
}

fc::X509Certificate toCertificate(const zt::Cert& cert) { return fc::X509Certificate(cert.der()); }

TEST(CrlDownload, OnlyTheCertificatesOfThePathAreFetchedFor) {
  unsetenv("http_proxy");
  CrlServer server;
  zt::HierarchyOptions options;
  options.intermediates[0].crlDistributionPointUrl = server.url("/root.crl");
  options.leaf.crlDistributionPointUrl = server.url("/intermediate.crl");
  const zt::Hierarchy h = zt::makeHierarchy(options);
  server.serveAt("/intermediate.crl", zt::makeCrl(h.intermediates[0]).der);
  server.serveAt("/root.crl", zt::makeCrl(h.root).der);
  // Decoys in the chain text that no path uses: another CA and a leaf.
  auto decoyCa = zt::CertOptions::intermediateCa("Decoy CA", 4);
  // Nothing is served at the decoy URLs. The test looks at which paths were requested, so a fetch
  // that ends in an error would count against it too.
  decoyCa.crlDistributionPointUrl = server.url("/decoy-ca.crl");
  // The decoy CA is signed by the real root. It is thus a plausible member of a path and cannot be
  // dropped merely for having an unknown issuer.
  const zt::Cert decoy = zt::makeCert(decoyCa, &h.root);
  auto decoyLeaf = zt::CertOptions::codeSigningLeaf("Decoy leaf");
  decoyLeaf.crlDistributionPointUrl = server.url("/decoy-leaf.crl");
  fc::X509CertificateChain chain;
  // The decoys go in ahead of the intermediate that is needed, so taking certificates by their
  // position in the chain would fetch for the wrong ones.
  chain.add(toCertificate(decoy));
  chain.add(toCertificate(zt::makeCert(decoyLeaf, &decoy)));
  chain.add(toCertificate(h.intermediates[0]));
  fc::TrustStore store;
  store.addCertificate(toCertificate(h.root));

  const auto results = toCertificate(h.leaf).validateCertificate(chain, downloading(), store);
  EXPECT_EQ(results.getCertificateChainStatus(), fc::CertificateChainStatus::Valid)
      << results.getMessage();
  std::vector<std::string> paths = server.paths();
  // The order of the fetches is left open, hence the sort. Duplicates survive sorting, so fetching
  // one CRL twice would also fail the comparison.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/intermediate.crl", "/root.crl"}));
}

// A server that lets clients connect and never answers: the kernel accepts
// the connections into the backlog, nobody reads them.
class SilentServer {
 public:
  // Binds and listens but does not accept. Clients therefore complete their connection and can
  // send a request, then wait for an answer until their own deadline ends it.
  SilentServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves the port at 0, which asks the kernel for a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // getsockname overwrites the address with the one really bound; this is how the chosen port
    // becomes known. It arrives in network byte order, hence ntohs below.
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { close(listener_); }
  // The object owns the descriptor. A copy would close the same number a second time, perhaps
  // after it was given to something else.
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int listener_ = -1;
  unsigned short port_ = 0;
};

TEST(CrlDownload, OneDeadlineForTheWholeValidation) {
  unsetenv("http_proxy");
  SilentServer silent;
  // Four certificates below the root, each with its own silent point.
  zt::HierarchyOptions options;
  options.intermediates = {zt::CertOptions::intermediateCa("Upper CA", 0),
                           zt::CertOptions::intermediateCa("Middle CA", 1),
                           zt::CertOptions::intermediateCa("Lower CA", 2)};
  // Gives the points /ca0, /ca1 and /ca2, which together with /leaf make four distinct URLs.
  for (std::size_t i = 0; i < options.intermediates.size(); ++i) {
    options.intermediates[i].crlDistributionPointUrl = silent.url("/ca" + std::to_string(i));
  }
  options.leaf.crlDistributionPointUrl = silent.url("/leaf");
  const zt::Hierarchy h = zt::makeHierarchy(options);
  fc::X509CertificateChain chain;
  for (const zt::Cert& intermediate : h.intermediates) {
    chain.add(toCertificate(intermediate));
  }
  fc::TrustStore store;
  store.addCertificate(toCertificate(h.root));

  // The steady clock is used because an adjustment of the system time during the wait would
  // distort the measurement.
  const auto start = std::chrono::steady_clock::now();
  const auto results = toCertificate(h.leaf).validateCertificate(chain, downloading(), store);
  // A separate deadline for each point would add up to about 40 seconds if they were tried in
  // turn. The limit of 13 leaves three seconds of slack over the shared ten.
  const auto waited = std::chrono::steady_clock::now() - start;
  // Ten seconds for all four points together, not for each.
  EXPECT_LT(waited, std::chrono::seconds(13));
  EXPECT_EQ(results.getCertificateChainStatus(), fc::CertificateChainStatus::RevocationUnknown);
  // Of the four points without an answer, the message names the leaf's.
  EXPECT_EQ(results.getMessage(), "unable to get certificate CRL; no CRL from " +
                                      silent.url("/leaf") +
                                      ": no answer within the 10 s download deadline");
}

TEST(CrlDownload, RedirectsStayOnTheSameServer) {
  unsetenv("http_proxy");
  CrlServer server;
  // Both servers run on the same address with different ports, so a different port is enough to
  // count as another host.
  CrlServer elsewhere;
  zt::HierarchyOptions options;
  // Without intermediates the root issues the leaf directly. One CRL is then enough, and the
  // validations below can pass an empty chain.
  options.intermediates.clear();
  options.leaf.crlDistributionPointUrl = server.url("/root.crl");
  const zt::Hierarchy h = zt::makeHierarchy(options);
  const zt::Bytes crl = zt::makeCrl(h.root).der;
  server.serveAt("/moved.crl", crl);
  // The other server offers the very same CRL, so its content cannot be the reason for a refusal.
  elsewhere.serveAt("/root.crl", crl);
  fc::TrustStore store;
  store.addCertificate(toCertificate(h.root));
  const fc::X509Certificate leaf = toCertificate(h.leaf);

  server.redirectAt("/root.crl", server.url("/moved.crl"));
  const auto moved = leaf.validateCertificate({}, downloading(), store);
  EXPECT_EQ(moved.getCertificateChainStatus(), fc::CertificateChainStatus::Valid)
      << moved.getMessage();

  // The URL is fixed in the signed leaf, so the redirect is changed on the server instead. The
  // result also shows that the CRL fetched a moment ago is not reused, as the status would
  // otherwise stay Valid.
  server.redirectAt("/root.crl", elsewhere.url("/root.crl"));
  const auto away = leaf.validateCertificate({}, downloading(), store);
  EXPECT_EQ(away.getCertificateChainStatus(), fc::CertificateChainStatus::RevocationUnknown);
  EXPECT_EQ(away.getMessage(), "unable to get certificate CRL; no CRL from " +
                                   server.url("/root.crl") + ": redirected to another host");
  // Zero requests mean that the redirect target was judged before it was contacted, not after its
  // answer had been read.
  EXPECT_EQ(elsewhere.requests(), 0);
}

}  // namespace

namespace {

TEST(CrlDownload, DownloadedCrlWithoutNumberIsNotUsed) {
  unsetenv("http_proxy");
  CrlServer server;
  zt::HierarchyOptions options;
  options.intermediates.clear();
  options.leaf.crlDistributionPointUrl = server.url("/root.crl");
  const zt::Hierarchy h = zt::makeHierarchy(options);
  zt::CrlOptions unnumbered;
  // RFC 5280 requires conforming CAs to put a CRL number into their CRLs. Clearing it is the one
  // departure from the default CRL options, so the refusal can be traced to it.
  unnumbered.crlNumber.reset();
  server.serveAt("/root.crl", zt::makeCrl(h.root, unnumbered).der);
  fc::TrustStore store;
  store.addCertificate(toCertificate(h.root));
  const auto results = toCertificate(h.leaf).validateCertificate({}, downloading(), store);
  EXPECT_EQ(results.getCertificateChainStatus(), fc::CertificateChainStatus::RevocationUnknown);
  EXPECT_EQ(results.getMessage(), "unable to get certificate CRL; no CRL from " +
                                      server.url("/root.crl") + ": the CRL has no cRLNumber");
}

}  // namespace
