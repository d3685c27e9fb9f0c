// Paths and digests of the trust-material tests.
#include "store_test_files.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace zy::stores_tests {

namespace fs = std::filesystem;

// Binary mode hands the bytes over unconverted, which the digests below depend on. A path that
// cannot be opened throws and names itself; an empty file gives an empty vector.
Bytes readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const fs::path& path) {
  const Bytes bytes = readBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Writes two digits per byte, high half first, so 0xA5 becomes "A5" and the 32 digest bytes become
// 64 characters. The upper-case table matters because fingerprints are compared as text.
std::string sha256Hex(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static const char hex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0x0f];
  }
  return text;
}

fs::path publicRoot(const std::string& name) {
  return fs::path(ZY_PUBLIC_ROOTS_DIR) / (name + ".der");
}

fs::path publisherCertificate(const std::string& name) {
  return fs::path(ZY_PUBLISHER_DIR) / (name + ".der");
}

fs::path testSigningFile(const std::string& file) { return fs::path(ZY_TEST_SIGNING_DIR) / file; }

// The library's file name is the same in each variant folder, so the folder alone selects the
// variant.
fs::path variantLibrary(const std::string& variant) {
  return fs::path(ZY_VARIANTS_DIR) / variant / "libzydefault_test_certificates.so";
}

fs::path realTestLibrary() { return fs::path(ZY_TEST_LIBRARY); }

// Hashes the raw file, so a PEM file would not give its certificate's fingerprint.
std::string fingerprintOfFile(const fs::path& der) { return sha256Hex(readBytes(der)); }

}  // namespace zy::stores_tests
