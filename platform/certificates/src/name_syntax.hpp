// Well-formedness of the names a subjectAltName carries (RFC 5280 4.2.1.6,
// with the host name syntax of RFC 1034 3.5 as RFC 5280 asks, read as real
// trust material uses it: underscores are allowed).
#pragma once

#include <cstddef>
#include <string_view>

namespace foundation::certificates::detail {

// A dNSName: at most 253 octets; labels of 1 to 63 characters from
// [A-Za-z0-9_-], none starting or ending with '-', no empty label; the last
// label not all digits; only the first label may be exactly "*" (and only
// when `wildcardAllowed`).
bool isWellFormedDnsName(std::string_view name, bool wildcardAllowed = true);

// An rfc822Name: exactly one '@'; a non-empty local part of printable
// characters without spaces; a domain that is a well-formed dNSName without
// a wildcard.
bool isWellFormedMailbox(std::string_view name);

// An iPAddress: 4 octets (IPv4) or 16 (IPv6).
bool isWellFormedIpAddress(std::size_t octets);

}  // namespace foundation::certificates::detail
