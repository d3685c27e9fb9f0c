// AttributePinningStrategy.
#include "pinning/attribute_pinning_strategy.hpp"

#include <map>

#include "core/error_descriptor.hpp"
#include "core/pinning_mismatch_record.hpp"
#include "pinning/pinning_codes.hpp"

namespace foundation::codesigning_verifier {

namespace {

using foundation::certificates::X509Certificate;
using FieldType = ErrorDescriptor::FieldType;

// The letter goes into the CertificateLabel fields that checkPosition and verify write. Any
// position other than Leaf gives "R", so a third position would need its own case here and in
// certificateName.
const char* certificateLabel(CertificatePosition position) {
  return position == CertificatePosition::Leaf ? "L" : "R";
}

const char* certificateName(CertificatePosition position) {
  return position == CertificatePosition::Leaf ? "leaf" : "root";
}

// Who compared what: the strategy and the position it checked.
struct Comparing {
  // Borrowed, not copied: checkPosition builds a Comparing as a temporary over name_, so it must
  // not be kept beyond the call it is passed to.
  const std::string& strategy;
  CertificatePosition position;
};

// The fields common to every mismatch record; callers fill in found, wanted and match. A null
// certificate stands for a missing one, as in verify, and leaves the subject unset.
PinningMismatch mismatchOf(const Comparing& comparing, const X509Certificate* certificate,
                           std::string attribute) {
  PinningMismatch mismatch;
  mismatch.signer = comparing.strategy;
  mismatch.certificate = certificateName(comparing.position);
  if (certificate != nullptr) {
    mismatch.subject = certificate->getSubjectName();
  }
  mismatch.attribute = std::move(attribute);
  return mismatch;
}

// What the failed check `label` compared: the certificate's values and the
// accepted ones; for the subject, each accepted pattern's first attribute
// (in name order) that the subject does not carry as given.
void recordFailedCheck(const Comparing& comparing, const std::string& label,
                       const AttributeRequirements& requirements,
                       const X509Certificate& certificate) {
  // The labels must stay the same strings as in kChecks. Any label other than these two falls
  // through to the subject description below.
  if (label == "ABP1" || label == "ABP2") {
    recordMismatch([&] {
      const bool policies = label == "ABP1";
      PinningMismatch mismatch =
          mismatchOf(comparing, &certificate, policies ? "policy" : "extendedKeyUsage");
      mismatch.found = policies ? certificate.getPolicies() : certificate.getExtendedKeyUsages();
      const std::set<std::string>& accepted =
          policies ? requirements.acceptedPolicies : requirements.acceptedExtendedKeyUsages;
      mismatch.wanted.assign(accepted.begin(), accepted.end());
      mismatch.match = "any";
      return mismatch;
    });
    return;
  }
  const SubjectPattern subject = certificate.getSubjectNameAsRDNs();
  // With no accepted pattern the loop below has nothing to describe, so this one record, with
  // nothing found or wanted, accounts for the rejection.
  if (requirements.acceptedSubjects.empty()) {
    recordMismatch([&] {
      PinningMismatch mismatch = mismatchOf(comparing, &certificate, "subject");
      mismatch.match = "any";
      return mismatch;
    });
  }
  // Each pattern adds at most one record. For a subject with CN=a and O=x, the pattern CN=b, O=y
  // is recorded as "subject.CN" (found a, wanted b), and the pattern CN=a, O=z as "subject.O"
  // (found x, wanted z).
  for (const SubjectPattern& pattern : requirements.acceptedSubjects) {
    // Copied into a std::map so that the attribute reported does not depend on the iteration order
    // of SubjectPattern.
    const std::map<std::string, std::string> ordered(pattern.begin(), pattern.end());
    for (const auto& entry : ordered) {
      // Named, not bound: a lambda may not capture a structured binding
      // before C++20, which clang enforces.
      const std::string& name = entry.first;
      const std::string& value = entry.second;
      const auto found = subject.find(name);
      // This has to stay the same comparison as in subjectMatches. Once checkSubject has rejected
      // the subject, each pattern then has at least one attribute that gets past this test.
      if (found != subject.end() && found->second == value) {
        continue;
      }
      recordMismatch([&] {
        PinningMismatch mismatch = mismatchOf(comparing, &certificate, "subject." + name);
        // An attribute the subject lacks leaves found empty, which tells it apart from one that is
        // present with another value.
        if (found != subject.end()) {
          mismatch.found.push_back(found->second);
        }
        mismatch.wanted.push_back(value);
        mismatch.match = "exact";
        return mismatch;
      });
      break;
    }
  }
}

// Any-of over a set: the first value of the certificate that is accepted
// (exact, case-sensitive) passes. No value at all fails.
CodesigningVerificationStatus checkAnyAccepted(const std::set<std::string>& accepted,
                                               const std::vector<std::string>& values) {
  // An empty accepted set fails as well, whatever the certificate holds; only the skip flag,
  // tested by the callers, lets a position without accepted values pass.
  for (const std::string& value : values) {
    if (accepted.count(value) != 0) {
      return acceptingPinningStatus();
    }
  }
  return failingPinningStatus(kPinningFailedCode);
}

// Every attribute the pattern names is in the subject with the same bytes;
// the subject's other attributes are ignored, so an empty pattern matches.
bool subjectMatches(const SubjectPattern& subject, const SubjectPattern& pattern) {
  for (const auto& [name, value] : pattern) {
    const auto found = subject.find(name);
    if (found == subject.end() || found->second != value) {
      return false;
    }
  }
  return true;
}

CodesigningVerificationStatus checkPolicies(const AttributeRequirements& requirements,
                                            const X509Certificate& certificate) {
  // The flag is tested first, so a skipped check does not read the policies at all and cannot fail
  // on a certificate whose policies are unreadable.
  if (requirements.skipPolicyCheck) {
    return acceptingPinningStatus();
  }
  return checkAnyAccepted(requirements.acceptedPolicies, certificate.getPolicies());
}

CodesigningVerificationStatus checkExtendedKeyUsages(const AttributeRequirements& requirements,
                                                     const X509Certificate& certificate) {
  if (requirements.skipExtendedKeyUsageCheck) {
    return acceptingPinningStatus();
  }
  return checkAnyAccepted(requirements.acceptedExtendedKeyUsages,
                          certificate.getExtendedKeyUsages());
}

CodesigningVerificationStatus checkSubject(const AttributeRequirements& requirements,
                                           const X509Certificate& certificate) {
  if (requirements.skipSubjectCheck) {
    return acceptingPinningStatus();
  }
  const SubjectPattern subject = certificate.getSubjectNameAsRDNs();
  // Patterns are alternatives, while the attributes within one must all match. An empty list
  // therefore rejects every subject, but a list holding one empty pattern accepts every subject.
  for (const SubjectPattern& pattern : requirements.acceptedSubjects) {
    if (subjectMatches(subject, pattern)) {
      return acceptingPinningStatus();
    }
  }
  return failingPinningStatus(kPinningFailedCode);
}

// The three checks in their fixed order; the first failure is reported with
// its check label. A certificate the service cannot read is a pinning
// failure ("ABP6"), never a pass.
CodesigningVerificationStatus checkCertificate(const AttributeRequirements& requirements,
                                               const X509Certificate& certificate,
                                               const Comparing& comparing) {
  using Check =
      CodesigningVerificationStatus (*)(const AttributeRequirements&, const X509Certificate&);
  // The order decides which label is reported: a certificate that fails both policy and subject
  // gets "ABP1" only, because the loop returns at the first failure.
  static const struct {
    Check check;
    const char* label;
  } kChecks[] = {
      {checkPolicies, "ABP1"},
      {checkExtendedKeyUsages, "ABP2"},
      {checkSubject, "ABP3"},
  };
  try {
    for (const auto& step : kChecks) {
      CodesigningVerificationStatus status = step.check(requirements, certificate);
      if (!status.isProperlyCodesigned()) {
        ErrorDescriptorTarget(status).addEntry(ErrorDescriptor(FieldType::CheckLabel, step.label));
        // Describing a failure reads the certificate a second time, so it is done only while
        // mismatches are being recorded.
        if (recordingMismatches()) {
          // Without this inner try, an X509CertificateException thrown while describing the
          // failure would reach the handler below and replace the rejection already decided with
          // an "ABP6" exception.
          try {
            recordFailedCheck(comparing, step.label, requirements, certificate);
          } catch (...) {
            // The description annotates the rejection; it cannot change it.
          }
        }
        return status;
      }
    }
  } catch (const foundation::certificates::X509CertificateException&) {
    // Thrown rather than returned, so it passes through the handler in checkPosition. An
    // unreadable root thus collects an "ABP6" entry first and then an "ABP5" entry labelled "R".
    CodesigningException exception("", ErrorCode(kPinningFailedCode));
    ErrorDescriptorTarget(exception).addEntry(ErrorDescriptor(FieldType::CheckLabel, "ABP6"));
    throw exception;
  }
  return acceptingPinningStatus();
}

}  // namespace

AttributePinningStrategy::AttributePinningStrategy(const std::string& name) : name_(name) {
  // Indexing is done for its side effect of inserting a default record. checkPosition looks
  // records up with at(), which throws std::out_of_range for a position that has none.
  requirements_[CertificatePosition::Leaf];
  requirements_[CertificatePosition::Root];
}

// Returns a reference into the map, so the methods below change the stored record in place.
AttributeRequirements& AttributePinningStrategy::requirementsOf(CertificatePosition position) {
  return requirements_[position];
}

AttributePinningStrategy& AttributePinningStrategy::addAcceptedPolicies(
    CertificatePosition position, const std::vector<std::string>& policies) {
  AttributeRequirements& requirements = requirementsOf(position);
  // Calls accumulate: values join those added earlier, and the set drops repeats.
  requirements.acceptedPolicies.insert(policies.begin(), policies.end());
  return *this;
}

AttributePinningStrategy& AttributePinningStrategy::addAcceptedExtendedKeyUsages(
    CertificatePosition position, const std::vector<std::string>& extendedKeyUsages) {
  AttributeRequirements& requirements = requirementsOf(position);
  requirements.acceptedExtendedKeyUsages.insert(extendedKeyUsages.begin(), extendedKeyUsages.end());
  return *this;
}

AttributePinningStrategy& AttributePinningStrategy::addAcceptedSubjects(
    CertificatePosition position, const std::vector<SubjectPattern>& subjects) {
  AttributeRequirements& requirements = requirementsOf(position);
  // Appended as given, so a pattern added twice is kept twice and yields two mismatch records when
  // it fails.
  requirements.acceptedSubjects.insert(requirements.acceptedSubjects.end(), subjects.begin(),
                                       subjects.end());
  return *this;
}

AttributePinningStrategy& AttributePinningStrategy::skipPolicyCheck(CertificatePosition position) {
  // Accepted policies stay stored but checkPolicies no longer consults them, whether they were
  // added before or after this call.
  requirementsOf(position).skipPolicyCheck = true;
  return *this;
}

AttributePinningStrategy& AttributePinningStrategy::skipExtendedKeyUsageCheck(
    CertificatePosition position) {
  requirementsOf(position).skipExtendedKeyUsageCheck = true;
  return *this;
}

AttributePinningStrategy& AttributePinningStrategy::skipSubjectCheck(CertificatePosition position) {
  requirementsOf(position).skipSubjectCheck = true;
  return *this;
}

// One position's phase: its checks, and on failure its "CL" and "PS" fields.
// A CodesigningException of the phase gets the entry ("ABP5", position).
CodesigningVerificationStatus AttributePinningStrategy::checkPosition(
    CertificatePosition position, const X509Certificate& certificate) {
  const char* label = certificateLabel(position);
  try {
    // The constructor created both records and nothing removes one.
    CodesigningVerificationStatus status =
        checkCertificate(requirements_.at(position), certificate, Comparing{name_, position});
    // Only a rejection gets the position and strategy name; an accepting status is returned as
    // checkCertificate made it.
    if (!status.isProperlyCodesigned()) {
      ErrorDescriptorTarget(status)
          .addField(FieldType::CertificateLabel, label)
          .addField(FieldType::StrategyName, getName());
    }
    return status;
  } catch (CodesigningException& exception) {
    ErrorDescriptor entry(FieldType::CheckLabel, "ABP5");
    entry.add(FieldType::CertificateLabel, label);
    ErrorDescriptorTarget(exception).addEntry(entry);
    // Rethrows the exception in flight, so the entry added through the reference travels with it.
    throw;
  }
}

// A certificate that fails a check comes back as a status, while a missing or unreadable one is
// thrown as a CodesigningException. Callers have to handle both outcomes.
CodesigningVerificationStatus AttributePinningStrategy::verify(
    std::optional<X509Certificate> leaf, std::optional<X509Certificate> root) {
  if (!leaf || !root) {
    // One entry covers both positions: with leaf and root both missing it holds the labels "L" and
    // "R", in that order, while each missing certificate gets its own mismatch record.
    ErrorDescriptor entry(FieldType::CheckLabel, "ABP4");
    for (const CertificatePosition position :
         {CertificatePosition::Leaf, CertificatePosition::Root}) {
      if (!(position == CertificatePosition::Leaf ? leaf : root)) {
        entry.add(FieldType::CertificateLabel, certificateLabel(position));
        recordMismatch([&] {
          return mismatchOf(Comparing{name_, position}, nullptr, "certificate");
        });
      }
    }
    // Raised before any call to checkPosition, so this exception carries no "ABP5" entry.
    CodesigningException exception("", ErrorCode(kPinningFailedCode));
    ErrorDescriptorTarget(exception).addEntry(entry);
    throw exception;
  }
  CodesigningVerificationStatus leafStatus = checkPosition(CertificatePosition::Leaf, *leaf);
  if (!leafStatus.isProperlyCodesigned()) {
    return leafStatus;  // the root is not examined
  }
  CodesigningVerificationStatus rootStatus = checkPosition(CertificatePosition::Root, *root);
  if (!rootStatus.isProperlyCodesigned()) {
    return rootStatus;
  }
  // Reached only when both positions passed. The result is a fresh accepting status, so nothing
  // held in leafStatus or rootStatus is passed on.
  return acceptingPinningStatus();
}

std::string AttributePinningStrategy::getName() { return name_; }

}  // namespace foundation::codesigning_verifier
