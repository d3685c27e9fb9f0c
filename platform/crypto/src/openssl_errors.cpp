/*
 * Turns the calling thread's queued OpenSSL errors into message text, oldest first, and empties
 * the queue so that a later failure does not report them again.
 */
#include "openssl_errors.hpp"

#include <openssl/err.h>

#include <array>

namespace foundation::crypto::detail {

std::string withOpenSSLErrors(const std::string& what) {
  std::string reasons;
  unsigned long code = 0;
  while ((code = ERR_get_error()) != 0) {
    std::array<char, 256> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    if (!reasons.empty()) {
      reasons += "; ";
    }
    reasons += buffer.data();
  }
  return what + ": " + (reasons.empty() ? std::string("no detail") : reasons);
}

}  // namespace foundation::crypto::detail
