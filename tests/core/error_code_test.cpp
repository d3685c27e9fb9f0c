/*
 * Checks the error numbers and their fixed debug texts. An ErrorCode holds whatever number it is
 * given; the number is looked up only when internalZYDebugMessage() is called, which throws for
 * codes without a text. ErrorMap carries its code in the type and still works wherever an
 * ErrorCode is expected.
 */
#include <gtest/gtest.h>

#include <codesigning_verifier/errors.hpp>
#include <stdexcept>
#include <string>

namespace cv = foundation::codesigning_verifier;

namespace {

// Both operators are tried on equal and unequal pairs, so that neither can drift from the other.
// Neither -5 nor 123456 is clamped or refused.
TEST(ErrorCode, KeepsAnyValueAndComparesByValue) {
  EXPECT_TRUE(cv::ErrorCode(21) == cv::ErrorCode(21));
  EXPECT_FALSE(cv::ErrorCode(21) != cv::ErrorCode(21));
  EXPECT_TRUE(cv::ErrorCode(21) != cv::ErrorCode(9));
  EXPECT_FALSE(cv::ErrorCode(21) == cv::ErrorCode(9));
  EXPECT_EQ(cv::ErrorCode(-5).value(), -5);
  EXPECT_EQ(cv::ErrorCode(123456).value(), 123456);
}

struct DebugTextCase {
  int code;
  const char* text;
};

class ErrorCodeDebugText : public ::testing::TestWithParam<DebugTextCase> {};

TEST_P(ErrorCodeDebugText, IsTheFixedText) {
  EXPECT_EQ(cv::ErrorCode(GetParam().code).internalZYDebugMessage(), GetParam().text);
}

// The known codes form two runs, -1 to 22 and 101 to 107. Texts are compared exactly: 0 has a
// suffix, and 20 to 22 are written with a small c.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, ErrorCodeDebugText,
    ::testing::Values(DebugTextCase{-1, "Error Code: -1"},
                      DebugTextCase{0, "Error Code: 0 (no error)"},
                      DebugTextCase{1, "Error Code: 1"}, DebugTextCase{2, "Error Code: 2"},
                      DebugTextCase{3, "Error Code: 3"}, DebugTextCase{4, "Error Code: 4"},
                      DebugTextCase{5, "Error Code: 5"}, DebugTextCase{6, "Error Code: 6"},
                      DebugTextCase{7, "Error Code: 7"}, DebugTextCase{8, "Error Code: 8"},
                      DebugTextCase{9, "Error Code: 9"}, DebugTextCase{10, "Error Code: 10"},
                      DebugTextCase{11, "Error Code: 11"}, DebugTextCase{12, "Error Code: 12"},
                      DebugTextCase{13, "Error Code: 13"}, DebugTextCase{14, "Error Code: 14"},
                      DebugTextCase{15, "Error Code: 15"}, DebugTextCase{16, "Error Code: 16"},
                      DebugTextCase{17, "Error Code: 17"}, DebugTextCase{18, "Error Code: 18"},
                      DebugTextCase{19, "Error Code: 19"}, DebugTextCase{20, "Error code: 20"},
                      DebugTextCase{21, "Error code: 21"}, DebugTextCase{22, "Error code: 22"},
                      DebugTextCase{101, "Error Code: 101"}, DebugTextCase{102, "Error Code: 102"},
                      DebugTextCase{103, "Error Code: 103"}, DebugTextCase{104, "Error Code: 104"},
                      DebugTextCase{105, "Error Code: 105"}, DebugTextCase{106, "Error Code: 106"},
                      DebugTextCase{107, "Error Code: 107"}));

TEST(ErrorCodeDebugText, CodesOutsideTheTableThrowLogicError) {
  // -2, 23, 100 and 108 sit right at the edges of the two runs, 50 lies in the gap between them.
  for (int code : {-2, -100, 23, 50, 100, 108, 1000}) {
    EXPECT_THROW(cv::ErrorCode(code).internalZYDebugMessage(), std::logic_error) << code;
  }
}

TEST(ErrorMap, CarriesItsCodeAsTypeAndValue) {
  static_assert(cv::ErrorMap<-1>::value == -1);
  static_assert(cv::ErrorMap<21>::value == 21);
  const cv::ErrorMap<107> code;
  // Gives no result to compare; the call has to compile and return without throwing for a code
  // that has a text.
  code.checkErrorCodeHasErrorString();
  // The static `value` hides ErrorCode::value() in ErrorMap; read it through
  // the base.
  EXPECT_EQ(static_cast<const cv::ErrorCode&>(code).value(), 107);
  EXPECT_EQ(cv::ErrorMap<0>(), cv::ErrorCode(0));
  // Binding the temporary to a const reference keeps it alive to the end of the test, so the next
  // line may still use it.
  const cv::ErrorCode& base = cv::ErrorMap<-1>();
  EXPECT_EQ(base.internalZYDebugMessage(), "Error Code: -1");
}

}  // namespace
