// signElfFile: writes a signed copy of a 64-bit little-endian ELF file. The
// signature material goes into four sections appended after the existing
// contents, followed by a new section name table and section header table:
//
//   .certificate  PEM of the signer's certificate
//   .cachain      PEM of the intermediate certificates (may be empty)
//   .timestamp    an RFC 3161 TimeStampResp in DER, in a zero-filled reserve
//                 (only when a time-stamp is asked for)
//   .signature    RSASSA-PKCS1-v1_5 / SHA-512 over the whole file with these
//                 bytes zero, as long as the key's modulus
//
// The time-stamp imprint is the SHA-512 of the whole file with both
// ".timestamp" and ".signature" zero. Program headers and every byte the
// loader uses stay as they were, so a signed program still runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zy::codesign {

using Bytes = std::vector<unsigned char>;

// SigningError: why signing failed; the message is meant for the user.
class SigningError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Gets the DER TimeStampResp for a SHA-512 imprint; throws SigningError.
using TimestampSource = std::function<Bytes(const Bytes& sha512Imprint)>;

inline constexpr std::size_t kDefaultTimestampReserve = 8192;

struct SigningRequest {
  std::filesystem::path input;
  std::filesystem::path output;
  std::string privateKeyPem;
  std::string certificatePem;
  std::string chainPem;       // empty: no intermediates
  TimestampSource timestamp;  // empty: no ".timestamp" section
  std::size_t timestampReserve = kDefaultTimestampReserve;
  // Only for tests that need files the verifier must refuse (RSA-1024, EC,
  // other RSA sizes): skips the key policy. The signature is then whatever
  // the key makes (ECDSA for EC keys).
  bool allowAnyKey = false;
};

// Offsets and sizes of the sections written, for display and tests.
struct SignedLayout {
  struct Section {
    std::string name;
    std::uint64_t offset;
    std::uint64_t size;
  };
  std::vector<Section> sections;
  std::uint64_t sectionHeaderOffset = 0;
  std::uint64_t fileSize = 0;
};

// signElfFile refuses: a key that is not RSA with 2048 or 4096 bits (unless
// allowAnyKey), a key that does not belong to the certificate, certificate or
// chain text without a usable certificate, an input that is not ELF64
// little-endian or whose section table is damaged, an input that already has
// one of the four sections, and a time-stamp response larger than the
// reserve. The output is written under a temporary name and renamed into
// place at the end; on failure no output file is left. Throws SigningError.
SignedLayout signElfFile(const SigningRequest& request);

// The key policy of signElfFile: "" when acceptable, else the reason.
std::string keyPolicyViolation(int baseId, int bits);

}  // namespace zy::codesign
