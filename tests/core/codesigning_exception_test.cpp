/*
 * Checks how CodesigningException stores and reports an error. what() gives the message passed in,
 * while getErrorMessage() builds a second text from the code and the attached entries. withEntry()
 * supplies an exception that already carries one entry, and the tests compare both texts after a
 * copy, an assignment or a throw.
 */
#include <gtest/gtest.h>

#include <codesigning_verifier/errors.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/error_descriptor.hpp"

namespace cv = foundation::codesigning_verifier;
using FieldType = cv::ErrorDescriptor::FieldType;

namespace {

static_assert(std::is_base_of_v<std::runtime_error, cv::CodesigningException>);
// The base and one pointer, nothing more.
static_assert(sizeof(cv::CodesigningException) == sizeof(std::runtime_error) + sizeof(void*));

// The label comes first and the two fixed fields follow in the order added, so code 21 with label
// "FP1" reads "Error 21: SL=FP1,CL=L,PS=FP".
cv::CodesigningException withEntry(const std::string& message, int code, const std::string& label) {
  cv::CodesigningException e(message, cv::ErrorCode(code));
  cv::ErrorDescriptor entry(FieldType::CheckLabel, label);
  entry.add(FieldType::CertificateLabel, "L").add(FieldType::StrategyName, "FP");
  // The handle is a temporary, yet its edit stays, because it writes into e itself.
  cv::ErrorDescriptorTarget(e).addEntry(entry);
  return e;
}

TEST(CodesigningException, NewExceptionHasMessageCodeAndNoEntries) {
  const cv::CodesigningException e("Bundle is not signed", cv::ErrorCode(15));
  EXPECT_STREQ(e.what(), "Bundle is not signed");
  EXPECT_EQ(e.getErrorCode().value(), 15);
  EXPECT_EQ(e.getErrorMessage(), "Error 15: ");
}

TEST(CodesigningException, WhatIsTheMessageAndErrorMessageIsBuiltFromEntries) {
  const cv::CodesigningException e = withEntry("No leaf certificate", 21, "FP1");
  EXPECT_STREQ(e.what(), "No leaf certificate");
  EXPECT_EQ(e.getErrorMessage(), "Error 21: SL=FP1,CL=L,PS=FP");
}

TEST(CodesigningException, CopyIsDeep) {
  const cv::CodesigningException source = withEntry("source", 21, "FP1");
  cv::CodesigningException copy(source);
  EXPECT_STREQ(copy.what(), "source");
  EXPECT_EQ(copy.getErrorCode(), cv::ErrorCode(21));
  EXPECT_EQ(copy.getErrorMessage(), "Error 21: SL=FP1,CL=L,PS=FP");

  // The second entry is set off by a blank. Were the entries shared, SL=X would show up in the
  // source as well.
  cv::ErrorDescriptorTarget(copy).addEntry(cv::ErrorDescriptor(FieldType::CheckLabel, "X"));
  EXPECT_EQ(copy.getErrorMessage(), "Error 21: SL=FP1,CL=L,PS=FP SL=X");
  EXPECT_EQ(source.getErrorMessage(), "Error 21: SL=FP1,CL=L,PS=FP");
}

TEST(CodesigningException, AssignmentReplacesEverythingAndStaysIndependent) {
  const cv::CodesigningException source = withEntry("source", 21, "FP2");
  // Message, code and label all differ from the source, so anything the assignment left behind
  // would show.
  cv::CodesigningException target = withEntry("target", 9, "ABP1");
  target = source;
  EXPECT_STREQ(target.what(), "source");
  EXPECT_EQ(target.getErrorCode(), cv::ErrorCode(21));
  EXPECT_EQ(target.getErrorMessage(), "Error 21: SL=FP2,CL=L,PS=FP");

  cv::ErrorDescriptorTarget(target).addField(FieldType::PinningIdentifier, "1");
  EXPECT_EQ(source.getErrorMessage(), "Error 21: SL=FP2,CL=L,PS=FP");

  cv::CodesigningException& self = target;
  // Self-assignment must keep the entry with its added PI=1; dropping the old entries before
  // copying them would lose it.
  target = self;
  EXPECT_STREQ(target.what(), "source");
  EXPECT_EQ(target.getErrorMessage(), "Error 21: SL=FP2,CL=L,PS=FP,PI=1");
}

TEST(CodesigningException, IsCaughtAsRuntimeError) {
  try {
    throw withEntry("thrown", 21, "FP1");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "thrown");
    // Null here would mean that only the runtime_error part had been thrown.
    const auto* codesigning = dynamic_cast<const cv::CodesigningException*>(&e);
    ASSERT_NE(codesigning, nullptr);
    EXPECT_EQ(codesigning->getErrorMessage(), "Error 21: SL=FP1,CL=L,PS=FP");
  }
}

}  // namespace
