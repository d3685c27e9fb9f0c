// The canonical form of a policy model, its digest and its summary in
// plain words.
#pragma once

#include <string>

#include "policy/policy_model.hpp"

namespace foundation::codesigning_verifier::policy {

// TOML text in one fixed spelling: [[signer]] tables in file order, each
// with name (when given), not_before and not_after (RFC 3339 UTC with
// nanoseconds), then [signer.leaf], [signer.intermediate] and
// [signer.root] with their keys in the order sha256, subject, issuer, eku,
// policies (lists sorted, names by attribute); [trust] with `anchors`, the
// sorted SHA-256 fingerprints of the roots read, or "caller";
// [requirements] with all five keys.
std::string canonicalForm(const PolicyModel& model);

// SHA-256 of `text` as 64 lower-case hex digits.
std::string sha256Hex(const std::string& text);

// One line per fact, for people reviewing the policy.
std::string summaryOf(const PolicyModel& model);

}  // namespace foundation::codesigning_verifier::policy
