// The documented checks by which the certificate service may answer
// differently from plain X509_verify_cert. The certificate fuzz target
// compares the two on every input; where they differ, one of these must say
// that it decided, or the run stops as a broken invariant.
//
// Each check is one function that recognises its own case from the inputs
// and both answers, as narrowly as the service's documentation states it
// (status, message, anchor, and a reference run where the rule names one),
// so a fault elsewhere cannot hide behind it. A new rule of the service gets
// a new entry here, with its own name, in the same change.
#pragma once

#include <foundation/certificates/certificates.hpp>
#include <vector>

#include "reference_chain_verifier.hpp"

namespace zy::fuzz {

// One validation as both sides saw it.
struct ChainCase {
  X509* leaf = nullptr;                  // the reference's copy
  STACK_OF(X509) * untrusted = nullptr;  // the reference's copies, caller's order
  const ReferenceStore* store = nullptr;
  ReferenceOptions options;
  bool allowSelfSigned = false;
  const foundation::certificates::CertificateValidationResults* ours = nullptr;
  X509* ourRoot = nullptr;  // borrowed from ours; null without a root
  const ReferenceOutcome* reference = nullptr;
};

enum class Divergence {
  Verdict,  // one side says Valid, the other does not
  Root,     // both say Valid, with different trust anchors
};

struct ExtraCheck {
  const char* name;
  bool (*decided)(const ChainCase& c, Divergence divergence);
};

const std::vector<ExtraCheck>& extraChecks();

// The first extra check that decided, or null.
const ExtraCheck* explainedBy(const ChainCase& c, Divergence divergence);

}  // namespace zy::fuzz
