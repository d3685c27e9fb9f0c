#include "report_json/json_text.hpp"

#include <cstdio>
#include <ctime>

namespace zy::codesign {

std::string jsonLineText(const nlohmann::ordered_json& value) {
  const std::string text =
      value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The text is valid UTF-8 and these characters can only stand inside its
  // strings, so each may be replaced by its escape wherever it occurs.
  std::string line;
  line.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x7F') {
      line += "\\u007f";
    } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      line += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      line += text[i];
    }
  }
  line += '\n';
  return line;
}

std::string rfc3339Utc(std::int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (gmtime_r(&t, &fields) == nullptr || fields.tm_year < -1900 || fields.tm_year > 9999 - 1900) {
    return {};
  }
  char text[80];  // room for any int in every field
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

}  // namespace zy::codesign
