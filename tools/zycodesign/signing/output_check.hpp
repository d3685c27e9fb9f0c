// checkSignedOutput: a signed file judged by the verifier library itself,
// before it may take its final name.
#pragma once

#include <filesystem>
#include <foundation/certificates/certificates.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "signing/elf_signer.hpp"
#include "signing/signer_material.hpp"

namespace zy::codesign {

// Verifies `path` with reportCodesignedBinary against `trustStore`, pinned
// to the signer's own leaf certificate, so that the reader must find the
// very certificate that was written. Throws SignerRefused with the
// library's code and message when the file is not properly codesigned, and,
// for a file that was meant to be time-stamped (`timestamped`), also when
// the report's time-stamp check did not pass: such a file would verify only
// while its signer certificate is valid, which a file that was meant to be
// time-stamped must not do unnoticed.
void checkSignedOutput(const std::filesystem::path& path, const SignerCertificates& signer,
                       const foundation::certificates::TrustStore& trustStore, bool timestamped);

// Throws SigningError with the verifier's reason ("the TSA certificate
// ... (timestamp.untrusted-tsa)") when it would not accept `response` as
// the time-stamp of `imprint` against `trustStore` now.
void acceptTimestamp(const Bytes& response, const Bytes& imprint,
                     const foundation::certificates::TrustStore& trustStore);

}  // namespace zy::codesign
