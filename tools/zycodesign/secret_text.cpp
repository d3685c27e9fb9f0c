/*
 * Copies a text and puts three asterisks in place of each PIN value. The scan goes on after a
 * value, so several in one text are all masked.
 */
#include "secret_text.hpp"

#include <cctype>
#include <cstring>

namespace zy::codesign {

namespace {

constexpr const char kAttribute[] = "pin-value=";
constexpr std::size_t kAttributeLength = sizeof kAttribute - 1;

bool attributeAt(const std::string& text, std::size_t at) {
  // The caller keeps `at` below the size, so this subtraction cannot wrap.
  if (text.size() - at < kAttributeLength) {
    return false;
  }
  for (std::size_t i = 0; i < kAttributeLength; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != kAttribute[i]) {
      return false;
    }
  }
  return true;
}

bool endsValue(char c) {
  return c == ';' || c == '?' || c == '&' || c == '"' || c == '\'' ||
         std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::string withoutPinValue(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (!attributeAt(text, at)) {
      shown += text[at++];
      continue;
    }
    shown.append(text, at, kAttributeLength);
    at += kAttributeLength;
    // The character that ends the value is left for the next round, which copies it. An empty
    // value is masked too.
    while (at < text.size() && !endsValue(text[at])) {
      ++at;
    }
    shown += "***";
  }
  return shown;
}

}  // namespace zy::codesign
