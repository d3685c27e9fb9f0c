// Native and access forms of a path and joining of path components. Linux
// paths are "/"-separated byte strings, so the forms are almost the identity;
// what matters is that joining never doubles a separator and that a name with
// an embedded NUL never reaches a system call, which would silently cut it.
#include <stdexcept>
#include <string>

#include "fl/filesystem/path.hpp"

namespace fl::filesystem::detail {

namespace {

constexpr char16_t kSeparator = u'/';

// Length of `text` without its trailing separators, but at least 1 when the
// text is nothing but separators (a root "/" stays a root).
std::size_t lengthWithoutTrailingSeparators(const std::u16string& text) {
  std::size_t end = text.size();
  while (end > 1 && text[end - 1] == kSeparator) {
    --end;
  }
  return end;
}

std::size_t leadingSeparators(const std::u16string& text) {
  std::size_t start = 0;
  while (start < text.size() && text[start] == kSeparator) {
    ++start;
  }
  return start;
}

}  // namespace

std::u16string make_native_form(const std::u16string& path, bool strip_trailing_separator) {
  if (!strip_trailing_separator) {
    return path;
  }
  return path.substr(0, lengthWithoutTrailingSeparators(path));
}

std::u16string concatenate_pathname(const std::u16string& base, const std::u16string& component,
                                    bool strip_leading_separator) {
  if (base.empty()) {
    return strip_leading_separator ? component.substr(leadingSeparators(component)) : component;
  }
  const std::u16string tail = component.substr(leadingSeparators(component));
  if (tail.empty()) {
    return base;
  }
  std::u16string joined = base.substr(0, lengthWithoutTrailingSeparators(base));
  if (joined.back() != kSeparator) {
    joined.push_back(kSeparator);
  }
  joined += tail;
  return joined;
}

std::string make_access_form(const std::string& filesystem_path) {
  if (filesystem_path.find('\0') != std::string::npos) {
    throw std::runtime_error("path contains a NUL character at byte offset " +
                             std::to_string(filesystem_path.find('\0')) +
                             " and cannot be handed to the system");
  }
  return filesystem_path;
}

}  // namespace fl::filesystem::detail
