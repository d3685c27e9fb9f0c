/*
 * Formats epoch seconds as UTC, so 0 becomes "1970-01-01T00:00:00Z".
 */
#include "core/utc_text.hpp"

#include <ctime>

namespace foundation::codesigning_verifier {

std::string utcText(std::int64_t secondsSinceEpoch) {
  const std::time_t at = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm parts{};
  char text[32] = "";
  // gmtime_r fills the local parts, so concurrent calls share no buffer.
  if (::gmtime_r(&at, &parts) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  }
  return text;
}

}  // namespace foundation::codesigning_verifier
