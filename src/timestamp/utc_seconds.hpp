// secondsSinceEpoch: an ASN.1 time as whole seconds since 1970-01-01 UTC,
// computed from its calendar fields alone, so the process's time zone plays
// no part. Fractions of a second are dropped.
#pragma once

#include <openssl/asn1.h>

#include <cstdint>
#include <optional>

namespace foundation::codesigning_verifier::timestamp {

// Nothing when `time` is null or not a valid UTCTime/GeneralizedTime.
std::optional<std::int64_t> secondsSinceEpoch(const ASN1_TIME* time);

// Days from 1970-01-01 to the proleptic Gregorian date (month 1..12).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) noexcept;

}  // namespace foundation::codesigning_verifier::timestamp
