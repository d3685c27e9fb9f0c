// Loading trust material named on the command line.
#pragma once

#include <codesigning_verifier/fingerprint_store.hpp>
#include <foundation/certificates/certificates.hpp>
#include <string>

namespace zy::codesign {

// A trust store of every certificate in the PEM file; throws
// std::runtime_error when it holds none.
foundation::certificates::TrustStore trustStoreFromPemFile(const std::string& path);

// A fingerprint store of the file's lines: one SHA-256 fingerprint each (64
// hex digits, colons and case ignored); blank lines and lines starting
// with '#' are skipped. Throws std::runtime_error for any other line.
foundation::codesigning_verifier::FingerprintStore fingerprintStoreFromFile(
    const std::string& path);

// The store that an empty trust store selects for signed files: the default
// binary roots plus the system certificates.
foundation::certificates::TrustStore defaultBinaryTrustStore();

}  // namespace zy::codesign
