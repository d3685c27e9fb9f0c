// One bounded plain-HTTP exchange, as the revocation downloads of a
// validation make them: a deadline, a size limit on the reply, redirects
// to the same host and port only, and every failure named.
#pragma once

#include <chrono>
#include <string>

#include "openssl_ptr.hpp"

namespace foundation::certificates::detail {

// The whole time one validation may spend on revocation downloads (CRLs
// and OCSP requests together): a validation must not hang on slow or
// silent servers, and ten seconds is ample for a few CRLs of a few MiB.
inline constexpr std::chrono::seconds kRevocationDownloadDeadline{10};

// True for a URL that starts with "http://" (any case) and has more.
bool isHttpUrl(const std::string& url);

// What a POST sends: the body and its media type.
struct HttpPost {
  const std::string* body = nullptr;
  const char* contentType = nullptr;
};

struct HttpReply {
  BioPtr body;          // the reply's body, at most the limit; null on failure
  std::string failure;  // why there is no body; empty with one
};

// GET `url` (or POST `post` to it), expecting an ASN.1 reply of at most
// `maxBytes`, before `deadline`. Redirects (at most 3) are followed only
// to the same host and port over plain HTTP.
HttpReply httpExchange(const std::string& url, const HttpPost* post, std::size_t maxBytes,
                       std::chrono::steady_clock::time_point deadline);

}  // namespace foundation::certificates::detail
