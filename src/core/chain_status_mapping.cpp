#include "core/chain_status_mapping.hpp"

namespace foundation::codesigning_verifier {

namespace {

using Status = foundation::certificates::CertificateChainStatus;

constexpr ChainStatusRow kRows[] = {
    {Status::Valid, Code::Ok, "ok", "ok"},
    {Status::UntrustedRoot, Code::UntrustedRoot, "chain.untrusted-root", "chain.untrusted-root"},
    {Status::InvalidChain, Code::InvalidChain, "chain.invalid", "chain.invalid"},
    {Status::Revoked, Code::Revoked, "chain.revoked", "chain.revoked"},
    {Status::RevocationUnknown, Code::RevocationUnknown, "chain.revocation-unknown",
     "chain.revocation-unknown"},
    {Status::Expired, Code::Inconclusive, "chain.expired", "signer.expired"},
    {Status::NotYetValid, Code::NotYetValid, "chain.not-yet-valid", "signer.not-yet-valid"},
    {Status::PolicyViolation, Code::PolicyViolation, "chain.policy", "chain.policy"},
};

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
    return "chain.invalid";
  }
  return atSigner ? row->reasonAtSigner : row->reason;
}

}  // namespace foundation::codesigning_verifier
