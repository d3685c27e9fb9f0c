/*
 * Takes a number only when stoull consumes the whole text: "12x" leaves `used` at 2 against a
 * length of 3. A leading minus is tested apart because stoull would wrap it to a huge value.
 */
#include "option_values.hpp"

#include <exception>

#include "commands.hpp"

namespace zy::codesign {

unsigned long long positiveNumber(const std::string& text, unsigned long long limit,
                                  const char* option) {
  std::size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || text[0] == '-' || used != text.size() || value == 0 || value > limit) {
    throw UsageError{std::string(option) + " needs a number from 1 to " + std::to_string(limit)};
  }
  return value;
}

}  // namespace zy::codesign
