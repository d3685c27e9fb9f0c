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

// Verifies `path` with verifyCodesignedBinary against `trustStore`, pinned
// to the signer's own leaf certificate, so that the reader must find the
// very certificate that was written. Throws SignerRefused with the
// library's code and message when the file is not properly codesigned.
// When the file carries the time-stamp `response` for `imprint` and the
// verifier would not accept it (against the same store), writes a warning
// naming the reason to `err`: such a file verifies only while its signer
// certificate is valid.
void checkSignedOutput(const std::filesystem::path& path, const SignerCertificates& signer,
                       const foundation::certificates::TrustStore& trustStore,
                       const Bytes& response, const Bytes& imprint, std::ostream& err);

}  // namespace zy::codesign
