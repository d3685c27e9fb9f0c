/*
 * Translates a certificate chain status into an error code and a reason id. Both lookups go
 * through rowOf on one table, so a new status needs a single row.
 */
#include "core/chain_status_mapping.hpp"

#include "core/reasons.hpp"

namespace foundation::codesigning_verifier {

namespace {

using Status = foundation::certificates::CertificateChainStatus;

// The last two columns differ only for Expired and NotYetValid, where the report separates a
// signer's dates from those of the rest of the chain.
constexpr ChainStatusRow kRows[] = {
    {Status::Valid, Code::Ok, reasons::kOk.id, reasons::kOk.id},
    {Status::UntrustedRoot, Code::UntrustedRoot, reasons::kChainUntrustedRoot.id,
     reasons::kChainUntrustedRoot.id},
    {Status::InvalidChain, Code::InvalidChain, reasons::kChainInvalid.id,
     reasons::kChainInvalid.id},
    {Status::Revoked, Code::Revoked, reasons::kChainRevoked.id, reasons::kChainRevoked.id},
    {Status::RevocationUnknown, Code::RevocationUnknown, reasons::kChainRevocationUnknown.id,
     reasons::kChainRevocationUnknown.id},
    {Status::Expired, Code::Inconclusive, reasons::kChainExpired.id, reasons::kSignerExpired.id},
    {Status::NotYetValid, Code::NotYetValid, reasons::kChainNotYetValid.id,
     reasons::kSignerNotYetValid.id},
    {Status::PolicyViolation, Code::PolicyViolation, reasons::kChainPolicy.id,
     reasons::kChainPolicy.id},
};

// Returns null for a status without a row, which both callers must handle.
const ChainStatusRow* rowOf(Status status) noexcept {
  for (const ChainStatusRow& row : kRows) {
    if (row.status == status) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace

ErrorCode errorCodeForChainStatus(Status status) {
  const ChainStatusRow* row = rowOf(status);
  return code(row != nullptr ? row->code : Code::Inconclusive);
}

const char* reasonForChainStatus(Status status, bool atSigner) noexcept {
  const ChainStatusRow* row = rowOf(status);
  if (row == nullptr) {
    // An unknown status gets the invalid-chain reason although its code is Inconclusive, not
    // InvalidChain.
    return reasons::kChainInvalid.id;
  }
  return atSigner ? row->reasonAtSigner : row->reason;
}

}  // namespace foundation::codesigning_verifier
