// Fetching the CRLs of a path's certificates from their HTTP distribution
// points, for one validation and under one deadline.
#pragma once

#include <openssl/x509.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "openssl_ptr.hpp"

namespace foundation::certificates::detail {

// The "http://" full-name URIs of the certificate's CRL distribution points,
// in certificate order.
std::vector<std::string> httpCrlDistributionPoints(X509* certificate);

// Large public CRLs are a few MiB; anything beyond this is refused unread.
inline constexpr std::size_t kMaxCrlBytes = 16u << 20;

// One CRL fetched from `url` before `deadline`: a DER CRL with a cRLNumber,
// or nothing and why.
struct FetchedCrl {
  X509CrlPtr crl;
  std::string failure;  // empty with a CRL
};
FetchedCrl fetchCrl(const std::string& url, std::chrono::steady_clock::time_point deadline);

// CrlDownloads: the CRLs fetched during one validation, before the
// validation's one download deadline; every URL is tried once. A redirect
// is followed only to the same host and port over plain HTTP. One object
// per validation, used by one thread.
class CrlDownloads {
 public:
  explicit CrlDownloads(std::chrono::steady_clock::time_point deadline);

  // Fetches the distribution points of `certificates` that were not tried
  // yet, in order. A point that does not answer in the time left, answers
  // with something that is not a DER CRL, or redirects elsewhere adds
  // nothing; the verifier then finds the CRL missing.
  void fetchFor(const std::vector<X509*>& certificates);

  // The CRLs fetched so far, owned by this object; never null.
  STACK_OF(X509_CRL) * crls() const noexcept { return crls_.get(); }

  // Why each distribution point of `certificate` that was tried gave no CRL:
  // "no CRL from <url>: <reason>", joined by "; ". Empty when none failed.
  std::string failuresOf(X509* certificate) const;

  // The URL `crl` (one of crls()) was fetched from; empty for any other.
  std::string urlOf(const X509_CRL* crl) const;

 private:
  std::chrono::steady_clock::time_point deadline_;
  OwnedCrlStackPtr crls_;
  std::map<std::string, std::string> tried_;     // URL -> why it failed, empty when fetched
  std::map<const X509_CRL*, std::string> urls_;  // fetched CRL -> its URL
};

}  // namespace foundation::certificates::detail
