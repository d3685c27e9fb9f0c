/*
 * Compares the day count of a civil date and the conversion of an ASN1_TIME to seconds since 1970
 * with fixed numbers. The texts pass through OpenSSL's parser first. The conversions are repeated
 * under three TZ settings, so a result that leaned on local time would differ.
 */
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <cstdlib>
#include <ctime>
#include <foundation/openssl/unique_ptr.hpp>
#include <memory>
#include <string>

#include "timestamp/utc_seconds.hpp"

namespace {

using foundation::codesigning_verifier::timestamp::daysFromCivil;
using foundation::codesigning_verifier::timestamp::secondsSinceEpoch;

std::optional<std::int64_t> secondsOf(const std::string& text) {
  const foundation::openssl::UniquePtr<ASN1_TIME> time(ASN1_TIME_new());
  // Accepts UTCTime with a two-digit year and GeneralizedTime with four; a rejected text gives
  // nullopt, which equals no expected number.
  if (ASN1_TIME_set_string(time.get(), text.c_str()) != 1) {
    return std::nullopt;
  }
  return secondsSinceEpoch(time.get());
}

TEST(UtcSeconds, CountsDaysOfTheGregorianCalendar) {
  EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(daysFromCivil(1969, 12, 31), -1);
  // 10957 days lead to 2000-01-01, then 31 and 29 more: 2000 is a leap year.
  EXPECT_EQ(daysFromCivil(2000, 3, 1), 11017);
  EXPECT_EQ(daysFromCivil(2100, 3, 1) - daysFromCivil(2100, 2, 28), 1);  // not a leap year
  EXPECT_EQ(daysFromCivil(2024, 3, 1) - daysFromCivil(2024, 2, 28), 2);
}

TEST(UtcSeconds, ConvertsUtcAndGeneralizedTimeWhateverTheTimeZone) {
  const char* saved = std::getenv("TZ");
  // Copied now, because setenv may invalidate the pointer that getenv returned.
  const std::string restore = saved ? saved : "";
  for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata"}) {
    setenv("TZ", zone, 1);
    tzset();
    EXPECT_EQ(secondsOf("19700101000000Z"), 0) << zone;
    EXPECT_EQ(secondsOf("260101120000Z"), 1767268800) << zone;
    // One more than a signed 32-bit integer can hold.
    EXPECT_EQ(secondsOf("20380119031408Z"), 2147483648) << zone;
    EXPECT_EQ(secondsOf("19691231235959Z"), -1) << zone;
    EXPECT_EQ(secondsOf("99991231235959Z"), 253402300799) << zone;
  }
  if (saved) {
    setenv("TZ", restore.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_FALSE(secondsSinceEpoch(nullptr));
}

}  // namespace
