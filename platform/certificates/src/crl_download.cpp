#include "crl_download.hpp"

#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <new>

namespace foundation::certificates::detail {
namespace {

// A distribution point that has not answered within this many seconds is
// given up; validation must not hang on an unreachable server.
constexpr int kCrlDownloadTimeoutSeconds = 5;
// Large public CRLs are a few MiB; anything beyond this is refused unread.
constexpr std::size_t kMaxCrlBytes = 16u << 20;
// Certificates seldom name more than two points; a chain that names more
// than this is not worth the wait.
constexpr std::size_t kMaxCrlDownloads = 16;

bool isHttpUrl(const std::string& url) {
  static constexpr char kScheme[] = "http://";
  if (url.size() <= sizeof(kScheme) - 1) {
    return false;
  }
  return std::equal(kScheme, kScheme + sizeof(kScheme) - 1, url.begin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

X509CrlPtr fetchCrl(const std::string& url) {
  // Proxy settings come from the environment, as everywhere in OpenSSL.
  BioPtr response(OSSL_HTTP_get(url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                0, nullptr, nullptr, 1, kMaxCrlBytes, kCrlDownloadTimeoutSeconds));
  if (!response) {
    return nullptr;
  }
  return X509CrlPtr(d2i_X509_CRL_bio(response.get(), nullptr));
}

}  // namespace

std::vector<std::string> httpCrlDistributionPoints(X509* certificate) {
  std::vector<std::string> urls;
  DistPointsPtr points(static_cast<CRL_DIST_POINTS*>(
      X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr)));
  if (!points) {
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

OwnedCrlStackPtr downloadCrls(const std::vector<X509*>& certificates) {
  OwnedCrlStackPtr crls(sk_X509_CRL_new_null());
  if (!crls) {
    throw std::bad_alloc();
  }
  std::vector<std::string> fetched;
  for (X509* certificate : certificates) {
    for (const std::string& url : httpCrlDistributionPoints(certificate)) {
      if (fetched.size() >= kMaxCrlDownloads) {
        break;
      }
      if (std::find(fetched.begin(), fetched.end(), url) != fetched.end()) {
        continue;
      }
      fetched.push_back(url);
      X509CrlPtr crl = fetchCrl(url);
      if (crl && sk_X509_CRL_push(crls.get(), crl.get()) > 0) {
        crl.release();  // the stack owns it now
      }
    }
  }
  ERR_clear_error();  // failed downloads are reported by the verifier as missing CRLs
  return crls;
}

}  // namespace foundation::certificates::detail
