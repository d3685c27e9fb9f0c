// What a signed file says about itself: its signer and its time-stamp, read
// the way the verifier reads them, for reports next to the verifier's
// verdict. None of it vouches for anything unless the verdict is a pass.
#pragma once

#include <cstdint>
#include <foundation/certificates/certificates.hpp>
#include <optional>
#include <string>

#include "elf/elf_section_table.hpp"
#include "file_identity.hpp"
#include "mapped_file.hpp"
#include "timestamp/timestamp_check.hpp"

namespace zy::codesign {

// checkFileTimestamp checks the time-stamp in `timestamp` of `file` as the
// verifier does: against `trustStore`, over the whole file with the contents
// of ".timestamp" and (when present) ".signature" read as zeros. The ranges
// come from the file's section table, so they lie inside the file.
foundation::codesigning_verifier::timestamp::TimestampCheck checkFileTimestamp(
    const MappedFile& file, const foundation::codesigning_verifier::elf::SectionRange& timestamp,
    const std::optional<foundation::codesigning_verifier::elf::SectionRange>& signature,
    const foundation::certificates::TrustStore& trustStore);

struct SignedFileSummary {
  std::optional<FileIdentity> identity;  // of the file read; nothing when it could not be
  std::optional<std::string> signerSubject;
  std::optional<std::string> signerSha256Fingerprint;  // 64 upper-case hex digits
  bool timestampVerified = false;
  std::optional<std::int64_t> signingTime;  // genTime of a verified time-stamp, Unix seconds
};

// summarizeSignedFile reads the first ".certificate" and ".timestamp"
// sections of `path` (first in table order whose name begins so, like the
// verifier) and checks the time-stamp against `timestampTrust`, which must be
// the store the verifier uses (the caller's, or the default binary roots and
// the system certificates). Never throws for what the file holds: whatever
// cannot be read (a missing file, a malformed section table, certificate text
// that does not parse) stays empty.
SignedFileSummary summarizeSignedFile(const std::string& path,
                                      const foundation::certificates::TrustStore& timestampTrust);

}  // namespace zy::codesign
