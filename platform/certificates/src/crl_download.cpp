#include "crl_download.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <new>

#include "crl_parsing.hpp"
#include "http_exchange.hpp"

namespace foundation::certificates::detail {
namespace {

// Certificates seldom name more than two points; a path that names more
// than this is not worth the wait.
constexpr std::size_t kMaxCrlDownloads = 16;

}  // namespace

FetchedCrl fetchCrl(const std::string& url, std::chrono::steady_clock::time_point deadline) {
  HttpReply reply = httpExchange(url, nullptr, kMaxCrlBytes, deadline);
  if (!reply.body) {
    return {nullptr, std::move(reply.failure)};
  }
  X509CrlPtr crl(d2i_X509_CRL_bio(reply.body.get(), nullptr));
  if (!crl) {
    return {nullptr, "the answer is not a DER CRL"};
  }
  if (!hasCrlNumber(crl.get())) {
    return {nullptr, "the CRL has no cRLNumber"};
  }
  return {std::move(crl), {}};
}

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

CrlDownloads::CrlDownloads(std::chrono::steady_clock::time_point deadline)
    : deadline_(deadline), crls_(sk_X509_CRL_new_null()) {
  if (!crls_) {
    throw std::bad_alloc();
  }
}

std::string CrlDownloads::urlOf(const X509_CRL* crl) const {
  const auto found = urls_.find(crl);
  return found != urls_.end() ? found->second : std::string();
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
      FetchedCrl fetched = fetchCrl(url, deadline_);
      if (fetched.crl && sk_X509_CRL_push(crls_.get(), fetched.crl.get()) > 0) {
        urls_[fetched.crl.get()] = url;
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
