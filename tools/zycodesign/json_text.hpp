// JSON text for the tool's machine-readable output (RFC 8259).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zy::codesign {

// jsonString returns `bytes` as a quoted JSON string that is valid UTF-8
// whatever `bytes` holds: '"' and '\' are escaped, every control character
// (below U+0020, and U+007F) and U+2028/U+2029 are written as escapes, and
// each byte that is not part of a well-formed UTF-8 sequence (stray
// continuation bytes, overlong forms, surrogates, values above U+10FFFF, a
// sequence cut short) is replaced by U+FFFD. A file name that is not UTF-8
// therefore cannot be recovered from the output exactly.
std::string jsonString(std::string_view bytes);

// rfc3339Utc: seconds since the Unix epoch as "YYYY-MM-DDTHH:MM:SSZ";
// empty when the year is outside 0000 to 9999.
std::string rfc3339Utc(std::int64_t seconds);

}  // namespace zy::codesign
