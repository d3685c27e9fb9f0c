#include "policy/signer_strategy.hpp"

#include <algorithm>
#include <foundation/certificates/issuer_name.hpp>
#include <unordered_map>

#include "core/codes.hpp"
#include "core/error_descriptor.hpp"
#include "core/neutral_results.hpp"

namespace foundation::codesigning_verifier::policy {

namespace {

namespace certs = foundation::certificates;

bool nameMatches(const std::map<std::string, std::string>& pinned,
                 const std::unordered_map<std::string, std::string>& attributes) {
  for (const auto& [type, value] : pinned) {
    const auto found = attributes.find(type);
    if (found == attributes.end() || found->second != value) {
      return false;
    }
  }
  return true;
}

bool listsAny(const std::vector<std::string>& accepted, const std::vector<std::string>& listed) {
  return std::any_of(listed.begin(), listed.end(), [&accepted](const std::string& value) {
    return std::binary_search(accepted.begin(), accepted.end(), value);
  });
}

bool listsAll(const std::vector<std::string>& required, const std::vector<std::string>& listed) {
  return std::all_of(required.begin(), required.end(), [&listed](const std::string& value) {
    return std::find(listed.begin(), listed.end(), value) != listed.end();
  });
}

CodesigningVerificationStatus rejected(const std::string& label, const char* position) {
  CodesigningVerificationStatus status(code(Code::PinningFailed), neutralValidationResults());
  ErrorDescriptor entry(ErrorDescriptor::FieldType::CheckLabel, label);
  if (position != nullptr) {
    entry.add(ErrorDescriptor::FieldType::CertificateLabel, position);
  }
  // The pinning verifier adds the signer's name (PS=) to every entry.
  ErrorDescriptorTarget(status).addEntry(entry);
  return status;
}

}  // namespace

std::optional<std::string> pinMismatch(const CertificatePins& pins,
                                       const certs::X509Certificate& certificate) {
  if (!pins.sha256.empty() && !std::binary_search(pins.sha256.begin(), pins.sha256.end(),
                                                  certificate.getSHA256Fingerprint())) {
    return std::string("PC1");
  }
  if (pins.subject && !nameMatches(*pins.subject, certificate.getSubjectNameAsRDNs())) {
    return std::string("PC2");
  }
  if (pins.issuer && !nameMatches(*pins.issuer, certs::getIssuerNameAsRDNs(certificate))) {
    return std::string("PC3");
  }
  if (!pins.extendedKeyUsages.empty() &&
      !listsAll(pins.extendedKeyUsages, certificate.getExtendedKeyUsages())) {
    return std::string("PC4");
  }
  if (!pins.policies.empty() && !listsAny(pins.policies, certificate.getPolicies())) {
    return std::string("PC5");
  }
  return std::nullopt;
}

PolicySignerStrategy::PolicySignerStrategy(SignerRule rule,
                                           std::shared_ptr<const SigningContext> context)
    : rule_(std::move(rule)), context_(std::move(context)) {}

CodesigningVerificationStatus PolicySignerStrategy::verify(
    std::optional<certs::X509Certificate> leaf, std::optional<certs::X509Certificate> root) {
  const SigningContext& context = *context_;
  if (context.timestampRequired && !context.verifiedSigningTime) {
    return rejected("PT1", nullptr);
  }
  if (rule_.leaf) {
    if (!leaf) {
      return rejected("PC0", "L");
    }
    if (const auto label = pinMismatch(*rule_.leaf, *leaf)) {
      return rejected(*label, "L");
    }
  }
  if (rule_.intermediate) {
    // Any certificate strictly between the leaf and the anchor of the path
    // that the certificate check accepted; the file's own chain text may
    // hold certificates that are not on it.
    std::optional<std::string> label("PC0");
    for (std::size_t depth = 1; depth + 1 < context.path.size() && label; ++depth) {
      const auto mismatch = pinMismatch(*rule_.intermediate, context.path[depth]);
      if (!mismatch) {
        label.reset();
      } else if (depth == 1) {
        label = mismatch;
      }
    }
    if (label) {
      return rejected(*label, "I");
    }
  }
  if (rule_.root) {
    if (!root) {
      return rejected("PC0", "R");
    }
    if (const auto label = pinMismatch(*rule_.root, *root)) {
      return rejected(*label, "R");
    }
  }
  // The window last: a PW entry says that the certificates were this
  // signer's, only the time was not.
  if (rule_.notBefore && context.signingTime < rule_.notBefore->nanoseconds) {
    return rejected("PW1", nullptr);
  }
  if (rule_.notAfter && context.signingTime > rule_.notAfter->nanoseconds) {
    return rejected("PW2", nullptr);
  }
  if (rule_.notAfter && context.windowOpenAt &&
      *context.windowOpenAt > rule_.notAfter->nanoseconds) {
    return rejected("PW3", nullptr);
  }
  accepted_ = true;
  return CodesigningVerificationStatus(code(Code::Ok), neutralValidationResults());
}

}  // namespace foundation::codesigning_verifier::policy
