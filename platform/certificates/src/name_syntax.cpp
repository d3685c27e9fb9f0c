/*
 * Checks names by syntax alone, without any lookup. A DNS name is cut at its dots and judged label
 * by label; a mailbox is split at its '@' and its domain goes through the same DNS check with
 * wildcards off. An IP address is judged by its length.
 */
#include "name_syntax.hpp"

namespace foundation::certificates::detail {
namespace {

constexpr std::size_t kMaxDnsNameOctets = 253;  // RFC 1034 3.1, without the root label
constexpr std::size_t kMaxLabelOctets = 63;

bool isLabelCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool isWellFormedLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelOctets || label.front() == '-' ||
      label.back() == '-') {
    return false;
  }
  for (const char c : label) {
    if (!isLabelCharacter(c)) {
      return false;
    }
  }
  return true;
}

bool isAllDigits(std::string_view label) {
  for (const char c : label) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

bool isWellFormedDnsName(std::string_view name, bool wildcardAllowed) {
  if (name.size() > kMaxDnsNameOctets) {
    return false;
  }
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    // A trailing dot leaves an empty last label, so "example.com." fails, as does an empty name.
    const std::size_t dot = name.find('.', start);
    const bool last = dot == std::string_view::npos;
    const std::string_view label = name.substr(start, last ? std::string_view::npos : dot - start);
    const bool wildcard = first && wildcardAllowed && label == "*";
    if (!wildcard && !isWellFormedLabel(label)) {
      return false;
    }
    if (last) {
      return !isAllDigits(label);
    }
    start = dot + 1;
  }
}

bool isWellFormedMailbox(std::string_view name) {
  const std::size_t at = name.find('@');
  if (at == std::string_view::npos || name.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  const std::string_view local = name.substr(0, at);
  if (local.empty()) {
    return false;
  }
  for (const char c : local) {
    // Holds whether char is signed or not: a byte from 0x80 up is either negative or above 0x7F.
    if (c <= 0x20 || c >= 0x7F) {  // printable, and no space
      return false;
    }
  }
  return isWellFormedDnsName(name.substr(at + 1), false);
}

bool isWellFormedIpAddress(std::size_t octets) { return octets == 4 || octets == 16; }

}  // namespace foundation::certificates::detail
