// The service's own access to the validated path held by
// CertificateValidationResults.
#pragma once

#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/revocation_findings.hpp>
#include <foundation/certificates/revocations.hpp>
#include <memory>
#include <vector>

namespace foundation::certificates::detail {

// Held through a pointer to const, so copies of a result can share one record without seeing
// changes.
struct RevocationRecord {
  std::vector<ToleratedRevocation> tolerated;
  std::vector<RevocationFinding> findings;
};

// Plain access without looking at the status: the path comes back even for a result that is not
// Valid. The free getters in validation_results.cpp apply the status rules.
struct ValidatedPathAccess {
  // Sets the accepted path of `results` (leaf first, anchor last).
  static void setPath(CertificateValidationResults& results, std::vector<X509Certificate> path) {
    results.path_ = std::move(path);
  }
  static const std::vector<X509Certificate>& path(const CertificateValidationResults& results) {
    return results.path_;
  }
  // A negative depth means none is known; getErrorDepth reports it as nothing.
  static void setErrorDepth(CertificateValidationResults& results, int depth) {
    results.errorDepth_ = depth;
  }
  static int errorDepth(const CertificateValidationResults& results) { return results.errorDepth_; }
  static void setRevocations(CertificateValidationResults& results,
                             std::vector<ToleratedRevocation> revocations,
                             std::vector<RevocationFinding> findings) {
    // Two empty lists drop any earlier record, so a record that exists holds at least one entry.
    if (revocations.empty() && findings.empty()) {
      results.revocations_.reset();
      return;
    }
    results.revocations_ = std::make_shared<const RevocationRecord>(
        RevocationRecord{std::move(revocations), std::move(findings)});
  }
  // Borrowed from the shared record, and null when nothing was recorded; it must not outlive the
  // last result holding that record.
  static const RevocationRecord* revocations(const CertificateValidationResults& results) {
    return results.revocations_.get();
  }
};

}  // namespace foundation::certificates::detail
