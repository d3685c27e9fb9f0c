// Characters that the TOML parser of this system's toml++ (3.3) cannot be
// given: its test of whether a character is horizontal white space reaches
// a point marked unreachable for these code points, which is undefined
// behaviour, and it makes that test wherever a key is read and after the
// backslash of a multi-line string, not only between tokens. A policy needs
// none of them literally: inside a double-quoted string the escape \uXXXX
// gives the same text, and the parser reads escapes without that test.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace foundation::codesigning_verifier::policy {

struct MishandledCharacter {
  std::size_t line = 0;  // 1 for the first
  char32_t codePoint = 0;
};

// The first such character of the UTF-8 `text`, if any. Bytes that are not
// UTF-8 are passed over: the parser refuses them itself.
std::optional<MishandledCharacter> firstMishandledCharacter(const std::string& text);

}  // namespace foundation::codesigning_verifier::policy
