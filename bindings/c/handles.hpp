// What the opaque handles of the C interface hold. Each is immutable once
// made (the fingerprint store until it is used), so handles are shared by
// threads without locks; the report's JSON is made once, on first use.
#pragma once

#include <codesigning_verifier/codesigning_verifier.h>

#include <codesigning_verifier/fingerprint_store.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/report.hpp>
#include <foundation/certificates/certificates.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "report_json/file_verdict.hpp"

struct zycv_trust_store {
  foundation::certificates::TrustStore store;
};

struct zycv_fingerprint_store {
  foundation::codesigning_verifier::FingerprintStore store;
};

struct zycv_policy {
  foundation::codesigning_verifier::VerificationPolicy policy;
};

// One of the three ways of choosing the signers a verification accepts.
struct zycv_pinning {
  std::variant<foundation::codesigning_verifier::PinningVerifier,
               foundation::codesigning_verifier::FingerprintStore,
               foundation::codesigning_verifier::VerificationPolicy>
      choice;
};

struct zycv_report {
  zycv_report() = default;
  // The report of `verified`; `name` is the path given, or nothing for a
  // descriptor or data (the JSON's null).
  zycv_report(foundation::codesigning_verifier::VerificationReport verified,
              std::optional<std::string> name)
      : file(std::move(name)) {
    verdict.file = file.value_or("");
    verdict.report = std::move(verified);
    message = verdict.message();
  }

  // The file's name for the JSON form; empty for a descriptor or data.
  std::optional<std::string> file;
  zy::codesign::FileVerdict verdict;  // always with a report
  std::string message;
  mutable std::once_flag jsonOnce;
  mutable std::string json;  // empty when making it ran out of memory
};
