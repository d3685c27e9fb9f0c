// Outcome: what one verification call gave, as comparable text: "status <code>
// <error message>", "exception <code> <what>" for a CodesigningException, or
// "other <what>" for any other std::exception.
#pragma once

#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/status.hpp>
#include <exception>
#include <string>

namespace zy::testing {

template <class Call>
std::string outcomeOf(Call&& call) {
  namespace cv = foundation::codesigning_verifier;
  try {
    const cv::CodesigningVerificationStatus status = call();
    return "status " + std::to_string(status.getErrorCode().value()) + " " +
           status.getErrorMessage();
  } catch (const cv::CodesigningException& e) {
    return "exception " + std::to_string(e.getErrorCode().value()) + " " + e.what();
  } catch (const std::exception& e) {
    return std::string("other ") + e.what();
  }
}

// True when the outcome says "properly codesigned".
inline bool isCodeZero(const std::string& outcome) { return outcome.rfind("status 0 ", 0) == 0; }

}  // namespace zy::testing
