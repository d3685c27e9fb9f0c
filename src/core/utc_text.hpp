// utcText: a time as reports and messages write it.
#pragma once

#include <cstdint>
#include <string>

namespace foundation::codesigning_verifier {

// A UTC time as "YYYY-MM-DDTHH:MM:SSZ"; empty when it cannot be written.
std::string utcText(std::int64_t secondsSinceEpoch);

}  // namespace foundation::codesigning_verifier
