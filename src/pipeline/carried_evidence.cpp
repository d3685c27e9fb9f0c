#include "pipeline/carried_evidence.hpp"

namespace foundation::codesigning_verifier::pipeline {

namespace certs = foundation::certificates;

std::shared_ptr<const certs::RevocationEvidence> withCarriedEvidence(
    const std::shared_ptr<const certs::RevocationEvidence>& given,
    const std::optional<certs::RevocationInfo>& carried, std::optional<std::int64_t> judgedAt) {
  if (!carried || (carried->crls.empty() && carried->ocspResponses.empty())) {
    return given;
  }
  auto evidence = given ? std::make_shared<certs::RevocationEvidence>(*given)
                        : std::make_shared<certs::RevocationEvidence>();
  evidence->carriedOcspResponses = carried->ocspResponses;
  evidence->carriedCrls = carried->crls;
  evidence->carriedJudgedAt = judgedAt;
  return evidence;
}

}  // namespace foundation::codesigning_verifier::pipeline
