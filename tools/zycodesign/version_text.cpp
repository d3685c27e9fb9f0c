/*
 * Joins name and version literals at compile time, then appends OpenSSL's run-time text.
 */
#include "version_text.hpp"

#include <openssl/crypto.h>

namespace zy::codesign {

std::string versionText() {
  return std::string("zycodesign (" ZY_PROJECT_NAME ") " ZY_PROJECT_VERSION "\n") +
         OpenSSL_version(OPENSSL_VERSION);
}

}  // namespace zy::codesign
