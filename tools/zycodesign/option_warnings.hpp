// Warnings for options that have no effect in the company they are given
// in: another option or the policy makes them void. Each is said on stderr
// once per run, before the first result, and listed in every JSON result
// as "warnings".
#pragma once

#include <codesigning_verifier/report.hpp>
#include <string>
#include <vector>

#include "verify_setup.hpp"

namespace zy::codesign {

// One line each, without the program's prefix and without a newline:
// --trust-store given where the policy's [trust] roots replaced it (the
// verification's policy says which store it used).
std::vector<std::string> trustStoreWarnings(
    const VerifyPolicyOptions& options, const foundation::codesigning_verifier::PolicyInfo& policy);

// "warning: OPTION has no effect WHY".
std::string voidOptionWarning(const std::string& option, const std::string& why);

}  // namespace zy::codesign
