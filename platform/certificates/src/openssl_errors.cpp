/*
 * Turns the calling thread's OpenSSL error queue into message text, oldest error first.
 * ERR_get_error removes what it returns, so a second call does not repeat the same reasons.
 */
#include "openssl_errors.hpp"

#include <openssl/err.h>

#include <array>

namespace foundation::certificates::detail {

std::string drainOpenSSLErrors() {
  std::string text;
  unsigned long code = 0;
  while ((code = ERR_get_error()) != 0) {
    std::array<char, 256> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    if (!text.empty()) {
      text += "; ";
    }
    text += buffer.data();
  }
  return text.empty() ? std::string("no detail") : text;
}

std::string withOpenSSLErrors(const std::string& what) {
  return what + ": " + drainOpenSSLErrors();
}

}  // namespace foundation::certificates::detail
