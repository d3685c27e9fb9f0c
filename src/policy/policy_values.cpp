/*
 * Converts single policy values between the spellings people write and the one form the rest of
 * the policy code compares: fingerprints, OIDs, name attributes, times and TOML strings and keys.
 * The readers return an empty optional, or false, for text they do not accept and leave the error
 * message to the caller. utcNanoseconds and rfc3339Nanoseconds are counterparts, each with its own
 * half of the calendar arithmetic, in years that begin in March.
 */
#include "policy/policy_values.hpp"

#include <openssl/objects.h>

#include <cctype>
#include <cstdio>
#include <foundation/openssl/unique_ptr.hpp>
#include <limits>

namespace foundation::codesigning_verifier::policy {

namespace {

// The cast matters: passing a negative char to the <cctype> functions is undefined behaviour.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // January and February count as the end of the year before, so a leap day is the last day of its
  // year and shifts no other date.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // Months run from March = 0, and (153 * m + 2) / 5 gives the days before month m: 0, 31, 61, 92
  // and so on.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era is 400 years or 146097 days. For 1970-01-01 the year becomes 1969, era 4, year 369 of
  // it and day 306: 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

// The dotted OID of an OpenSSL object id.
std::string dottedOf(int nid) {
  const ASN1_OBJECT* object = OBJ_nid2obj(nid);
  char text[128];
  // The final 1 asks for digits even where OpenSSL knows a name. The empty string returned on
  // failure matches no prefix in isNameAttribute.
  if (object == nullptr || OBJ_obj2txt(text, sizeof text, object, 1) <= 0) {
    return "";
  }
  return text;
}

bool isNameAttribute(int nid) {
  // These three are used in names but lie outside 2.5.4, the X.520 attribute arc tested below.
  if (nid == NID_pkcs9_emailAddress || nid == NID_domainComponent || nid == NID_userId) {
    return true;
  }
  return dottedOf(nid).rfind("2.5.4.", 0) == 0;
}

}  // namespace

std::optional<std::string> normalizeFingerprint(const std::string& text) {
  std::string digits;
  // 64 is the bare form; 95 is 32 pairs of digits with 31 colons between them.
  if (text.size() == 64) {
    digits = text;
  } else if (text.size() == 95) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      // In the colon form the indexes 2, 5, 8 and so on must be colons; a colon elsewhere lands in
      // digits and fails the hex test.
      if (i % 3 == 2) {
        if (text[i] != ':') {
          return std::nullopt;
        }
      } else {
        digits += text[i];
      }
    }
  } else {
    return std::nullopt;
  }
  for (char& c : digits) {
    if (!isHex(c)) {
      return std::nullopt;
    }
    c = upper(c);
  }
  return digits;
}

bool isDottedOid(const std::string& text) {
  std::size_t arcs = 0;
  std::size_t at = 0;
  unsigned long long first = 0;
  // The <= lets a trailing dot be seen: for "1.2." the last round starts at the end of the text
  // and finds an empty arc, which is refused.
  while (at <= text.size()) {
    const std::size_t end = text.find('.', at);
    const std::string arc =
        text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // At most 18 digits, so std::stoull below cannot overflow. Leading zeros are refused, as 1.02
    // would be a second spelling of 1.2.
    if (arc.empty() || arc.size() > 18 || (arc.size() > 1 && arc[0] == '0')) {
      return false;
    }
    for (const char c : arc) {
      if (c < '0' || c > '9') {
        return false;
      }
    }
    const unsigned long long value = std::stoull(arc);
    if (arcs == 0) {
      if (value > 2) {
        return false;
      }
      // Under the first arcs 0 and 1 the second must be below 40: 1.40 is refused, 2.999 is
      // accepted.
      first = value;
    } else if (arcs == 1 && first < 2 && value >= 40) {
      return false;
    }
    ++arcs;
    if (end == std::string::npos) {
      break;
    }
    at = end + 1;
  }
  return arcs >= 2;
}

