// JSON text for the tool's machine-readable output (RFC 8259), written by
// nlohmann/json.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace zy::codesign {

// jsonLineText returns `value` as one line of JSON Lines, newline included,
// members in the order they were added. Strings come out as valid UTF-8
// whatever bytes they hold: '"' and '\' are escaped, control characters
// (below U+0020) are escaped, and bytes that are not UTF-8 become U+FFFD
// (the library's replace handler): one for each byte that can neither begin
// nor continue a well-formed sequence (stray continuation bytes, overlong
// forms, surrogates, values above U+10FFFF) and one for a well-formed
// beginning that is cut short. A file name that is not UTF-8 therefore
// cannot be recovered from the output exactly.
// U+007F, U+2028 and U+2029 are written as escapes too: valid JSON as they
// are, but invisible or line breaks to JavaScript and to some line-oriented
// readers of JSON Lines.
std::string jsonLineText(const nlohmann::ordered_json& value);

// rfc3339Utc: seconds since the Unix epoch as "YYYY-MM-DDTHH:MM:SSZ";
// empty when the year is outside 0000 to 9999.
std::string rfc3339Utc(std::int64_t seconds);

}  // namespace zy::codesign
