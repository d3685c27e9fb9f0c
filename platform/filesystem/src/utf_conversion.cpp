// Strict conversion between UTF-8 and UTF-16. Path text comes from hosts and
// from the file system, so every malformed sequence is an error that names
// its offset; nothing is ever replaced by U+FFFD.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "fl/filesystem/path.hpp"

namespace fl::filesystem::detail {

namespace {

// High surrogates run from 0xD800 to 0xDBFF, one below kLowSurrogateFirst, and low ones from
// 0xDC00 to 0xDFFF inclusive.
constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kSurrogateLast = 0xDFFF;

bool isHighSurrogate(char32_t unit) {
  return unit >= kHighSurrogateFirst && unit < kLowSurrogateFirst;
}
bool isLowSurrogate(char32_t unit) { return unit >= kLowSurrogateFirst && unit <= kSurrogateLast; }

// The digits argument is a minimum width, so hex(0x41, 4) gives 0x0041. Eight digits, the prefix
// and the terminator need 11 of the 16 bytes.
std::string hex(std::uint32_t value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%0*X", digits, static_cast<unsigned>(value));
  return buffer;
}

[[noreturn]] void malformedUtf16(std::size_t offset, char32_t unit, const char* what) {
  throw std::runtime_error("malformed UTF-16 at code unit offset " + std::to_string(offset) + ": " +
                           what + " " + hex(static_cast<std::uint32_t>(unit), 4));
}

// Must not return: after a bad lead byte to_utf16 would go on with length 0 and never advance.
[[noreturn]] void malformedUtf8(std::size_t offset, unsigned char byte, const char* what) {
  throw std::runtime_error("malformed UTF-8 at byte offset " + std::to_string(offset) + ": " +
                           what + " (byte " + hex(byte, 2) + ")");
}

// Expects a valid code point and does not check it; a surrogate would be encoded as three bytes.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string to_filesystem(const std::u16string& path) {
  std::string out;
  // Only a starting size: a single unit can need up to three bytes, and the string grows as
  // required.
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char32_t unit = path[i];
    // The low half of a valid pair is skipped together with its high half, so one met here has no
    // partner.
    if (isLowSurrogate(unit)) {
      malformedUtf16(i, unit, "low surrogate without a preceding high surrogate");
    }
    if (isHighSurrogate(unit)) {
      if (i + 1 >= path.size()) {
        malformedUtf16(i, unit, "high surrogate at the end of the text");
      }
      char32_t next = path[i + 1];
      if (!isLowSurrogate(next)) {
        malformedUtf16(i, unit, "high surrogate not followed by a low surrogate");
      }
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      unit = 0x10000 + ((unit - kHighSurrogateFirst) << 10) + (next - kLowSurrogateFirst);
      ++i;
    }
    appendUtf8(out, unit);
  }
  return out;
}

// Decodes by the well-formed byte sequences of Unicode (Table 3-7): the
// allowed range of the second byte depends on the lead byte, which rules out
// overlong forms, encoded surrogates and code points above U+10FFFF.
std::u16string to_utf16(const std::string& utf8) {
  std::u16string out;
  // Enough for the whole result, since no sequence yields more UTF-16 units than it has bytes;
  // four bytes become two units.
  out.reserve(utf8.size());
  const std::size_t size = utf8.size();
  std::size_t i = 0;
  while (i < size) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char secondMin = 0x80;
    unsigned char secondMax = 0xBF;
    // Why a continuation byte outside [secondMin, secondMax] is refused.
    const char* secondOutOfRange = "invalid continuation byte";
    char32_t cp = 0;
    // C0 and C1 are left out because they could only encode values below 0x80, which belong in one
    // byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
      if (lead == 0xE0) {
        // E0 A0 80 is U+0800, the first value that needs three bytes.
        secondMin = 0xA0;
        secondOutOfRange = "overlong form";
      } else if (lead == 0xED) {
        // ED 9F BF is U+D7FF; a second byte of A0 would already start at U+D800.
        secondMax = 0x9F;
        secondOutOfRange = "encoded surrogate";
      }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
      if (lead == 0xF0) {
        // F0 90 80 80 is U+10000, the first value that needs four bytes.
        secondMin = 0x90;
        secondOutOfRange = "overlong form";
      } else if (lead == 0xF4) {
        secondMax = 0x8F;
        secondOutOfRange = "code point above U+10FFFF";
      }
    } else if (lead >= 0x80 && lead <= 0xBF) {
      malformedUtf8(i, lead, "continuation byte without a lead byte");
    } else {
      malformedUtf8(i, lead, "invalid lead byte");
    }
    // Guards the reads of utf8[i + k] below. It runs before the continuation bytes are looked at,
    // so a short sequence is reported as truncated at its lead byte.
    if (length > size - i) {
      malformedUtf8(i, lead, "truncated sequence");
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(utf8[i + k]);
      const unsigned char min = k == 1 ? secondMin : 0x80;
      const unsigned char max = k == 1 ? secondMax : 0xBF;
      if (byte < min || byte > max) {
        // A true continuation byte fails only against the narrowed second-byte range, so it gets
        // the lead's own reason: E0 80 80 is an overlong form, while E0 41 80 has an invalid
        // continuation byte.
        const bool continuation = byte >= 0x80 && byte <= 0xBF;
        malformedUtf8(i + k, byte, continuation ? secondOutOfRange : "invalid continuation byte");
      }
      cp = (cp << 6) | (byte & 0x3F);
    }
    // Reverses the pairing in to_filesystem: U+1F600 less 0x10000 is 0xF600, whose upper ten bits
    // 0x3D give D83D and lower ten 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(kHighSurrogateFirst + (cp >> 10)));
      out.push_back(static_cast<char16_t>(kLowSurrogateFirst + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return out;
}

}  // namespace fl::filesystem::detail
