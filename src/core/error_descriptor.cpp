// ErrorDescriptor: entry and list texts, the field tag table, and the
// ErrorDescriptorTarget handle.
#include "core/error_descriptor.hpp"

#include <map>
#include <string>

#include "core/exception_impl.hpp"
#include "core/status_impl.hpp"

namespace foundation::codesigning_verifier {

namespace {

using FieldType = ErrorDescriptor::FieldType;

// Built on first use (a function-local static, so concurrent first callers
// are safe) and only read afterwards.
const std::map<FieldType, std::string>& fieldTags() {
  static const std::map<FieldType, std::string> tags = {
      {FieldType::CheckLabel, "SL"},     {FieldType::CertificateLabel, "CL"},
      {FieldType::StrategyName, "PS"},   {FieldType::LeafThumbprint, "TL"},
      {FieldType::RootThumbprint, "TR"}, {FieldType::PinningIdentifier, "PI"},
  };
  return tags;
}

}  // namespace

ErrorDescriptor::ErrorDescriptor(FieldType type, const std::string& value) {
  fields_.emplace_back(type, value);
}

ErrorDescriptor& ErrorDescriptor::add(FieldType type, const std::string& value) {
  fields_.emplace_back(type, value);
  return *this;
}

std::string ErrorDescriptor::toString() const {
  const auto& tags = fieldTags();
  std::string text;
  for (const auto& [type, value] : fields_) {
    // map::at throws std::out_of_range for a type without a tag.
    text += tags.at(type);
    text += '=';
    text += value;
    text += ',';
  }
  if (!text.empty()) {
    text.pop_back();
  }
  return text;
}

std::string formatErrorDescriptors(const std::vector<ErrorDescriptor>& descriptors) {
  std::string text;
  for (const auto& descriptor : descriptors) {
    text += descriptor.toString();
    text += ' ';
  }
  if (!text.empty()) {
    text.pop_back();
  }
  return text;
}

std::string formatErrorMessage(const ErrorCode& code,
                               const std::vector<ErrorDescriptor>& descriptors) {
  return "Error " + std::to_string(code.value()) + ": " + formatErrorDescriptors(descriptors);
}

ErrorDescriptorTarget::ErrorDescriptorTarget(CodesigningVerificationStatus& status)
    : entries_(&status.impl_->errorDescriptors) {}

ErrorDescriptorTarget::ErrorDescriptorTarget(CodesigningException& exception)
    : entries_(&exception.impl_->errorDescriptors) {}

ErrorDescriptorTarget& ErrorDescriptorTarget::addField(ErrorDescriptor::FieldType type,
                                                       const std::string& value) {
  for (auto& entry : *entries_) {
    entry.add(type, value);
  }
  return *this;
}

ErrorDescriptorTarget& ErrorDescriptorTarget::addEntry(const ErrorDescriptor& entry) {
  entries_->push_back(entry);
  return *this;
}

ErrorDescriptorTarget& ErrorDescriptorTarget::append(const ErrorDescriptorTarget& other) {
  // Copy first: appending a target onto itself then doubles its entries
  // instead of reading from a vector that is growing.
  const std::vector<ErrorDescriptor> copies = *other.entries_;
  entries_->insert(entries_->end(), copies.begin(), copies.end());
  return *this;
}

std::vector<ErrorDescriptor>& ErrorDescriptorTarget::entries() { return *entries_; }

const std::vector<ErrorDescriptor>& ErrorDescriptorTarget::entries() const { return *entries_; }

}  // namespace foundation::codesigning_verifier
