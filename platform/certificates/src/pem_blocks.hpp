// Locating and decoding "CERTIFICATE" PEM blocks in untrusted text.
#pragma once

#include <cstddef>
#include <foundation/bytes/byte_reader.hpp>
#include <optional>
#include <vector>

namespace foundation::certificates::detail {

// Where one certificate block lies in a text: [begin, end), from its BEGIN
// marker through the end of its END marker line.
struct PemBlockLocation {
  std::size_t begin;
  std::size_t end;
};

// The first certificate block that starts at or after `from`; nothing when
// no BEGIN marker follows. Throws X509CertificateException for a BEGIN
// marker without its END marker.
std::optional<PemBlockLocation> findCertificateBlock(foundation::bytes::ByteReader text,
                                                     std::size_t from);

// The DER bytes inside one block found by findCertificateBlock. Throws
// X509CertificateException when the block does not decode or carries PEM
// headers (an encrypted or otherwise processed block is not a certificate).
std::vector<unsigned char> decodeCertificateBlock(foundation::bytes::ByteReader block);

}  // namespace foundation::certificates::detail
