#include "timestamp/utc_seconds.hpp"

#include <ctime>

namespace foundation::codesigning_verifier::timestamp {

// The algorithm of H. Hinnant's "chrono-Compatible Low-Level Date
// Algorithms" (days_from_civil): exact for every Gregorian date.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) noexcept {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

std::optional<std::int64_t> secondsSinceEpoch(const ASN1_TIME* time) {
  if (time == nullptr) {
    return std::nullopt;
  }
  // ASN1_TIME_to_tm fills the UTC calendar fields of the encoded time and
  // touches no time-zone state; it refuses malformed text.
  std::tm fields{};
  if (ASN1_TIME_to_tm(time, &fields) != 1) {
    return std::nullopt;
  }
  const std::int64_t days =
      daysFromCivil(std::int64_t{fields.tm_year} + 1900, static_cast<unsigned>(fields.tm_mon + 1),
                    static_cast<unsigned>(fields.tm_mday));
  return days * 86400 + std::int64_t{fields.tm_hour} * 3600 + std::int64_t{fields.tm_min} * 60 +
         fields.tm_sec;
}

}  // namespace foundation::codesigning_verifier::timestamp
