// What verify and inspect verify against (the pinning and the trust store
// their options choose), and the verification of one file with its report.
#pragma once

#include <CLI/CLI.hpp>
#include <codesigning_verifier/fingerprint_store.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/report.hpp>
#include <foundation/certificates/certificates.hpp>
#include <optional>
#include <string>
#include <vector>

#include "policy_options.hpp"
#include "report_json/file_verdict.hpp"

namespace zy::codesign {

// The options that choose the pinning and the trust store.
struct VerifyPolicyOptions {
  std::optional<std::string> fingerprints;  // "default" or a file
  std::optional<std::string> pinning;       // a profile name
  std::optional<std::string> trustStore;    // a PEM file
  PolicyOptions policy;                     // declared by commands that take a verification policy
};

// Declares --fingerprints, --pinning and --trust-store on `command`; returns
// the first two, which a verification policy's options exclude.
std::vector<CLI::Option*> addVerifyPolicyOptions(CLI::App& command, VerifyPolicyOptions& options);

// Everything files are verified against, made once and only read after.
struct VerifySetup {
  std::optional<foundation::codesigning_verifier::PinningVerifier> pinning;  // --pinning
  std::optional<foundation::codesigning_verifier::VerificationPolicy>
      policy;  // --policy, --require-*
  std::optional<foundation::codesigning_verifier::FingerprintStore> fingerprints;  // otherwise
  foundation::certificates::TrustStore trustStore;  // empty: the library's defaults
};

// Loads what `options` name. Throws UsageError for a --pinning value that
// names no profile or a bad --require value, SetupError when a named file
// (policy, trust store, fingerprints, CRL) cannot be used or the built-in
// stores cannot be loaded.
VerifySetup verifySetupFrom(const VerifyPolicyOptions& options);

// verifyFile: reportCodesignedBinary of `file` under `setup`. Never throws
// for what the file holds or for a name the library cannot take.
FileVerdict verifyFile(const std::string& file, const VerifySetup& setup);

// The library tells a file it cannot use at all as "the file ..." (no such
// file, not a regular file, empty, not an ELF file): nameTheFile puts the
// verdict's name in its place in the failed file check, in the words sign
// uses ("cannot open NAME: ...", "NAME is empty").
void nameTheFile(FileVerdict& verdict);

// verifyOpenFile: reportCodesignedBinary of the file open at `fd` (which
// stays the caller's), reported as `file`. Never throws.
FileVerdict verifyOpenFile(int fd, const std::string& file, const VerifySetup& setup);

}  // namespace zy::codesign
