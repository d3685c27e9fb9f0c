/*
 * Checks how error details are collected and turned into text. An ErrorDescriptor is one entry, an
 * ordered list of typed fields written as TAG=value with commas between them; the format functions
 * join entries with blanks and put the code in front. ErrorDescriptorTarget is a handle that edits
 * the entries of its owner, and its typed tests run once for a verification status and once for an
 * exception. Entries must be added before the fields meant to extend them.
 */
#include "core/error_descriptor.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/neutral_results.hpp"

namespace cv = foundation::codesigning_verifier;
using FieldType = cv::ErrorDescriptor::FieldType;

namespace {

TEST(ErrorDescriptor, TextListsTagsAndValuesInOrder) {
  EXPECT_EQ(cv::ErrorDescriptor().toString(), "");
  EXPECT_EQ(cv::ErrorDescriptor(FieldType::PinningIdentifier, "NA").toString(), "PI=NA");

  cv::ErrorDescriptor entry(FieldType::RootThumbprint, "R1");
  // Fields are neither sorted nor merged: StrategyName is added twice and PS=FPST appears twice,
  // each at its own place.
  entry.add(FieldType::LeafThumbprint, "L1")
      .add(FieldType::StrategyName, "FPST")
      .add(FieldType::CertificateLabel, "L")
      .add(FieldType::CheckLabel, "FP2")
      .add(FieldType::StrategyName, "FPST");
  EXPECT_EQ(entry.toString(), "TR=R1,TL=L1,PS=FPST,CL=L,SL=FP2,PS=FPST");
}

// Commas, equals signs and blanks inside a value look just like separators, so the text is for
// reading and not for splitting back into fields. An empty value still leaves its tag, as in CL=.
TEST(ErrorDescriptor, ValuesAreNotEscaped) {
  cv::ErrorDescriptor entry(FieldType::CheckLabel, "a,b=c d");
  entry.add(FieldType::CertificateLabel, "");
  EXPECT_EQ(entry.toString(), "SL=a,b=c d,CL=");
}

TEST(ErrorDescriptor, FieldTypeWithoutTagThrowsOutOfRange) {
  for (int raw : {6, -1, 100}) {
    // Building the entry accepts any number. The tag is looked up when the text is made, so the
    // exception comes from toString() and passes through formatErrorMessage().
    const cv::ErrorDescriptor entry(static_cast<FieldType>(raw), "x");
    EXPECT_THROW(entry.toString(), std::out_of_range) << raw;
    EXPECT_THROW(cv::formatErrorMessage(cv::ErrorCode(21), {entry}), std::out_of_range) << raw;
  }
}

TEST(ErrorDescriptor, IteratesOverItsFields) {
  cv::ErrorDescriptor entry(FieldType::CheckLabel, "FP1");
  entry.add(FieldType::CertificateLabel, "L");
  std::vector<cv::ErrorDescriptor::Field> fields(entry.begin(), entry.end());
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].first, FieldType::CheckLabel);
  EXPECT_EQ(fields[1].second, "L");
  // Iterating over a non-const entry gives references to the stored fields, so the edits show in
  // its text. The vector above holds copies and keeps the old values.
  for (auto& field : entry) {
    field.second += "!";
  }
  EXPECT_EQ(entry.toString(), "SL=FP1!,CL=L!");
}

TEST(FormatErrorMessage, JoinsEntriesWithOneBlankAfterCodeAndColon) {
  cv::ErrorDescriptor first(FieldType::CheckLabel, "FP2");
  first.add(FieldType::CertificateLabel, "L").add(FieldType::StrategyName, "FPST");
  cv::ErrorDescriptor second(FieldType::StrategyName, "SK");
  second.add(FieldType::CheckLabel, "IP1");

  EXPECT_EQ(cv::formatErrorDescriptors({}), "");
  EXPECT_EQ(cv::formatErrorDescriptors({first, second}), "SL=FP2,CL=L,PS=FPST PS=SK,SL=IP1");
  // An entry without fields still takes its place between the blanks.
  EXPECT_EQ(cv::formatErrorDescriptors({cv::ErrorDescriptor(), second}), " PS=SK,SL=IP1");

  EXPECT_EQ(cv::formatErrorMessage(cv::ErrorCode(9), {first}), "Error 9: SL=FP2,CL=L,PS=FPST");
  // Without entries the colon and the blank after it remain.
  EXPECT_EQ(cv::formatErrorMessage(cv::ErrorCode(0), {}), "Error 0: ");
  EXPECT_EQ(cv::formatErrorMessage(cv::ErrorCode(-1), {}), "Error -1: ");
}

