// The certificate files the trust-material tests compare the library with:
// the committed public roots, the build's publisher certificates and test
// signing hierarchy, and the variant test-certificate libraries.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zy::stores_tests {

using Bytes = std::vector<unsigned char>;

Bytes readBytes(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);

// Upper-case hexadecimal SHA-256, the form FingerprintStore holds.
std::string sha256Hex(const Bytes& bytes);

// <source>/src/stores/certificates/<name>.der (R1, R3).
std::filesystem::path publicRoot(const std::string& name);
// <publisher folder>/<name>.der (R2, L1, L2, L3).
std::filesystem::path publisherCertificate(const std::string& name);
// <build>/test-signing/<file>.
std::filesystem::path testSigningFile(const std::string& file);
// The variant library <variants>/<variant>/libzydefault_test_certificates.so.
std::filesystem::path variantLibrary(const std::string& variant);
// <build>/bin/linux64/libzydefault_test_certificates.so.
std::filesystem::path realTestLibrary();

// The fingerprint of a DER file.
std::string fingerprintOfFile(const std::filesystem::path& der);

}  // namespace zy::stores_tests
