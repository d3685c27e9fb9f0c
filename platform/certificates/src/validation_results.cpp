/*
 * Holds the outcome of a validation and decides which details a caller may see. The getters for
 * path, error depth and revocations check the status first, so data stored for one outcome is not
 * reported under another. Copies duplicate the root certificate object and the path but share the
 * immutable revocation record.
 */
#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/revocation_findings.hpp>
#include <foundation/certificates/revocations.hpp>
#include <foundation/certificates/validated_path.hpp>
#include <utility>

#include "validated_path_access.hpp"

namespace foundation::certificates {

CertificateValidationResults::CertificateValidationResults(CertificateChainStatus status,
                                                           std::string message)
    : status_(status), message_(std::move(message)) {}

CertificateValidationResults::CertificateValidationResults(
    CertificateChainStatus status, std::string message,
    std::optional<X509Certificate> rootCertificate)
    : status_(status), message_(std::move(message)) {
  // A missing root and a certificate without content are treated alike: root_ stays null and
  // getRootCertificate answers nothing.
  if (rootCertificate && !rootCertificate->empty()) {
    root_ = std::make_unique<X509Certificate>(std::move(*rootCertificate));
  }
}

// root_ has a single owner, so the copy needs a certificate object of its own; revocations_ can be
// shared because the record is const.
CertificateValidationResults::CertificateValidationResults(
    const CertificateValidationResults& other)
    : status_(other.status_),
      message_(other.message_),
      root_(other.root_ ? std::make_unique<X509Certificate>(*other.root_) : nullptr),
      path_(other.path_),
      errorDepth_(other.errorDepth_),
      revocations_(other.revocations_) {}

CertificateValidationResults::CertificateValidationResults(
    CertificateValidationResults&&) noexcept = default;

CertificateValidationResults& CertificateValidationResults::operator=(
    const CertificateValidationResults& other) {
  if (this != &other) {
    // Everything that can throw happens while building the copy; the move after it is noexcept, so
    // a failed assignment leaves this object unchanged.
    CertificateValidationResults copy(other);
    *this = std::move(copy);
  }
  return *this;
}

CertificateValidationResults& CertificateValidationResults::operator=(
    CertificateValidationResults&&) noexcept = default;

CertificateValidationResults::~CertificateValidationResults() = default;

std::optional<X509Certificate> CertificateValidationResults::getRootCertificate() const {
  if (!root_) {
    return std::nullopt;
  }
  return *root_;
}

std::vector<X509Certificate> getValidatedPath(const CertificateValidationResults& results) {
  // A path stored with any other status is withheld.
  if (results.getCertificateChainStatus() != CertificateChainStatus::Valid) {
    return {};
  }
  return detail::ValidatedPathAccess::path(results);
}

std::optional<int> getErrorDepth(const CertificateValidationResults& results) {
  const int depth = detail::ValidatedPathAccess::errorDepth(results);
  // Valid results have no failing position, and a negative depth stands for an unknown one. Depth
  // 0 is a real answer and is returned.
  if (results.getCertificateChainStatus() == CertificateChainStatus::Valid || depth < 0) {
    return std::nullopt;
  }
  return depth;
}

std::vector<ToleratedRevocation> getToleratedRevocations(
    const CertificateValidationResults& results) {
  const detail::RevocationRecord* record = detail::ValidatedPathAccess::revocations(results);
  // Revocations count as tolerated only if the validation succeeded in spite of them.
  if (results.getCertificateChainStatus() != CertificateChainStatus::Valid || record == nullptr) {
    return {};
  }
  return record->tolerated;
}

std::vector<RevocationFinding> getRevocationFindings(const CertificateValidationResults& results) {
  const detail::RevocationRecord* record = detail::ValidatedPathAccess::revocations(results);
  // Findings are reported for success and for the two outcomes that revocation checking itself
  // decides; with any other status they are left out even if a record exists.
  switch (results.getCertificateChainStatus()) {
    case CertificateChainStatus::Valid:
    case CertificateChainStatus::Revoked:
    case CertificateChainStatus::RevocationUnknown:
      break;
    default:
      return {};
  }
  return record != nullptr ? record->findings : std::vector<RevocationFinding>{};
}

// Compares status and message only: two results that differ in root, path, error depth or
// revocations are still equal.
bool operator==(const CertificateValidationResults& a, const CertificateValidationResults& b) {
  return a.status_ == b.status_ && a.message_ == b.message_;
}

bool operator!=(const CertificateValidationResults& a, const CertificateValidationResults& b) {
  return !(a == b);
}

}  // namespace foundation::certificates
