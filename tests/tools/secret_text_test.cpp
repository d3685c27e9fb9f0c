// The PIN of a PKCS#11 URI never reaches the tool's messages.
#include <gtest/gtest.h>

#include <string>

#include "secret_text.hpp"

namespace {

// A value ends at a semicolon, an ampersand, a quote, a space or the end of the text, and what
// follows it stays. The percent-encoded 12%2034 is masked as a whole, and an empty value gets the
// same three stars, so the output does not tell that it was empty. Without an equals sign after
// it, pin-value is ordinary text.
TEST(SecretText, EveryPinValueIsHidden) {
  const struct {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"path attribute", "no key pkcs11:token=t;object=k;pin-value=1234 in the tokens",
       "no key pkcs11:token=t;object=k;pin-value=*** in the tokens"},
      {"first attribute", "pkcs11:pin-value=1234;token=t", "pkcs11:pin-value=***;token=t"},
      {"query attribute", "pkcs11:token=t?pin-value=12%2034&module-name=m",
       "pkcs11:token=t?pin-value=***&module-name=m"},
      {"quoted", "'pkcs11:token=t;pin-value=1234'", "'pkcs11:token=t;pin-value=***'"},
      {"at the end", "pkcs11:token=t;pin-value=1234", "pkcs11:token=t;pin-value=***"},
      {"empty value", "pkcs11:token=t;pin-value=", "pkcs11:token=t;pin-value=***"},
      {"twice, in capitals", "PIN-VALUE=1 and Pin-Value=2;", "PIN-VALUE=*** and Pin-Value=***;"},
      {"nothing to hide", "pkcs11:token=t;object=pin-value", "pkcs11:token=t;object=pin-value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zy::codesign::withoutPinValue(c.text), c.shown);
  }
}

}  // namespace
