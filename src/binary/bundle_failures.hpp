// The reader's own failures: each message once, with its code.
#pragma once

#include <cstdint>

namespace foundation::codesigning_verifier::binary {

struct BundleFailure {
  int code;
  const char* message;
};

inline constexpr BundleFailure kCannotStat{14, "Unable to get stat of bundle."};
inline constexpr BundleFailure kCannotOpen{14, "Unable to open bundle."};
inline constexpr BundleFailure kCannotMap{14, "Unable to map bundle."};
inline constexpr BundleFailure kCannotAllocate{14, "Unable to allocate memory to read bundle."};
inline constexpr BundleFailure kCannotRead{14, "Unable to read bundle."};
inline constexpr int kMalformedCode = 14;  // message from MalformedElf
inline constexpr BundleFailure kNotSigned{15, "Bundle is not signed"};
inline constexpr BundleFailure kNoLeaf{16, "No leaf certificate in bundle."};
inline constexpr BundleFailure kNoSignatureMethod{
    12, "Could not infer the signature method from the verification certificate"};
inline constexpr BundleFailure kRsa1024{
    12,
    "RSA1024 is insecure, not allowed for signed binaries, and doesn't meet the minimum crypto "
    "requirements"};

// A signature section larger than its limit, or a time-stamp token with
// too many certificates, gives this code with a message naming the section,
// its size and the limit.
inline constexpr int kOversizedCode = 14;
// The signature sections, looked up by prefix, with the most bytes each may
// hold. A signature is as long as the key's modulus (512 bytes for
// RSA-4096); a certificate in PEM is a few kilobytes, a chain of a handful
// of them or a time-stamp response with its TSA's certificates not much
// more. The limits keep what a hostile file can make the parsers allocate
// to a few megabytes.
struct SignatureSection {
  const char* name;
  std::uint64_t maxSize;
};
inline constexpr SignatureSection kSignatureSection{".signature", std::uint64_t{64} << 10};
inline constexpr SignatureSection kCertificateSection{".certificate", std::uint64_t{1} << 20};
inline constexpr SignatureSection kChainSection{".cachain", std::uint64_t{1} << 20};
inline constexpr SignatureSection kTimestampSection{".timestamp", std::uint64_t{1} << 20};

}  // namespace foundation::codesigning_verifier::binary
