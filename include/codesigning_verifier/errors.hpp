// Error codes and the exception of the codesigning verifier.
#pragma once

#include <codesigning_verifier/export.hpp>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace foundation::codesigning_verifier {

// ErrorCode: one outcome of the library. 0 means properly codesigned; every
// other value names one kind of failure. Any int is kept unchanged.
class ZY_CODESIGNING_VERIFIER_API ErrorCode {
 public:
  explicit ErrorCode(int value) noexcept : value_(value) {}

  int value() const noexcept { return value_; }

  // The code's debug text, for example "Error Code: 7", "Error Code: 0 (no
  // error)" or "Error code: 21". Throws std::logic_error for a code without
  // text (below -1, 23 to 100, above 107).
  std::string internalZYDebugMessage() const;

 private:
  std::int32_t value_;
};

ZY_CODESIGNING_VERIFIER_API bool operator==(const ErrorCode& a, const ErrorCode& b);
ZY_CODESIGNING_VERIFIER_API bool operator!=(const ErrorCode& a, const ErrorCode& b);

// ErrorMap<N>: the ErrorCode N as a type. Provided for N = -1, 0 to 21 and
// 101 to 107.
template <int N>
class ZY_CODESIGNING_VERIFIER_API ErrorMap : public ErrorCode {
 public:
  static_assert(N == -1 || (N >= 0 && N <= 22) || (N >= 101 && N <= 107),
                "ErrorMap needs an error code that has a debug text");

  static constexpr int value = N;

  ErrorMap();
  void checkErrorCodeHasErrorString() const;
};

template <int N>
ErrorMap<N>::ErrorMap() : ErrorCode(N) {}

template <int N>
void ErrorMap<N>::checkErrorCodeHasErrorString() const {}

#define ZY_CV_DECLARE_ERROR_MAP(N) extern template class ErrorMap<N>;
ZY_CV_DECLARE_ERROR_MAP(-1)
ZY_CV_DECLARE_ERROR_MAP(0)
ZY_CV_DECLARE_ERROR_MAP(1)
ZY_CV_DECLARE_ERROR_MAP(2)
ZY_CV_DECLARE_ERROR_MAP(3)
ZY_CV_DECLARE_ERROR_MAP(4)
ZY_CV_DECLARE_ERROR_MAP(5)
ZY_CV_DECLARE_ERROR_MAP(6)
ZY_CV_DECLARE_ERROR_MAP(7)
ZY_CV_DECLARE_ERROR_MAP(8)
ZY_CV_DECLARE_ERROR_MAP(9)
ZY_CV_DECLARE_ERROR_MAP(10)
ZY_CV_DECLARE_ERROR_MAP(11)
ZY_CV_DECLARE_ERROR_MAP(12)
ZY_CV_DECLARE_ERROR_MAP(13)
ZY_CV_DECLARE_ERROR_MAP(14)
ZY_CV_DECLARE_ERROR_MAP(15)
ZY_CV_DECLARE_ERROR_MAP(16)
ZY_CV_DECLARE_ERROR_MAP(17)
ZY_CV_DECLARE_ERROR_MAP(18)
ZY_CV_DECLARE_ERROR_MAP(19)
ZY_CV_DECLARE_ERROR_MAP(20)
ZY_CV_DECLARE_ERROR_MAP(21)
ZY_CV_DECLARE_ERROR_MAP(101)
ZY_CV_DECLARE_ERROR_MAP(102)
ZY_CV_DECLARE_ERROR_MAP(103)
ZY_CV_DECLARE_ERROR_MAP(104)
ZY_CV_DECLARE_ERROR_MAP(105)
ZY_CV_DECLARE_ERROR_MAP(106)
ZY_CV_DECLARE_ERROR_MAP(107)
#undef ZY_CV_DECLARE_ERROR_MAP

class ErrorDescriptorTarget;

// CodesigningException: a failure that aborted a check. what() is the message
// given at construction; getErrorMessage() is built from the code and the
// error descriptor entries ("Error 21: SL=FP1,CL=L,PS=FP"). Copies are deep.
class ZY_CODESIGNING_VERIFIER_API CodesigningException : public std::runtime_error {
 public:
  CodesigningException(const std::string& message, const ErrorCode& errorCode);
  CodesigningException(const CodesigningException& other);
  // Builds the copy first and swaps it in: a failure leaves *this unchanged.
  CodesigningException& operator=(const CodesigningException& other);
  ~CodesigningException() override;

  ErrorCode getErrorCode() const;
  std::string getErrorMessage() const;

  struct Impl;

 private:
  friend class ErrorDescriptorTarget;
  Impl* impl_;  // owned
};

}  // namespace foundation::codesigning_verifier
