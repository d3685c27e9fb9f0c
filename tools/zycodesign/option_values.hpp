// The values of options, checked the same way for every command.
#pragma once

#include <string>

namespace zy::codesign {

// The decimal number `text` of an option, from 1 to `limit`; throws
// UsageError naming `option` for anything else.
unsigned long long positiveNumber(const std::string& text, unsigned long long limit,
                                  const char* option);

}  // namespace zy::codesign
