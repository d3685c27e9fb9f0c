// httpPost: one HTTP/1.1 POST over TCP, or over TLS for https:// URLs, with
// a deadline for everything from the connection to the last byte of the
// reply. Written for RFC 3161 time-stamping (small requests and replies),
// not as a general client: no redirects, no proxies, no keep-alive.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "signing/elf_signer.hpp"

namespace zy::codesign {

// HttpFailure: why a request got no usable reply, in words that follow the
// URL ("connection refused", "HTTP 503", ...).
class HttpFailure : public SigningError {
 public:
  enum class Kind {
    Unreachable,  // no connection: refused, no route, unknown host
    Timeout,      // the deadline passed
    ServerError,  // HTTP 5xx: worth one more try
    Other,        // every other failure
  };
  HttpFailure(Kind kind, const std::string& reason) : SigningError(reason), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

struct HttpReply {
  int status = 0;
  std::string contentType;  // as sent, empty when absent
  Bytes body;
};

struct HttpRequest {
  std::string url;  // http:// or https://
  std::string contentType;
  std::string accept;
  Bytes body;
  std::chrono::steady_clock::time_point deadline;
  std::size_t maxReplySize = 0;  // a larger body is refused
  // For https://: the CA certificates (PEM) that the server's certificate
  // must chain to; nothing: the system's CA certificates.
  std::optional<std::string> caFile;
};

// Sends `request` and reads the whole reply: its body to the length that
// Content-Length gives, chunked, or to the end of the connection. A reply
// with a status other than 200 is a failure ("HTTP 404", "HTTP 500", kind
// ServerError for 5xx). TLS checks the server's certificate and its name.
// Throws HttpFailure; SigningError for a URL that cannot be used.
HttpReply httpPost(const HttpRequest& request);

}  // namespace zy::codesign
