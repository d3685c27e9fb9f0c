// withoutPinValue: a text as the tool may show it. A PKCS#11 URI may carry
// the token's PIN as its "pin-value" attribute; whatever names the URI (an
// error, a usage message, a log line) must not repeat the PIN, which would
// end up in terminals and CI logs.
#pragma once

#include <string>

namespace zy::codesign {

// `text` with the value of every "pin-value=" (in either letter case) up to
// the next ';', '?', '&', quote, blank or the end replaced by "***".
std::string withoutPinValue(const std::string& text);

}  // namespace zy::codesign
