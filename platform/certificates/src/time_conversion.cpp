/*
 * Turns certificate validity times into second counts, time points and text with integer
 * arithmetic, so the local time zone plays no part. An ASN.1 time is first split into calendar
 * fields, then counted as seconds from the epoch, and last clamped into a time point. Parse
 * failure travels as an empty optional up to asn1TimeToTimePoint, which turns it into an
 * exception.
 */
#include "time_conversion.hpp"

#include <cstdio>
#include <ctime>
#include <limits>

namespace foundation::certificates::detail {

std::int64_t secondsSinceEpoch(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                               unsigned minute, unsigned second) noexcept {
  // Days from civil date (proleptic Gregorian), counting eras of 400 years
  // so negative years work too; no time-zone state is consulted.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted first to round down: y = -1
  // gives era -1 and yearOfEra 399, never a negative year of era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  // Years start in March here, which puts the leap day last. For 1970-01-01, y is 1969,
  // shiftedMonth 10, dayOfYear 306 and dayOfEra 135080; 4 * 146097 + 135080 - 719468 gives day 0.
  const std::int64_t shiftedMonth = month > 2 ? month - 3 : month + 9;
  const std::int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const std::int64_t days = era * 146097 + dayOfEra - 719468;
  return days * 86400 + static_cast<std::int64_t>(hour) * 3600 +
         static_cast<std::int64_t>(minute) * 60 + second;
}

X509Certificate::TimePoint clampedTimePoint(std::int64_t seconds) noexcept {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  // The quotient is cut to 9223372036 whole seconds, in the year 2262, so the multiplication below
  // cannot overflow for a value that passes both checks.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond;
  constexpr std::int64_t kMinSeconds = std::numeric_limits<std::int64_t>::min() / kNanosPerSecond;
  if (seconds > kMaxSeconds) {
    return X509Certificate::TimePoint::max();
  }
  if (seconds < kMinSeconds) {
    return X509Certificate::TimePoint::min();
  }
  return X509Certificate::TimePoint(std::chrono::nanoseconds(seconds * kNanosPerSecond));
}

X509Certificate::TimePoint asn1TimeToTimePoint(const ASN1_TIME* time) {
  const std::optional<std::int64_t> seconds = asn1TimeSeconds(time);
  if (!seconds) {
    throw X509CertificateException("Certificate validity time does not parse");
  }
  return clampedTimePoint(*seconds);
}

std::optional<std::int64_t> asn1TimeSeconds(const ASN1_TIME* time) noexcept {
  std::tm calendar{};
  // ASN1_TIME_to_tm reads the current time for a null argument; never ask it to.
  if (time == nullptr || ASN1_TIME_to_tm(time, &calendar) != 1) {
    return std::nullopt;
  }
  // tm_year counts from 1900 and tm_mon from 0.
  return secondsSinceEpoch(
      static_cast<std::int64_t>(calendar.tm_year) + 1900,
      static_cast<unsigned>(calendar.tm_mon + 1), static_cast<unsigned>(calendar.tm_mday),
      static_cast<unsigned>(calendar.tm_hour), static_cast<unsigned>(calendar.tm_min),
      static_cast<unsigned>(calendar.tm_sec));
}

std::string utcText(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm calendar{};
  // Fails when the year does not fit the int in tm; the bare number is then still reported.
  if (gmtime_r(&t, &calendar) == nullptr) {
    return std::to_string(seconds) + " s after the epoch";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ",
                static_cast<long long>(calendar.tm_year) + 1900, calendar.tm_mon + 1,
                calendar.tm_mday, calendar.tm_hour, calendar.tm_min, calendar.tm_sec);
  return text;
}

}  // namespace foundation::certificates::detail