// The handle behaves the same on both kinds of owner.
template <class Owner>
Owner makeOwner();
// The owner type appears only in the return type, so callers have to name it:
// makeOwner<TypeParam>(). Both versions use code 21, which lets one expected text serve both
// kinds.
template <>
cv::CodesigningVerificationStatus makeOwner() {
  return cv::CodesigningVerificationStatus(cv::ErrorCode(21), cv::neutralValidationResults());
}
template <>
cv::CodesigningException makeOwner() {
  return cv::CodesigningException("", cv::ErrorCode(21));
}

template <class Owner>
class ErrorDescriptorTargetTest : public ::testing::Test {};
using Owners = ::testing::Types<cv::CodesigningVerificationStatus, cv::CodesigningException>;
TYPED_TEST_SUITE(ErrorDescriptorTargetTest, Owners);

// A field needs an entry to go into. With none present it is dropped, and no entry is created for
// it.
TYPED_TEST(ErrorDescriptorTargetTest, AddFieldWithoutEntriesChangesNothing) {
  TypeParam owner = makeOwner<TypeParam>();
  cv::ErrorDescriptorTarget target(owner);
  target.addField(FieldType::StrategyName, "FPST");
  EXPECT_TRUE(target.entries().empty());
  EXPECT_EQ(owner.getErrorMessage(), "Error 21: ");
}

// Each field is appended to both entries, after what they already hold. The text is read from the
// owner, which shows that the handle needs no separate step to write back.
TYPED_TEST(ErrorDescriptorTargetTest, AddFieldExtendsEveryEntryAndEditsTheOwner) {
  TypeParam owner = makeOwner<TypeParam>();
  cv::ErrorDescriptorTarget target(owner);
  target.addEntry(cv::ErrorDescriptor(FieldType::CheckLabel, "FP1"))
      .addEntry(cv::ErrorDescriptor(FieldType::CheckLabel, "IP1"))
      .addField(FieldType::StrategyName, "SK")
      .addField(FieldType::PinningIdentifier, "NA");
  EXPECT_EQ(owner.getErrorMessage(), "Error 21: SL=FP1,PS=SK,PI=NA SL=IP1,PS=SK,PI=NA");
  // Reading through a const handle must compile too.
  const cv::ErrorDescriptorTarget& constTarget = target;
  EXPECT_EQ(constTarget.entries().size(), 2u);
}

TYPED_TEST(ErrorDescriptorTargetTest, AppendCopiesOtherEntriesAfterOwnOnes) {
  TypeParam owner = makeOwner<TypeParam>();
  // The source is an exception in both runs, so with a status as owner the entries cross from one
  // kind of owner to the other.
  cv::CodesigningException other("", cv::ErrorCode(21));
  cv::ErrorDescriptorTarget otherTarget(other);
  otherTarget.addEntry(cv::ErrorDescriptor(FieldType::CheckLabel, "B"))
      .addEntry(cv::ErrorDescriptor(FieldType::CheckLabel, "C"));

  cv::ErrorDescriptorTarget target(owner);
  // The own entry A stays in front and B and C follow in their order, as separate entries and not
  // as fields of A.
  target.addEntry(cv::ErrorDescriptor(FieldType::CheckLabel, "A")).append(otherTarget);
  EXPECT_EQ(owner.getErrorMessage(), "Error 21: SL=A SL=B SL=C");

  // Copies: editing the source afterwards does not reach the target.
  otherTarget.addField(FieldType::CertificateLabel, "R");
  EXPECT_EQ(owner.getErrorMessage(), "Error 21: SL=A SL=B SL=C");
  EXPECT_EQ(other.getErrorMessage(), "Error 21: SL=B,CL=R SL=C,CL=R");
}

}  // namespace
