// The reader's own failures: each message once, with its code.
#pragma once

namespace foundation::codesigning_verifier::binary {

// Each failure also names, for reports, the check it belongs to and its
// stable reason id.
struct BundleFailure {
  int code;
  const char* message;
  const char* check = "file";
  const char* reason = "file.unreadable";
};

inline constexpr BundleFailure kCannotStat{14, "Unable to get stat of bundle."};
inline constexpr BundleFailure kCannotOpen{14, "Unable to open bundle."};
inline constexpr BundleFailure kCannotMap{14, "Unable to map bundle."};
inline constexpr BundleFailure kCannotAllocate{14, "Unable to allocate memory to read bundle."};
inline constexpr BundleFailure kCannotRead{14, "Unable to read bundle."};
inline constexpr int kMalformedCode = 14;  // message from MalformedElf
inline constexpr BundleFailure kNotSigned{15, "Bundle is not signed", "file", "file.not-signed"};
inline constexpr BundleFailure kNoLeaf{16, "No leaf certificate in bundle.", "file",
                                       "file.no-certificate"};
inline constexpr BundleFailure kNoSignatureMethod{
    12, "Could not infer the signature method from the verification certificate", "certificate",
    "signer.unsupported-key"};
inline constexpr BundleFailure kRsa1024{
    12,
    "RSA1024 is insecure, not allowed for signed binaries, and doesn't meet the minimum crypto "
    "requirements",
    "certificate", "signer.rsa1024"};

// A signature section larger than its limit, or a time-stamp token with
// too many certificates, gives this code with a message naming the section,
// its size and the limit.
inline constexpr int kOversizedCode = 14;

}  // namespace foundation::codesigning_verifier::binary
