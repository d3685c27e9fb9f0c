// The content behind a VerificationPolicy.
#pragma once

#include <codesigning_verifier/policy.hpp>
#include <string>

#include "policy/policy_model.hpp"

namespace foundation::codesigning_verifier {

// Keeps the parsed model beside its canonical text and digest; policyContent returns a const
// reference, so keep the policy alive while using it.
struct VerificationPolicy::Impl {
  policy::PolicyModel model;
  std::string canonical;
  std::string digest;
};

const VerificationPolicy::Impl& policyContent(const VerificationPolicy& policy) noexcept;

}  // namespace foundation::codesigning_verifier
