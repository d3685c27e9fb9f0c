// TestTsaServer: an RFC 3161 time-stamping authority over HTTP on
// 127.0.0.1, for the signing tool's --timestamp-url. Each request gets one
// answer in the server's mode; OpenSSL's own responder makes the good ones,
// stamped twelve hours ago.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "test_pki.hpp"

namespace zy::testing {

class TestTsaServer {
 public:
  enum class Mode {
    Good,        // a granted response for the request
    HttpError,   // HTTP 500
    NotDer,      // HTTP 200 with bytes that are no TimeStampResp
    Rejection,   // a status-only response, PKIStatus rejection
    WrongNonce,  // a granted response for another nonce
    Silent,      // accepts the connection and never answers
  };

  // `tsa` must be fit for time-stamping (critical timeStamping EKU);
  // `chain` goes into the token with it.
  TestTsaServer(Mode mode, Cert tsa, std::vector<Cert> chain);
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
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace zy::testing
