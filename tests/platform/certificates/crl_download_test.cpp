// CRLs fetched from HTTP distribution points, served by a server on
// 127.0.0.1 that the test runs itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <foundation/certificates/certificates.hpp>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "test_pki.hpp"

namespace {

namespace fc = foundation::certificates;
namespace zt = zy::testing;

// A one-request-per-connection HTTP/1.0 server answering GET requests from a
// table of paths; other paths get 404.
class CrlServer {
 public:
  CrlServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CrlServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  CrlServer(const CrlServer&) = delete;
  CrlServer& operator=(const CrlServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void serveAt(const std::string& path, const zt::Bytes& body) {
    const std::lock_guard<std::mutex> lock(mutex_);
    bodies_[path] = std::string(body.begin(), body.end());
  }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stopping_) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) {
        continue;
      }
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0) {
          break;
        }
        request.append(buffer, static_cast<std::size_t>(got));
      }
      ++requests_;
      const std::size_t start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      std::string response;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = bodies_.find(path);
        if (found == bodies_.end()) {
          response = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        } else {
          response = "HTTP/1.0 200 OK\r\nContent-Type: application/pkix-crl\r\nContent-Length: " +
                     std::to_string(found->second.size()) + "\r\n\r\n" + found->second;
        }
      }
      for (std::size_t sent = 0; sent < response.size();) {
        const ssize_t put = write(client, response.data() + sent, response.size() - sent);
        if (put <= 0) {
          break;
        }
        sent += static_cast<std::size_t>(put);
      }
      close(client);
    }
  }

  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::thread thread_;
};

struct Downloaded {
  fc::CertificateValidationResults results;
  int requests;
};

// Root -> intermediate -> leaf whose two CRLs are published by the server
// as `publish` says; nothing is put into the trust store but the root.
Downloaded validateWithDownload(bool leafRevoked, bool publishIntermediateCrl,
                                fc::AllowRevokedCertificate allowRevoked) {
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  CrlServer server;
  zt::HierarchyOptions options;
  options.intermediates[0].crlDistributionPointUrl = server.url("/root.crl");
  options.leaf.crlDistributionPointUrl = server.url("/intermediate.crl");
  const zt::Hierarchy h = zt::makeHierarchy(options);
  zt::CrlOptions leafCrl;
  if (leafRevoked) {
    leafCrl.revokedSerialsHex = {h.leaf.serialHex()};
  }
  server.serveAt("/intermediate.crl", zt::makeCrl(h.intermediates[0], leafCrl).der);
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
  auto results = fc::X509Certificate(h.leaf.der()).validateCertificate(chain, validation, store);
  return {results, server.requests()};
}

TEST(CrlDownload, DownloadedCrlsAreChecked) {
  const Downloaded good = validateWithDownload(false, true, fc::AllowRevokedCertificate::No);
  EXPECT_EQ(good.results.getCertificateChainStatus(), fc::CertificateChainStatus::Valid);
  EXPECT_EQ(good.requests, 2);

  const Downloaded revoked = validateWithDownload(true, true, fc::AllowRevokedCertificate::No);
  EXPECT_EQ(revoked.results.getCertificateChainStatus(), fc::CertificateChainStatus::Revoked);
  EXPECT_EQ(revoked.results.getMessage(), "certificate revoked");
  EXPECT_TRUE(revoked.results.getRootCertificate().has_value());

  const Downloaded allowed = validateWithDownload(true, true, fc::AllowRevokedCertificate::Yes);
  EXPECT_EQ(allowed.results.getCertificateChainStatus(), fc::CertificateChainStatus::Valid);
}

TEST(CrlDownload, UnavailableCrlLeavesRevocationUnknown) {
  const Downloaded missing = validateWithDownload(false, false, fc::AllowRevokedCertificate::No);
  EXPECT_EQ(missing.results.getCertificateChainStatus(),
            fc::CertificateChainStatus::RevocationUnknown);
  EXPECT_EQ(missing.results.getMessage(), "unable to get certificate CRL");
}

}  // namespace
