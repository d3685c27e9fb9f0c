// TestTsaServer: an RFC 3161 time-stamping authority over HTTP (or HTTPS)
// on 127.0.0.1, for the signing tool's --timestamp-url. Each request gets
// one answer in the server's mode; OpenSSL's own responder makes the good
// ones, stamped now.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_pki.hpp"

namespace zy::testing {

class TestTsaServer {
 public:
  enum class Mode {
    Good,              // a granted response for the request
    HttpError,         // HTTP 500 every time
    HttpErrorOnce,     // HTTP 503 to the first request, then Good
    NotFound,          // HTTP 404
    NotDer,            // HTTP 200 with bytes that are no TimeStampResp
    WrongContentType,  // a good response as text/html
    Oversized,         // Content-Length of 2 MiB
    Chunked,           // a good response, chunked
    SlowBody,          // headers first, the body 300 ms later in pieces, no Content-Length
    Rejection,         // a status-only response, PKIStatus rejection
    WrongNonce,        // a granted response for another nonce
    Skewed,            // a granted response stamped twelve hours ago
    Silent,            // accepts the connection and never answers
  };

  // For HTTPS: the server's certificate (its key signs the handshake).
  struct Tls {
    Cert server;
  };

  // `tsa` must be fit for time-stamping (critical timeStamping EKU);
  // `chain` goes into the token with it.
  TestTsaServer(Mode mode, Cert tsa, std::vector<Cert> chain, std::optional<Tls> tls = {});
  ~TestTsaServer();
  TestTsaServer(const TestTsaServer&) = delete;
  TestTsaServer& operator=(const TestTsaServer&) = delete;

  std::string url() const;
  int requests() const { return requests_; }

 private:
  void serve();
  void answer(int connection);
  Bytes respond(const Bytes& request) const;

  Mode mode_;
  Cert tsa_;
  std::vector<Cert> chain_;
  std::optional<Tls> tls_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace zy::testing
