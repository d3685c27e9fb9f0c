/*
 * Runs a loopback TCP listener on one background thread, which takes clients strictly in turn:
 * accept, read up to the blank line, look up the path, reply, close. The tables and the path log
 * are shared with the test's threads under one mutex, while the stop flag and request count are
 * atomics. The thread starts only once the port is known, and the destructor stops it before the
 * members go away.
 */
#include "crl_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zy::testing {

CrlServer::CrlServer() {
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
  // Binding to port 0 lets the kernel pick a free port, so the number that url() needs is read
  // back here.
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}
CrlServer::~CrlServer() {
  // Set before the shutdown, so that the loop condition already sees it when the blocked accept
  // fails.
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  close(listener_);
  thread_.join();
}

void CrlServer::serve() {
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
    // For "GET /a HTTP/1.0" start is 4 and the next space is at 6, which gives "/a".
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    std::string response;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(path);
      const auto found = bodies_.find(path);
      const auto redirect = redirects_.find(path);
      // A redirect wins over a body set for the same path.
      if (redirect != redirects_.end()) {
        response =
            "HTTP/1.0 302 Found\r\nLocation: " + redirect->second + "\r\nContent-Length: 0\r\n\r\n";
      } else if (found == bodies_.end()) {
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

}  // namespace zy::testing
