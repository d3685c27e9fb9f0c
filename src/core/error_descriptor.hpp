// Error descriptor entries: tagged fields that say which pinning check failed
// on which certificate, and the handle through which they are attached to a
// status or an exception.
#pragma once

#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/status.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace foundation::codesigning_verifier {

// ErrorDescriptor: one entry, an ordered list of (field type, value) pairs.
class ErrorDescriptor {
 public:
  enum class FieldType : std::int32_t {
    CheckLabel = 0,         // "SL"
    CertificateLabel = 1,   // "CL"
    StrategyName = 2,       // "PS"
    LeafThumbprint = 3,     // "TL"
    RootThumbprint = 4,     // "TR"
    PinningIdentifier = 5,  // "PI"
  };
  using Field = std::pair<FieldType, std::string>;
  using iterator = std::vector<Field>::iterator;
  using const_iterator = std::vector<Field>::const_iterator;

  ErrorDescriptor() = default;
  ErrorDescriptor(FieldType type, const std::string& value);

  iterator begin() { return fields_.begin(); }
  iterator end() { return fields_.end(); }
  const_iterator begin() const { return fields_.begin(); }
  const_iterator end() const { return fields_.end(); }

  ErrorDescriptor& add(FieldType type, const std::string& value);

  // "SL=FP2,CL=L,PS=FPST": tag, "=", value, joined by ",". Nothing is
  // escaped. Throws std::out_of_range for a field type without a tag.
  std::string toString() const;

 private:
  std::vector<Field> fields_;
};

// The entries' texts joined by one blank.
std::string formatErrorDescriptors(const std::vector<ErrorDescriptor>& descriptors);

// "Error <code>: <entries>"; the ": " is always there.
std::string formatErrorMessage(const ErrorCode& code,
                               const std::vector<ErrorDescriptor>& descriptors);

// ErrorDescriptorTarget: a non-owning handle on the entries of one status or
// one exception. It must not outlive the object it refers to.
class ErrorDescriptorTarget {
 public:
  explicit ErrorDescriptorTarget(CodesigningVerificationStatus& status);
  explicit ErrorDescriptorTarget(CodesigningException& exception);

  // Appends the field to every entry, first entry first; no entries, no change.
  ErrorDescriptorTarget& addField(ErrorDescriptor::FieldType type, const std::string& value);
  // Appends a copy of `entry` as the last entry.
  ErrorDescriptorTarget& addEntry(const ErrorDescriptor& entry);
  // Appends copies of all entries of `other`, in order.
  ErrorDescriptorTarget& append(const ErrorDescriptorTarget& other);

  std::vector<ErrorDescriptor>& entries();
  const std::vector<ErrorDescriptor>& entries() const;

 private:
  std::vector<ErrorDescriptor>* entries_;
};

}  // namespace foundation::codesigning_verifier
