// CrlServer: a one-request-per-connection HTTP/1.0 server on 127.0.0.1
// answering GET requests from a table of paths (a body, or a redirect);
// other paths get 404. It records every path asked for. For tests of CRL
// downloads.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_pki.hpp"

namespace zy::testing {

class CrlServer {
 public:
  CrlServer();
  ~CrlServer();
  CrlServer(const CrlServer&) = delete;
  CrlServer& operator=(const CrlServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void serveAt(const std::string& path, const Bytes& body) {
    const std::lock_guard<std::mutex> lock(mutex_);
    bodies_[path] = std::string(body.begin(), body.end());
  }
  void redirectAt(const std::string& path, const std::string& location) {
    const std::lock_guard<std::mutex> lock(mutex_);
    redirects_[path] = location;
  }
  int requests() const { return requests_; }
  std::vector<std::string> paths() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }

 private:
  void serve();

  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, std::string> redirects_;
  std::vector<std::string> paths_;
  std::thread thread_;
};

}  // namespace zy::testing
