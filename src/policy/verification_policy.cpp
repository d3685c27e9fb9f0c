// VerificationPolicy and PolicyError.
#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/revocation_evidence.hpp>
#include <filesystem>
#include <foundation/certificates/ocsp.hpp>

#include "policy/policy_canonical.hpp"
#include "policy/policy_content.hpp"
#include "policy/policy_parser.hpp"

namespace foundation::codesigning_verifier {

PolicyError::PolicyError(const std::string& message, std::size_t line)
    : std::runtime_error(message), line_(line) {}

namespace {

// The model is moved into the Impl first, and the canonical form is then made from impl.model,
// because the parameter is left moved-from. The digest is the SHA-256 of the canonical form, not
// of the text that was read, so two texts with the same canonical form get the same digest.
VerificationPolicy::Impl contentOf(policy::PolicyModel model) {
  VerificationPolicy::Impl impl{std::move(model), {}, {}};
  impl.canonical = policy::canonicalForm(impl.model);
  impl.digest = policy::sha256Hex(impl.canonical);
  return impl;
}

}  // namespace

VerificationPolicy VerificationPolicy::fromFile(const fl::filesystem::path& path) {
  // The path is converted once, and that one form serves both for reading and for the source's
  // name and directory given to the parser.
  const std::filesystem::path file = fl::filesystem::detail::make_access_form(
      fl::filesystem::detail::to_filesystem(path.native()));
  const policy::PolicySource source{file.string(), file.parent_path()};
  const std::string text =
      policy::readPolicyFile(file, policy::kMaxPolicyBytes, "policy file", {"", {}}, 0);
  return VerificationPolicy(
      std::make_shared<const Impl>(contentOf(policy::parsePolicy(text, source))));
}

VerificationPolicy VerificationPolicy::fromText(const std::string& text) {
  // Text has no file behind it, so the parser gets an empty name and an empty directory.
  return VerificationPolicy(
      std::make_shared<const Impl>(contentOf(policy::parsePolicy(text, {"", {}}))));
}

// Copies share one const Impl, which keeps copying cheap and noexcept. A moved-from policy holds a
// null pointer, so the accessors below must not be called on it until it is assigned again.
VerificationPolicy::VerificationPolicy(std::shared_ptr<const Impl> impl) noexcept
    : impl_(std::move(impl)) {}
VerificationPolicy::VerificationPolicy(const VerificationPolicy&) noexcept = default;
VerificationPolicy::VerificationPolicy(VerificationPolicy&&) noexcept = default;
VerificationPolicy& VerificationPolicy::operator=(const VerificationPolicy&) noexcept = default;
VerificationPolicy& VerificationPolicy::operator=(VerificationPolicy&&) noexcept = default;
VerificationPolicy::~VerificationPolicy() = default;

const std::string& VerificationPolicy::canonicalForm() const noexcept { return impl_->canonical; }
const std::string& VerificationPolicy::digest() const noexcept { return impl_->digest; }
std::string VerificationPolicy::summary() const { return policy::summaryOf(impl_->model); }

// Returns a new policy and leaves the given one, and its copies, as they were. A response that is
// refused throws before anything is returned, so no policy with part of the list comes out.
VerificationPolicy withOcspResponses(const VerificationPolicy& policy,
                                     const std::vector<std::vector<unsigned char>>& responses) {
  const policy::RevocationCheck check = policy.impl_->model.requirements.revocation;
  if (check != policy::RevocationCheck::Ocsp && check != policy::RevocationCheck::Any) {
    throw PolicyError("OCSP responses need a policy whose revocation is \"ocsp\" or \"any\"", 0);
  }
  // The content is shared and const, so it is copied before it is extended. The canonical form and
  // the digest are copied with it and not made again: the result still carries the digest of the
  // policy it came from.
  auto impl = std::make_shared<VerificationPolicy::Impl>(*policy.impl_);
  for (std::size_t i = 0; i < responses.size(); ++i) {
    if (!certificates::isOcspResponse(responses[i])) {
      // Responses are counted from 1 in the message: index 0 is "OCSP response 1".
      throw PolicyError(
          "OCSP response " + std::to_string(i + 1) + " is not a DER OCSP response of at most 1 MiB",
          0);
    }
    impl->model.ocspResponses.push_back(policy::OcspFile{{}, responses[i]});
  }
  return VerificationPolicy(std::move(impl));
}

// The reference stays valid while this policy, or a copy sharing its content, lives.
const VerificationPolicy::Impl& policyContent(const VerificationPolicy& policy) noexcept {
  return *policy.impl_;
}

}  // namespace foundation::codesigning_verifier
