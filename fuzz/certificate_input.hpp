// The layout of a fuzz_certificates input, shared by the target and the seed
// generator:
//
//   byte 0  validation options: bit 0 AllowSelfSignedCertificate, bit 1
//           AllowExpiredCertificate, bit 2 AllowRevokedCertificate, bit 3
//           CheckCRL (DownloadCRL is never set: a fuzz run has no network)
//   byte 1  the trust store: its index modulo the stores of the material
//   byte 2  the form of the rest, modulo 3:
//             0  one PEM certificate (other text may precede it)
//             1  a PEM chain text, the leaf first
//             2  DER certificates, the leaf first, each behind its length
//                as two little-endian bytes
//   rest    the certificate bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zy::fuzz {

enum OptionBit : std::uint8_t {
  kAllowSelfSigned = 1u << 0,
  kAllowExpired = 1u << 1,
  kAllowRevoked = 1u << 2,
  kCheckCrl = 1u << 3,
};

enum class CertificateForm : std::uint8_t { PemCertificate = 0, PemChain = 1, DerList = 2 };

inline constexpr std::size_t kCertificateInputHeader = 3;

inline std::vector<unsigned char> certificateInput(std::uint8_t options, std::uint8_t store,
                                                   CertificateForm form,
                                                   const std::vector<unsigned char>& body) {
  std::vector<unsigned char> out{options, store, static_cast<std::uint8_t>(form)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The DER list of form 2 (each certificate shorter than 64 KiB).
inline std::vector<unsigned char> derList(const std::vector<std::vector<unsigned char>>& ders) {
  std::vector<unsigned char> out;
  for (const auto& der : ders) {
    out.push_back(static_cast<unsigned char>(der.size() & 0xFF));
    out.push_back(static_cast<unsigned char>(der.size() >> 8));
    out.insert(out.end(), der.begin(), der.end());
  }
  return out;
}

}  // namespace zy::fuzz
