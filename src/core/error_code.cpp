// ErrorCode: the debug texts of the codes, the comparison operators, and the
// exported ErrorMap<N> instances.
#include <codesigning_verifier/errors.hpp>
#include <stdexcept>
#include <string>

namespace foundation::codesigning_verifier {

std::string ErrorCode::internalZYDebugMessage() const {
  const int code = value();
  if (code == 0) {
    return "Error Code: 0 (no error)";
  }
  if (code == -1 || (code >= 1 && code <= 19) || (code >= 101 && code <= 107)) {
    return "Error Code: " + std::to_string(code);
  }
  // 20 to 22 were written with a lower-case "c" from the start; hosts match
  // on these texts, so they stay as they are.
  if (code >= 20 && code <= 22) {
    return "Error code: " + std::to_string(code);
  }
  throw std::logic_error("No debug text for error code " + std::to_string(code));
}

bool operator==(const ErrorCode& a, const ErrorCode& b) { return a.value() == b.value(); }

bool operator!=(const ErrorCode& a, const ErrorCode& b) { return a.value() != b.value(); }

// The exported instances: -1, 0 to 21 and 101 to 107. There is no ErrorMap<22>.
// The class template carries the export attribute, so each explicit
// instantiation is exported (repeating the attribute here is an error for GCC).
template class ErrorMap<-1>;
template class ErrorMap<0>;
template class ErrorMap<1>;
template class ErrorMap<2>;
template class ErrorMap<3>;
template class ErrorMap<4>;
template class ErrorMap<5>;
template class ErrorMap<6>;
template class ErrorMap<7>;
template class ErrorMap<8>;
template class ErrorMap<9>;
template class ErrorMap<10>;
template class ErrorMap<11>;
template class ErrorMap<12>;
template class ErrorMap<13>;
template class ErrorMap<14>;
template class ErrorMap<15>;
template class ErrorMap<16>;
template class ErrorMap<17>;
template class ErrorMap<18>;
template class ErrorMap<19>;
template class ErrorMap<20>;
template class ErrorMap<21>;
template class ErrorMap<101>;
template class ErrorMap<102>;
template class ErrorMap<103>;
template class ErrorMap<104>;
template class ErrorMap<105>;
template class ErrorMap<106>;
template class ErrorMap<107>;

}  // namespace foundation::codesigning_verifier
