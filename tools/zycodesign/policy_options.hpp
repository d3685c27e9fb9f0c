// The verification policy of zycodesign verify: a policy file (--policy),
// or one signer written with flags (--require-leaf, --require-root,
// --require-subject, --require-issuer, --require-eku, --require-policy,
// --require-timestamp, --crl, --ocsp-response, --check-revocation), which
// the tool turns into a policy text. --ocsp-response also adds responses to
// a policy file's.
#pragma once

#include <CLI/CLI.hpp>
#include <codesigning_verifier/policy.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zy::codesign {

struct PolicyOptions {
  std::optional<std::string> file;  // --policy
  std::optional<std::string> leaf;
  std::optional<std::string> root;
  std::optional<std::string> subject;
  std::optional<std::string> issuer;
  std::optional<std::string> extendedKeyUsage;
  std::optional<std::string> certificatePolicy;
  bool timestamp = false;
  std::vector<std::string> crlFiles;
  // --ocsp-response: with the flags, the policy's ocsp_files; with
  // --policy, responses added to the policy's.
  std::vector<std::string> ocspFiles;
  bool checkRevocation = false;

  // True when a flag of the one-signer policy is given.
  bool anySignerFlag() const;
};

// Declares --policy and the one-signer flags on `command`; each excludes
// every option in `excluded` (--pinning, --fingerprints), and --policy
// excludes the flags.
void addPolicyOptions(CLI::App& command, PolicyOptions& options,
                      const std::vector<CLI::Option*>& excluded);

// The policy text the one-signer flags stand for (a [[signer]] named
// "command-line" with a [signer.leaf] and a [signer.root] as given, and the
// requirements). Throws UsageError when no flag pins a certificate, or a
// value cannot be written (a subject that is not ATTRIBUTE=VALUE pairs).
std::string policyTextOfFlags(const PolicyOptions& options);

// The policy the options name, or nothing when they name none. Throws
// UsageError for a bad flag value (naming the flag), SetupError for a policy
// file that cannot be used (naming its line).
std::optional<foundation::codesigning_verifier::VerificationPolicy> policyFrom(
    const PolicyOptions& options);

}  // namespace zy::codesign
