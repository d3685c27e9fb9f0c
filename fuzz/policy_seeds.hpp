// Seeds of the policy fuzz target: policies that load, and the hostile
// ones: nesting at and past the bound in every form (table headers, dotted
// keys, inline tables, arrays) and the red team's 50,000 levels.
#pragma once

#include <filesystem>

namespace zy::fuzz {

void writePolicySeeds(const std::filesystem::path& seeds);

}  // namespace zy::fuzz
