// parsePolicy: a verification policy's TOML text into its model, every key
// and value checked, and the files it names read.
#pragma once

#include <filesystem>
#include <string>

#include "policy/policy_model.hpp"

namespace foundation::codesigning_verifier::policy {

// Named limits. A policy is a page of text; a roots file holds a few
// certificates (and a chain text at most 100, the certificate service's
// limit); CRLs of large public CAs reach tens of megabytes.
inline constexpr std::size_t kMaxPolicyBytes = 1 << 20;
inline constexpr std::size_t kMaxRootsFileBytes = 1 << 20;
inline constexpr std::size_t kMaxCrlFileBytes = 64 << 20;
// OCSP responses are a few KiB; the certificate service refuses more.
inline constexpr std::size_t kMaxOcspFileBytes = 1 << 20;

// Where a policy text comes from: `name` starts every error ("NAME:LINE: "),
// empty for text ("line LINE: "); the files it names are relative to
// `folder`.
struct PolicySource {
  std::string name;
  std::filesystem::path folder;
};

// Throws PolicyError naming the line of the first problem.
PolicyModel parsePolicy(const std::string& text, const PolicySource& source);

// readPolicyFile: the bytes of `file`, at most `limit` of them; throws
// PolicyError (with `line`, naming `what` and the file) when it cannot be
// read or is larger.
std::string readPolicyFile(const std::filesystem::path& file, std::size_t limit,
                           const std::string& what, const PolicySource& source, std::size_t line);

}  // namespace foundation::codesigning_verifier::policy
