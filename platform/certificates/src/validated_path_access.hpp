// The service's own access to the validated path held by
// CertificateValidationResults.
#pragma once

#include <foundation/certificates/certificates.hpp>
#include <vector>

namespace foundation::certificates::detail {

struct ValidatedPathAccess {
  // Sets the accepted path of `results` (leaf first, anchor last).
  static void setPath(CertificateValidationResults& results, std::vector<X509Certificate> path) {
    results.path_ = std::move(path);
  }
  static const std::vector<X509Certificate>& path(const CertificateValidationResults& results) {
    return results.path_;
  }
  static void setErrorDepth(CertificateValidationResults& results, int depth) {
    results.errorDepth_ = depth;
  }
  static int errorDepth(const CertificateValidationResults& results) { return results.errorDepth_; }
};

}  // namespace foundation::certificates::detail
