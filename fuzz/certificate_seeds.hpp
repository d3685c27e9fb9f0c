// Trust stores and seeds of fuzz_certificates, made with the run-time test
// PKI: <material>/store-<n>.pem and <seeds>/*.
#pragma once

#include <filesystem>

namespace zy::fuzz {

void writeCertificateSeeds(const std::filesystem::path& material,
                           const std::filesystem::path& seeds);

}  // namespace zy::fuzz
