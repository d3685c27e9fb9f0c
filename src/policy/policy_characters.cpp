#include "policy/policy_characters.hpp"

namespace foundation::codesigning_verifier::policy {
namespace {

// The code points for which that test has no answer: worked out from its
// table (a 64-bit mask over blocks of 0x3FA code points from U+00A0, with
// two blocks decided case by case).
bool mishandled(char32_t c) {
  return (c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x2FFF) ||
         (c >= 0x3001 && c <= 0x3057) || (c >= 0xFB26 && c <= 0xFEFE);
}

}  // namespace

std::optional<MishandledCharacter> firstMishandledCharacter(const std::string& text) {
  std::size_t line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead == '\n') {
      ++line;
    }
    std::size_t length = 1;
    char32_t c = lead;
    if (lead >= 0xC0 && lead < 0xE0) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF8) {
      length = 4;
      c = lead & 0x07;
    }
    if (length > 1) {
      if (length > text.size() - i) {
        break;
      }
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
          length = 1;  // not UTF-8 here: the parser refuses it
          break;
        }
        c = (c << 6) | (next & 0x3F);
      }
      if (length > 1 && mishandled(c)) {
        return MishandledCharacter{line, c};
      }
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace foundation::codesigning_verifier::policy
