// The values a verification policy may hold, each checked and written in
// one form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace foundation::codesigning_verifier::policy {

// A SHA-256 fingerprint as 64 upper-case hex digits: from 64 hex digits in
// either case, or 32 pairs of them separated by single colons.
std::optional<std::string> normalizeFingerprint(const std::string& text);

// True for a dotted OID as X.660 allows it: two arcs at least, the first
// 0, 1 or 2, the second below 40 under 0 and 1, decimal arcs without
// leading zeros, each below 2^63.
bool isDottedOid(const std::string& text);

// An extended key usage: "codeSigning", "timeStamping",
// "anyExtendedKeyUsage" or a dotted OID, as a dotted OID.
std::optional<std::string> extendedKeyUsageOid(const std::string& text);

// A name attribute type as the certificate service names it: OpenSSL's
// short name ("CN", "O", "emailAddress", ...) from a short or long name or
// a dotted OID; a dotted OID OpenSSL has no name for stays as it is. Only
// attribute types of names: X.520 (2.5.4.*), emailAddress, domainComponent
// and userId by name, any other by OID.
std::optional<std::string> attributeType(const std::string& text);

// Nanoseconds since the epoch of a proleptic Gregorian UTC date and time;
// nothing when it does not fit the nanosecond clock (about 1678 to 2262).
std::optional<std::int64_t> utcNanoseconds(int year, unsigned month, unsigned day, unsigned hour,
                                           unsigned minute, unsigned second,
                                           std::int64_t nanosecond, std::int64_t offsetMinutes);

// "YYYY-MM-DDTHH:MM:SS.NNNNNNNNNZ" of nanoseconds since the epoch.
std::string rfc3339Nanoseconds(std::int64_t nanoseconds);

// A TOML basic string, quotes included: `text` with '"', '\' and control
// characters escaped.
std::string tomlString(const std::string& text);

// A TOML key: bare when it may be ("O", "CN", "emailAddress"), quoted
// otherwise (dotted OIDs).
std::string tomlKey(const std::string& text);

}  // namespace foundation::codesigning_verifier::policy
