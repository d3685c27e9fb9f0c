// ScriptedStrategy: a pinning strategy for tests that answers as told and
// counts its calls.
#pragma once

#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/status.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error_descriptor.hpp"
#include "core/neutral_results.hpp"

namespace zy::pinning_tests {

using foundation::codesigning_verifier::CodesigningException;
using foundation::codesigning_verifier::CodesigningVerificationStatus;
using foundation::codesigning_verifier::ErrorCode;
using foundation::codesigning_verifier::ErrorDescriptor;
using foundation::codesigning_verifier::ErrorDescriptorTarget;

// Gives a verifier under test a strategy whose answer is fixed at construction and is the same on
// every call. Each call first records that it happened and which certificates were present, then
// accepts, returns a labelled rejection, or throws one of two exception kinds. Tests keep a shared
// pointer to the object and read the public fields after the verifier has run.
class ScriptedStrategy : public foundation::codesigning_verifier::IPinningStrategy {
 public:
  enum class Answer { Accept, RejectStatus, ThrowCodesigning, ThrowOther };

  // Rejections carry one entry per label, each holding only "SL" = label.
  ScriptedStrategy(std::string name, Answer answer, int code = 21,
                   std::vector<std::string> labels = {})
      : name_(std::move(name)), answer_(answer), code_(code), labels_(std::move(labels)) {}

  CodesigningVerificationStatus verify(
      std::optional<foundation::certificates::X509Certificate> leaf,
      std::optional<foundation::certificates::X509Certificate> root) override {
    // These records come before the switch so that throwing answers are counted too.
    ++calls;
    sawLeaf = leaf.has_value();
    sawRoot = root.has_value();
    switch (answer_) {
      case Answer::Accept:
        // Acceptance ignores the configured code and labels.
        return CodesigningVerificationStatus(
            ErrorCode(0), foundation::codesigning_verifier::neutralValidationResults());
      case Answer::RejectStatus: {
        CodesigningVerificationStatus status(
            ErrorCode(code_), foundation::codesigning_verifier::neutralValidationResults());
        // The target refers to the status, so the labels have to be added before it is returned.
        addLabels(ErrorDescriptorTarget(status));
        return status;
      }
      case Answer::ThrowCodesigning: {
        CodesigningException exception("scripted", ErrorCode(code_));
        // A throw copies the exception object, so the entries must be in place first.
        addLabels(ErrorDescriptorTarget(exception));
        throw exception;
      }
      case Answer::ThrowOther:
        break;
    }
    // Shared exit for ThrowOther, which also leaves no path that ends without a return value.
    throw std::runtime_error("scripted failure");
  }

  std::string getName() override { return name_; }

  int calls = 0;
  bool sawLeaf = false;
  bool sawRoot = false;

 private:
  // One routine fills both statuses and exceptions, since the target hides which of them it writes
  // to.
  void addLabels(ErrorDescriptorTarget target) const {
    for (const std::string& label : labels_) {
      target.addEntry(ErrorDescriptor(ErrorDescriptor::FieldType::CheckLabel, label));
    }
  }

  std::string name_;
  Answer answer_;
  int code_;
  std::vector<std::string> labels_;
};

}  // namespace zy::pinning_tests
