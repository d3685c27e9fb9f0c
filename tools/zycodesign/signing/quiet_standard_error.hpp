// QuietStandardError: while it lives, what is written to the standard error
// descriptor is dropped. For calls into OpenSSL's pkcs11 engine and the
// PKCS#11 module under it, which print their own lines there ("Login
// failed", the key's URI with its pin-value): the tool says what failed in
// its own words, from OpenSSL's error queue, and never lets a third party's
// text carry a PIN into terminals and logs. Not for use while another thread
// writes to standard error.
#pragma once

namespace zy::codesign {

class QuietStandardError {
 public:
  QuietStandardError() noexcept;
  ~QuietStandardError();
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;  // the standard error descriptor while this object lives
};

}  // namespace zy::codesign
