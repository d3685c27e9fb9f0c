// ASN.1 times to system-clock time points, independent of the local time zone.
#pragma once

#include <openssl/asn1.h>

#include <cstdint>
#include <foundation/certificates/certificates.hpp>
#include <optional>
#include <string>

namespace foundation::certificates::detail {

// Seconds since 1970-01-01T00:00:00Z of a proleptic Gregorian UTC date and
// time (month 1 to 12, day 1 to 31). Exact for every year an ASN.1 time can
// hold.
std::int64_t secondsSinceEpoch(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                               unsigned minute, unsigned second) noexcept;

// `seconds` since the epoch as a nanosecond time point, clamped to
// TimePoint::min()/max() when it does not fit.
X509Certificate::TimePoint clampedTimePoint(std::int64_t seconds) noexcept;

// The time point of an ASN.1 UTCTime or GeneralizedTime, clamped. Throws
// X509CertificateException when the time does not parse.
X509Certificate::TimePoint asn1TimeToTimePoint(const ASN1_TIME* time);

// Seconds since the epoch of an ASN.1 UTCTime or GeneralizedTime; nothing
// for null or a time that does not parse. Never throws.
std::optional<std::int64_t> asn1TimeSeconds(const ASN1_TIME* time) noexcept;

// "YYYY-MM-DDTHH:MM:SSZ" of `seconds` since the epoch.
std::string utcText(std::int64_t seconds);

}  // namespace foundation::certificates::detail
