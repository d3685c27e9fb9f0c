#include "http_exchange.hpp"

#include <openssl/err.h>
#include <openssl/http.h>

#include <algorithm>
#include <cctype>

namespace foundation::certificates::detail {
namespace {

using HttpRequestPtr = openssl::UniquePtr<OSSL_HTTP_REQ_CTX>;

// Redirects within one server (a moved file); more than this is a loop.
constexpr int kMaxRedirects = 3;

struct HttpUrl {
  OpenSSLStringPtr host;
  OpenSSLStringPtr port;
  OpenSSLStringPtr path;
  int portNumber = 0;
};

// A plain-HTTP URL taken apart; false for anything else.
bool parseHttpUrl(const std::string& url, HttpUrl& out) {
  int ssl = 0;
  char* host = nullptr;
  char* port = nullptr;
  char* path = nullptr;
  const int parsed = OSSL_HTTP_parse_url(url.c_str(), &ssl, nullptr, &host, &port, &out.portNumber,
                                         &path, nullptr, nullptr);
  out.host.reset(host);  // allocated for the caller, also on failure
  out.port.reset(port);
  out.path.reset(path);
  return parsed == 1 && ssl == 0 && isHttpUrl(url);
}

bool sameServer(const HttpUrl& a, const HttpUrl& b) {
  const std::string left = a.host.get();
  const std::string right = b.host.get();
  return a.portNumber == b.portNumber &&
         std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// OpenSSL's reason for the failure, with its details (such as the
// HTTP status a server answered). Servers choose part of that text, so only
// printable ASCII of it is kept, and not much.
std::string lastOpenSSLReason() {
  const char* data = nullptr;
  int flags = 0;
  const unsigned long error = ERR_peek_error_data(&data, &flags);  // the first, most specific
  const char* reason = ERR_reason_error_string(error);
  std::string text = reason != nullptr ? reason : "no answer";
  if (data != nullptr && (flags & ERR_TXT_STRING) != 0 && *data != '\0') {
    text += " (";
    text += data;
    text += ")";
  }
  constexpr std::size_t kMaxReasonLength = 160;
  if (text.size() > kMaxReasonLength) {
    text.resize(kMaxReasonLength);
  }
  for (char& c : text) {
    if (c < 0x20 || c > 0x7E) {
      c = '?';
    }
  }
  return text;
}

std::string missedDeadline() {
  return "no answer within the " + std::to_string(kRevocationDownloadDeadline.count()) +
         " s download deadline";
}

// Whole seconds left before `deadline`; OpenSSL's HTTP timeouts count in
// seconds, and 0 would mean none, so less than one second left is none.
int secondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

HttpReply failed(std::string why) {
  ERR_clear_error();
  return {nullptr, std::move(why)};
}

}  // namespace

bool isHttpUrl(const std::string& url) {
  static constexpr char kScheme[] = "http://";
  if (url.size() <= sizeof(kScheme) - 1) {
    return false;
  }
  return std::equal(kScheme, kScheme + sizeof(kScheme) - 1, url.begin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

HttpReply httpExchange(const std::string& url, const HttpPost* post, std::size_t maxBytes,
                       std::chrono::steady_clock::time_point deadline) {
  HttpUrl origin;
  if (!parseHttpUrl(url, origin)) {
    return failed("not a plain HTTP URL");
  }
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    HttpUrl target;
    if (!parseHttpUrl(current, target)) {
      return failed("redirected to a URL that is not plain HTTP");
    }
    const int timeout = secondsLeft(deadline);
    if (timeout == 0) {
      return failed(missedDeadline());
    }
    BioPtr body;
    if (post != nullptr) {
      body.reset(BIO_new_mem_buf(post->body->data(), static_cast<int>(post->body->size())));
      if (!body) {
        return failed("out of memory");
      }
    }
    // Proxy settings come from the environment, as everywhere in OpenSSL.
    HttpRequestPtr request(OSSL_HTTP_open(target.host.get(), target.port.get(), nullptr, nullptr, 0,
                                          nullptr, nullptr, nullptr, nullptr, 0, timeout));
    if (!request || OSSL_HTTP_set1_request(request.get(), target.path.get(), nullptr,
                                           post != nullptr ? post->contentType : nullptr,
                                           body.get(), nullptr, 1, maxBytes, timeout, 0) != 1) {
      return failed(secondsLeft(deadline) == 0 ? missedDeadline()
                                               : "cannot connect (" + lastOpenSSLReason() + ")");
    }
    char* rawRedirect = nullptr;
    BioPtr response(OSSL_HTTP_exchange(request.get(), &rawRedirect));  // ours to free
    const OpenSSLStringPtr redirect(rawRedirect);
    if (response) {
      return {std::move(response), {}};
    }
    if (!redirect) {
      return failed(secondsLeft(deadline) == 0 ? missedDeadline() : lastOpenSSLReason());
    }
    // Revocation evidence is checked by its signature, not by where it came
    // from; still, a server named in a certificate must not send the
    // verifier to other servers.
    HttpUrl next;
    if (!parseHttpUrl(redirect.get(), next) || !sameServer(origin, next)) {
      return failed("redirected to another host");
    }
    if (redirects >= kMaxRedirects) {
      return failed("too many redirects");
    }
    current = redirect.get();
  }
}

}  // namespace foundation::certificates::detail