std::optional<std::string> extendedKeyUsageOid(const std::string& text) {
  if (text == "codeSigning") {
    return std::string("1.3.6.1.5.5.7.3.3");
  }
  if (text == "timeStamping") {
    return std::string("1.3.6.1.5.5.7.3.8");
  }
  if (text == "anyExtendedKeyUsage") {
    return std::string("2.5.29.37.0");
  }
  if (isDottedOid(text)) {
    return text;
  }
  return std::nullopt;
}

std::optional<std::string> attributeType(const std::string& text) {
  if (isDottedOid(text)) {
    // A type OpenSSL names is shown by its short name, so it is matched so.
    const foundation::openssl::UniquePtr<ASN1_OBJECT> object(OBJ_txt2obj(text.c_str(), 1));
    const int nid = object ? OBJ_obj2nid(object.get()) : NID_undef;
    if (nid != NID_undef && OBJ_nid2sn(nid) != nullptr) {
      return std::string(OBJ_nid2sn(nid));
    }
    return text;
  }
  int nid = OBJ_sn2nid(text.c_str());
  if (nid == NID_undef) {
    nid = OBJ_ln2nid(text.c_str());
  }
  // OpenSSL's table also names algorithms, extensions and more; isNameAttribute keeps a word like
  // SHA256 from passing as part of a name.
  if (nid == NID_undef || !isNameAttribute(nid) || OBJ_nid2sn(nid) == nullptr) {
    return std::nullopt;
  }
  return std::string(OBJ_nid2sn(nid));
}

std::optional<std::int64_t> utcNanoseconds(int year, unsigned month, unsigned day, unsigned hour,
                                           unsigned minute, unsigned second,
                                           std::int64_t nanosecond, std::int64_t offsetMinutes) {
  // The nanosecond clock spans about 292 years either side of 1970.
  if (year < 1678 || year > 2261) {
    return std::nullopt;
  }
  // The offset is subtracted to reach UTC: 12:00 at +02:00 has offsetMinutes 120 and becomes
  // 10:00.
  const std::int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                               second - offsetMinutes * 60;
  // One second is held back from the largest whole second, so that adding the nanoseconds cannot
  // overflow.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000000000 - 1;
  if (seconds > kMaxSeconds || seconds < -kMaxSeconds) {
    return std::nullopt;
  }
  return seconds * 1000000000 + nanosecond;
}

std::string rfc3339Nanoseconds(std::int64_t nanoseconds) {
  std::int64_t seconds = nanoseconds / 1000000000;
  std::int64_t fraction = nanoseconds % 1000000000;
  // C++ division rounds toward zero, so times before 1970 need a borrow here and again for the
  // days: -1 becomes second -1 with fraction 999999999, then day -1 with rest 86399, that is
  // 1969-12-31T23:59:59.999999999Z.
  if (fraction < 0) {
    fraction += 1000000000;
    seconds -= 1;
  }
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  // civil_from_days (H. Hinnant).
  const std::int64_t z = days + 719468;
  // The inverse of daysFromCivil: the era first, then the year in it with the leap days taken out,
  // then the day counted from 1 March.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  // mp counts from March = 0, so 9 is December and 10 is January; January and February belong to
  // the next calendar year, hence the + 1 below.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[192];  // room for seven int64 fields, as the compiler checks
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%09lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60),
                static_cast<long long>(fraction));
  return text;
}

std::string tomlString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // As a signed char, the bytes of UTF-8 text would be negative and fall under 0x20; as unsigned
    // they pass through unescaped.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string tomlKey(const std::string& text) {
  // An empty key starts as not bare, because TOML allows it only in quotes.
  bool bare = !text.empty();
  for (const char c : text) {
    bare = bare && (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-');
  }
  return bare ? text : tomlString(text);
}

}  // namespace foundation::codesigning_verifier::policy
