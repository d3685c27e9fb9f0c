// The reader's own failures: each message once, with its code and reason.
#pragma once

#include <stdexcept>
#include <string>

#include "core/codes.hpp"

namespace foundation::codesigning_verifier::elf {

struct SignedFileFailureKind {
  Code code;
  const char* message;
  const char* reason = "file.unreadable";
};

inline constexpr SignedFileFailureKind kCannotStat{Code::UnreadableFile,
                                                   "Unable to get stat of bundle."};
inline constexpr SignedFileFailureKind kCannotOpen{Code::UnreadableFile, "Unable to open bundle."};
inline constexpr SignedFileFailureKind kCannotMap{Code::UnreadableFile, "Unable to map bundle."};
inline constexpr SignedFileFailureKind kCannotAllocate{Code::UnreadableFile,
                                                       "Unable to allocate memory to read bundle."};
inline constexpr SignedFileFailureKind kCannotRead{Code::UnreadableFile, "Unable to read bundle."};
inline constexpr SignedFileFailureKind kNotSigned{Code::NotSigned, "Bundle is not signed",
                                                  "file.not-signed"};
inline constexpr SignedFileFailureKind kNoLeaf{
    Code::NoSignerCertificate, "No leaf certificate in bundle.", "file.no-certificate"};
// A malformed file's message comes from MalformedElf.
inline constexpr Code kMalformedCode = Code::UnreadableFile;
inline constexpr const char* kMalformedReason = "file.malformed";
// A signature section larger than its limit, or a time-stamp token with
// too many certificates, gives this code with a message naming the section,
// its size and the limit.
inline constexpr Code kOversizedCode = Code::UnreadableFile;
inline constexpr const char* kOversizedReason = "file.section-too-large";

// SignedFileFailure: the file cannot be verified as a signed file; what()
// is the message the verification throws with `code`.
class SignedFileFailure : public std::runtime_error {
 public:
  SignedFileFailure(const std::string& message, Code code, const char* reason)
      : std::runtime_error(message), code_(code), reason_(reason) {}
  explicit SignedFileFailure(const SignedFileFailureKind& kind)
      : SignedFileFailure(kind.message, kind.code, kind.reason) {}
  Code code() const noexcept { return code_; }
  const char* reason() const noexcept { return reason_; }

 private:
  Code code_;
  const char* reason_;
};

// UnreadableCertificates: the signer certificate or the chain text of the
// file cannot be parsed. `original` is the certificate service's exception,
// which the verification lets through unchanged.
class UnreadableCertificates : public std::runtime_error {
 public:
  UnreadableCertificates(std::exception_ptr original, const std::string& what, const char* reason)
      : std::runtime_error(what), original_(std::move(original)), reason_(reason) {}
  const std::exception_ptr& original() const noexcept { return original_; }
  const char* reason() const noexcept { return reason_; }

 private:
  std::exception_ptr original_;
  const char* reason_;
};

}  // namespace foundation::codesigning_verifier::elf
