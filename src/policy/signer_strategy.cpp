/*
 * Decides whether one signer rule of a policy accepts a signature. The checks run in a fixed
 * order: required time-stamp, leaf pins, intermediate pins, root pins, then the time window; the
 * first failure ends the run with a short label in the status and a detailed mismatch recorded
 * beside it. Certificate pins go through pinMismatch, and the label it returns later selects what
 * the mismatch describes, so both must agree on the labels. Times and the accepted path come from
 * a signing context shared with whoever created the strategy.
 */
#include "policy/signer_strategy.hpp"

#include <algorithm>
#include <foundation/certificates/issuer_name.hpp>
#include <unordered_map>

#include "core/codes.hpp"
#include "core/error_descriptor.hpp"
#include "core/neutral_results.hpp"
#include "core/pinning_mismatch_record.hpp"
#include "core/utc_text.hpp"

namespace foundation::codesigning_verifier::policy {

namespace {

namespace certs = foundation::certificates;

// The pins are a subset test: attributes of the certificate that are not pinned are ignored.
// Pinning O = "Example" accepts a name with O = "Example" and CN = "Build", but not one without O.
// Values compare byte for byte, case included.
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

// accepted must be sorted, as binary_search requires; listed may be in any order. An empty listed
// gives false.
bool listsAny(const std::vector<std::string>& accepted, const std::vector<std::string>& listed) {
  return std::any_of(listed.begin(), listed.end(), [&accepted](const std::string& value) {
    return std::binary_search(accepted.begin(), accepted.end(), value);
  });
}

// Every required value must be present, extra listed ones do no harm, and neither list needs to be
// sorted.
bool listsAll(const std::vector<std::string>& required, const std::vector<std::string>& listed) {
  return std::all_of(required.begin(), required.end(), [&listed](const std::string& value) {
    return std::find(listed.begin(), listed.end(), value) != listed.end();
  });
}

// position is null for failures that concern no certificate, such as the time-stamp and window
// checks; the entry then carries no certificate label.
CodesigningVerificationStatus rejectedStatus(const std::string& label, const char* position) {
  CodesigningVerificationStatus status(code(Code::PinningFailed), neutralValidationResults());
  ErrorDescriptor entry(ErrorDescriptor::FieldType::CheckLabel, label);
  if (position != nullptr) {
    entry.add(ErrorDescriptor::FieldType::CertificateLabel, position);
  }
  // The pinning verifier adds the signer's name (PS=) to every entry.
  ErrorDescriptorTarget(status).addEntry(entry);
  return status;
}

// Rounds down to whole seconds, also before the epoch, where integer division rounds towards zero:
// -1500000000 ns gives -1 from the division, less 1 for the negative remainder, so -2. An exact
// -2000000000 has remainder 0 and stays -2.
std::string timeText(std::int64_t nanoseconds) {
  return utcText(nanoseconds / 1000000000 - (nanoseconds % 1000000000 < 0 ? 1 : 0));
}

// The first attribute of `pinned` (in name order) that `attributes` does
// not carry with the same value, as `part`.X.
void describeName(PinningMismatch& mismatch, const char* part,
                  const std::map<std::string, std::string>& pinned,
                  const std::unordered_map<std::string, std::string>& attributes) {
  for (const auto& [type, value] : pinned) {
    const auto found = attributes.find(type);
    if (found == attributes.end() || found->second != value) {
      mismatch.attribute = std::string(part) + "." + type;
      // A missing attribute leaves found empty, which tells it apart from one with another value.
      if (found != attributes.end()) {
        mismatch.found.push_back(found->second);
      }
      mismatch.wanted.push_back(value);
      mismatch.match = "exact";
      return;
    }
  }
}

// What the check `label` of pinMismatch compared, on `certificate`.
void describePin(PinningMismatch& mismatch, const std::string& label, const CertificatePins& pins,
                 const certs::X509Certificate& certificate) {
  mismatch.subject = certificate.getSubjectName();
  if (label == "PC1") {
    mismatch.attribute = "sha256";
    mismatch.found.push_back(certificate.getSHA256Fingerprint());
    mismatch.wanted = pins.sha256;
    mismatch.match = "any";
  } else if (label == "PC2") {
    describeName(mismatch, "subject", *pins.subject, certificate.getSubjectNameAsRDNs());
  } else if (label == "PC3") {
    describeName(mismatch, "issuer", *pins.issuer, certs::getIssuerNameAsRDNs(certificate));
  } else if (label == "PC4") {
    mismatch.attribute = "extendedKeyUsage";
    mismatch.found = certificate.getExtendedKeyUsages();
    mismatch.wanted = pins.extendedKeyUsages;
    mismatch.match = "all";
  } else if (label == "PC5") {
    mismatch.attribute = "policy";
    mismatch.found = certificate.getPolicies();
    mismatch.wanted = pins.policies;
    mismatch.match = "any";
  }
}

// Anything other than "L" or "I" counts as the root, so a new position letter needs its own case
// here.
const char* positionName(const char* position) {
  const std::string label(position);
  return label == "L" ? "leaf" : label == "I" ? "intermediate" : "root";
}

}  // namespace

// The part common to all mismatches of this signer. Time fields are filled for time failures
// alone, with a flag telling whether the time was verified or is the fallback.
PinningMismatch PolicySignerStrategy::mismatch(std::string attribute, bool ofTheTime) const {
  PinningMismatch mismatch;
  mismatch.signer = rule_.name;
  mismatch.policySigner = true;
  mismatch.attribute = std::move(attribute);
  if (ofTheTime) {
    mismatch.signingTime = timeText(context_->signingTime);
    mismatch.verifiedSigningTime = context_->verifiedSigningTime;
  }
  return mismatch;
}

CodesigningVerificationStatus PolicySignerStrategy::rejected(const std::string& label,
                                                             const char* position) const {
  recordMismatch([&] {
    const SigningContext& context = *context_;
    // Returns early because a missing time-stamp has no window bound; the code below would
    // dereference bounds that the rule may not have.
    if (label == "PT1") {
      PinningMismatch found = mismatch("timestamp", true);
      found.wanted.push_back("verified");
      return found;
    }
    PinningMismatch found = mismatch(label == "PW1"   ? "notBefore"
                                     : label == "PW2" ? "notAfter"
                                                      : "notAfterNow",
                                     true);
    // PW1 and PW2 report the signing time as found. PW3 reports the current time instead, since
    // there the signing time itself was within the window.
    found.found.push_back(label == "PW3" ? timeText(context.windowOpenAt.value_or(0))
                                         : found.signingTime);
    // PW1 is raised just when notBefore is set, PW2 and PW3 just when notAfter is, so these
    // dereferences hold as long as verify keeps those conditions.
    found.wanted.push_back(label == "PW1" ? timeText(rule_.notBefore->nanoseconds)
                                          : timeText(rule_.notAfter->nanoseconds));
    return found;
  });
  return rejectedStatus(label, position);
}

CodesigningVerificationStatus PolicySignerStrategy::rejectedCertificate(
    const std::string& label, const char* position, const CertificatePins& pins,
    const certs::X509Certificate* certificate) const {
  recordMismatch([&] {
    PinningMismatch found = mismatch("certificate", false);
    found.certificate = positionName(position);
    // Null when there was no certificate to compare (PC0); the mismatch then names the position
    // alone.
    if (certificate != nullptr) {
      describePin(found, label, pins, *certificate);
    }
    return found;
  });
  return rejectedStatus(label, position);
}

// Returns the label of the first pin that fails, in the order PC1 to PC5, or nothing when all set
// pins hold. Pins that are not set are skipped, so a pin set with none matches any certificate.
// The fingerprint and policy pins must be sorted for the binary search, and fingerprints written
// in the same form as the certificate's.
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

// The context is shared, not copied, so a path that its owner fills in after construction is still
// seen by verify.
PolicySignerStrategy::PolicySignerStrategy(SignerRule rule,
                                           std::shared_ptr<const SigningContext> context)
    : rule_(std::move(rule)), context_(std::move(context)) {}

// A rejection does not reset accepted_, so a strategy object belongs to one verification.
CodesigningVerificationStatus PolicySignerStrategy::verify(
    std::optional<certs::X509Certificate> leaf, std::optional<certs::X509Certificate> root) {
  const SigningContext& context = *context_;
  // Checked before any certificate, so a missing time-stamp is reported even if the certificates
  // would not match either.
  if (context.timestampRequired && !context.verifiedSigningTime) {
    return rejected("PT1", nullptr);
  }
  if (rule_.leaf) {
    if (!leaf) {
      return rejectedCertificate("PC0", "L", *rule_.leaf, nullptr);
    }
    if (const auto label = pinMismatch(*rule_.leaf, *leaf)) {
      return rejectedCertificate(*label, "L", *rule_.leaf, &*leaf);
    }
  }
  if (rule_.intermediate) {
    // Any certificate strictly between the leaf and the anchor of the path
    // that the certificate check accepted; the file's own chain text may
    // hold certificates that are not on it.
    std::optional<std::string> label("PC0");
    // For a path of leaf, A, B, root the depths are 1 and 2; for leaf and root alone the loop does
    // not run and PC0 remains. Writing depth + 1 < size() avoids the unsigned wrap that size() - 1
    // would have on an empty path. The loop stops once a match clears the label.
    for (std::size_t depth = 1; depth + 1 < context.path.size() && label; ++depth) {
      const auto mismatch = pinMismatch(*rule_.intermediate, context.path[depth]);
      if (!mismatch) {
        label.reset();
      } else if (depth == 1) {
        // Just the first intermediate's mismatch is kept: if A fails with PC2 and B with PC1, the
        // label stays PC2.
        label = mismatch;
      }
    }
    if (label) {
      // The entry names the first intermediate's mismatch, or none there.
      return rejectedCertificate(*label, "I", *rule_.intermediate,
                                 *label == "PC0" ? nullptr : &context.path[1]);
    }
  }
  if (rule_.root) {
    if (!root) {
      return rejectedCertificate("PC0", "R", *rule_.root, nullptr);
    }
    if (const auto label = pinMismatch(*rule_.root, *root)) {
      return rejectedCertificate(*label, "R", *rule_.root, &*root);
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
  // Applies when the context carries a current time. With notAfter at 1000, a signing time of 900
  // and a current time of 1100, PW2 passes and PW3 rejects.
  if (rule_.notAfter && context.windowOpenAt &&
      *context.windowOpenAt > rule_.notAfter->nanoseconds) {
    return rejected("PW3", nullptr);
  }
  // Reached just when every check has passed; callers read it to find which signer accepted.
  accepted_ = true;
  return CodesigningVerificationStatus(code(Code::Ok), neutralValidationResults());
}

}  // namespace foundation::codesigning_verifier::policy
