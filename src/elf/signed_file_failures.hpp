// The reader's own failures: each message once, with its reason, whose row
// in the one table gives the code.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "core/reasons.hpp"

namespace foundation::codesigning_verifier::elf {

// A failure of the reader: the message the verification throws (the
// specified text), and the reason of the one table, which gives the code.
struct SignedFileFailureKind {
  const char* message;
  const Reason& reason;
};

inline constexpr SignedFileFailureKind kCannotStat{"Unable to get stat of bundle.",
                                                   reasons::kFileUnreadable};
inline constexpr SignedFileFailureKind kCannotOpen{"Unable to open bundle.",
                                                   reasons::kFileUnreadable};
inline constexpr SignedFileFailureKind kCannotMap{"Unable to map bundle.",
                                                  reasons::kFileUnreadable};
inline constexpr SignedFileFailureKind kCannotAllocate{"Unable to allocate memory to read bundle.",
                                                       reasons::kFileUnreadable};
inline constexpr SignedFileFailureKind kCannotRead{"Unable to read bundle.",
                                                   reasons::kFileUnreadable};
inline constexpr SignedFileFailureKind kNotSigned{"Bundle is not signed", reasons::kFileNotSigned};
inline constexpr SignedFileFailureKind kNoLeaf{"No leaf certificate in bundle.",
                                               reasons::kFileNoCertificate};
// A malformed file's message comes from MalformedElf; one without the ELF
// magic is told as not an ELF file.
// A signature section larger than its limit, a time-stamp token with too
// many certificates, or carried revocation evidence over its entry limit,
// fails with a message naming the section, its size or count and the limit
// (reasons::kFileSectionTooLarge); carried evidence that is not one DER
// RevocationInfoChoices with one saying what is wrong
// (reasons::kFileBadRevocation).

// SignedFileFailure: the file cannot be verified as a signed file; what()
// is the message the verification throws with the reason's code, text()
// what the report says: the message, or plain words with the system's
// reason where the reader knows more than the message says.
class SignedFileFailure : public std::runtime_error {
 public:
  SignedFileFailure(const std::string& message, const Reason& reason, std::string text = {})
      : std::runtime_error(message),
        reason_(&reason),
        text_(text.empty() ? message : std::move(text)) {}
  explicit SignedFileFailure(const SignedFileFailureKind& kind, std::string text = {})
      : SignedFileFailure(kind.message, kind.reason, std::move(text)) {}
  Code code() const noexcept { return reason_->code.value_or(Code::UnreadableFile); }
  const Reason& reason() const noexcept { return *reason_; }
  const std::string& text() const noexcept { return text_; }

 private:
  const Reason* reason_;
  std::string text_;
};

// UnreadableCertificates: the signer certificate or the chain text of the
// file cannot be parsed. `original` is the certificate service's exception,
// which the verification lets through unchanged.
class UnreadableCertificates : public std::runtime_error {
 public:
  UnreadableCertificates(std::exception_ptr original, const std::string& what, const Reason& reason)
      : std::runtime_error(what), original_(std::move(original)), reason_(&reason) {}
  const std::exception_ptr& original() const noexcept { return original_; }
  const Reason& reason() const noexcept { return *reason_; }

 private:
  std::exception_ptr original_;
  const Reason* reason_;
};

}  // namespace foundation::codesigning_verifier::elf
