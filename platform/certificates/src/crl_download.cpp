#include "crl_download.hpp"

#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <new>

#include "crl_parsing.hpp"

namespace foundation::certificates::detail {
namespace {

using HttpRequestPtr = openssl::UniquePtr<OSSL_HTTP_REQ_CTX>;

// Large public CRLs are a few MiB; anything beyond this is refused unread.
constexpr std::size_t kMaxCrlBytes = 16u << 20;
// Certificates seldom name more than two points; a path that names more
// than this is not worth the wait.
constexpr std::size_t kMaxCrlDownloads = 16;
// Redirects within one server (a moved file); more than this is a loop.
constexpr int kMaxCrlRedirects = 3;

bool isHttpUrl(const std::string& url) {
  static constexpr char kScheme[] = "http://";
  if (url.size() <= sizeof(kScheme) - 1) {
    return false;
  }
  return std::equal(kScheme, kScheme + sizeof(kScheme) - 1, url.begin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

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
  return "no answer within the " + std::to_string(kCrlDownloadDeadline.count()) +
         " s download deadline";
}

struct Fetched {
  X509CrlPtr crl;
  std::string failure;  // empty with a CRL
};

// Whole seconds left before `deadline`; OpenSSL's HTTP timeouts count in
// seconds, and 0 would mean none, so less than one second left is none.
int secondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

Fetched fetchCrl(const std::string& url, std::chrono::steady_clock::time_point deadline) {
  HttpUrl origin;
  if (!parseHttpUrl(url, origin)) {
    return {nullptr, "not a plain HTTP URL"};
  }
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    HttpUrl target;
    if (!parseHttpUrl(current, target)) {
      return {nullptr, "redirected to a URL that is not plain HTTP"};
    }
    const int timeout = secondsLeft(deadline);
    if (timeout == 0) {
      return {nullptr, missedDeadline()};
    }
    // Proxy settings come from the environment, as everywhere in OpenSSL.
    HttpRequestPtr request(OSSL_HTTP_open(target.host.get(), target.port.get(), nullptr, nullptr, 0,
                                          nullptr, nullptr, nullptr, nullptr, 0, timeout));
    if (!request || OSSL_HTTP_set1_request(request.get(), target.path.get(), nullptr, nullptr,
                                           nullptr, nullptr, 1, kMaxCrlBytes, timeout, 0) != 1) {
      return {nullptr, secondsLeft(deadline) == 0 ? missedDeadline()
                                                  : "cannot connect (" + lastOpenSSLReason() + ")"};
    }
    char* rawRedirect = nullptr;
    BioPtr response(OSSL_HTTP_exchange(request.get(), &rawRedirect));  // ours to free
    const OpenSSLStringPtr redirect(rawRedirect);
    if (response) {
      X509CrlPtr crl(d2i_X509_CRL_bio(response.get(), nullptr));
      if (!crl) {
        return {nullptr, "the answer is not a DER CRL"};
      }
      if (!hasCrlNumber(crl.get())) {
        return {nullptr, "the CRL has no cRLNumber"};
      }
      return {std::move(crl), {}};
    }
    if (!redirect) {
      return {nullptr, secondsLeft(deadline) == 0 ? missedDeadline() : lastOpenSSLReason()};
    }
    // A CRL is checked by its signature, not by where it came from; still,
    // a distribution point must not send the verifier to other servers.
    HttpUrl next;
    if (!parseHttpUrl(redirect.get(), next) || !sameServer(origin, next)) {
      return {nullptr, "redirected to another host"};
    }
    if (redirects >= kMaxCrlRedirects) {
      return {nullptr, "too many redirects"};
    }
    current = redirect.get();
  }
}

}  // namespace

std::vector<std::string> httpCrlDistributionPoints(X509* certificate) {
  std::vector<std::string> urls;
  DistPointsPtr points(static_cast<CRL_DIST_POINTS*>(
      X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr)));
  if (!points) {
    ERR_clear_error();
    return urls;
  }
  for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
    if (point->distpoint == nullptr || point->distpoint->type != 0) {
      continue;  // only full names carry URIs
    }
    const GENERAL_NAMES* names = point->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
      if (name->type != GEN_URI) {
        continue;
      }
      const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
      std::string url(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                      static_cast<std::size_t>(ASN1_STRING_length(uri)));
      if (url.find('\0') == std::string::npos && isHttpUrl(url)) {
        urls.push_back(std::move(url));
      }
    }
  }
  return urls;
}

CrlDownloads::CrlDownloads()
    : deadline_(std::chrono::steady_clock::now() + kCrlDownloadDeadline),
      crls_(sk_X509_CRL_new_null()) {
  if (!crls_) {
    throw std::bad_alloc();
  }
}

void CrlDownloads::fetchFor(const std::vector<X509*>& certificates) {
  for (X509* certificate : certificates) {
    for (const std::string& url : httpCrlDistributionPoints(certificate)) {
      if (tried_.count(url) != 0) {
        continue;
      }
      if (tried_.size() >= kMaxCrlDownloads) {
        tried_.emplace(url, "not tried, more than " + std::to_string(kMaxCrlDownloads) +
                                " distribution points");
        continue;
      }
      Fetched fetched = fetchCrl(url, deadline_);
      if (fetched.crl && sk_X509_CRL_push(crls_.get(), fetched.crl.get()) > 0) {
        fetched.crl.release();  // the stack owns it now
      } else if (fetched.failure.empty()) {
        throw std::bad_alloc();
      }
      tried_.emplace(url, std::move(fetched.failure));
    }
  }
  ERR_clear_error();  // failed downloads are reported through failuresOf
}

std::string CrlDownloads::failuresOf(X509* certificate) const {
  std::string text;
  for (const std::string& url : httpCrlDistributionPoints(certificate)) {
    const auto found = tried_.find(url);
    if (found == tried_.end() || found->second.empty()) {
      continue;
    }
    if (!text.empty()) {
      text += "; ";
    }
    text += "no CRL from " + url + ": " + found->second;
  }
  return text;
}

}  // namespace foundation::certificates::detail
