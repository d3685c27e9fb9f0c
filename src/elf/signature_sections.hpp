// The sections that carry a signed ELF file's signature material, by the
// names they are looked up with (a section whose name begins with one
// counts), with the most bytes each may hold.
#pragma once

#include <cstdint>
#include <foundation/certificates/revocation_info_choices.hpp>

namespace foundation::codesigning_verifier::elf {

// A signature is as long as the key's modulus (512 bytes for RSA-4096); a
// certificate in PEM is a few kilobytes, a chain of a handful of them or a
// time-stamp response with its TSA's certificates not much more. The limits
// keep what a hostile file can make the parsers allocate to a few megabytes.
struct SignatureSection {
  const char* name;
  std::uint64_t maxSize;
};
inline constexpr SignatureSection kSignatureSection{".signature", std::uint64_t{64} << 10};
inline constexpr SignatureSection kCertificateSection{".certificate", std::uint64_t{1} << 20};
inline constexpr SignatureSection kChainSection{".cachain", std::uint64_t{1} << 20};
inline constexpr SignatureSection kTimestampSection{".timestamp", std::uint64_t{1} << 20};
// Revocation evidence gathered when the file was signed: one DER
// RevocationInfoChoices (RFC 5652 10.2.1) of CRLs and OCSP responses. It is
// ordinary signed content (the signature and the time-stamp imprint cover
// it), bounded as its codec bounds it (the chain's 1 MiB). Only
// verifications that check revocation read it.
inline constexpr SignatureSection kRevocationSection{
    ".revocation", std::uint64_t{foundation::certificates::kMaxRevocationInfoBytes}};

}  // namespace foundation::codesigning_verifier::elf
